# Read by CPack once per generator. A Debian package's synopsis is then the first line of its component's
# description, so the operator's tool does not carry the launcher's.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
