# Run by CPack once the files are staged, before it packs them. The tar.gz gets the layout of a launcher that
# updates itself; the Debian packages keep the system's layout, which the package manager updates.
#   emberhollow                the stub (starts the version the record names)
#   launcher-versions.json     the record: this version, known to work
#   app-VERSION/emberhollow    the launcher itself, with its images in app-VERSION/assets
#   bin/, share/               the operator's tool, the menu entry and icon, the documents, as before
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()

set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(_app "${_root}/app-${CPACK_PACKAGE_VERSION}")
if(NOT EXISTS "${_root}/games/emberhollow")
  message(FATAL_ERROR "No games/emberhollow in ${_root}: the tar.gz layout cannot be made")
endif()
file(MAKE_DIRECTORY "${_app}")
file(RENAME "${_root}/games/emberhollow" "${_app}/emberhollow")
file(REMOVE_RECURSE "${_root}/games")
file(RENAME "${_root}/share/emberhollow/assets" "${_app}/assets")
file(REMOVE_RECURSE "${_root}/share/emberhollow")
file(COPY_FILE "${CPACK_EMBERHOLLOW_STUB}" "${_root}/emberhollow")
file(CHMOD "${_root}/emberhollow" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
if(CPACK_STRIP_FILES AND CPACK_EMBERHOLLOW_STRIP)
  execute_process(COMMAND "${CPACK_EMBERHOLLOW_STRIP}" "${_root}/emberhollow" COMMAND_ERROR_IS_FATAL ANY)
endif()
# The text launcher_versions_text writes for a fresh install.
file(WRITE "${_root}/launcher-versions.json" "{
 \"current\": \"${CPACK_PACKAGE_VERSION}\",
 \"previous\": \"\",
 \"healthy\": true,
 \"failed_starts\": 0,
 \"abandoned\": [],
 \"rolled_back_from\": \"\"
}
")
