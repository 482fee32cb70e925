# The libraries the launcher, its tools and its tests are built on.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# Raw inflate for archives unpacked while they download.
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

# vcpkg and Homebrew ship CMake packages for libzip and cpp-httplib, Debian pkg-config files (and for cpp-httplib
# a compiled library with its own flags); either way the rest of the tree links one name: eh::zip, eh::httplib.
# Debian's libzip-dev also ships a CMake package, which stops the configure when the zip tools are not installed,
# so distribution builds on Linux ask pkg-config first.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VCPKG_TOOLCHAIN)
  set(EMBERHOLLOW_LIBRARY_LOOKUP pkg-config cmake)
else()
  set(EMBERHOLLOW_LIBRARY_LOOKUP cmake pkg-config)
endif()

# `targets`: the CMake package's target names, the first one defined wins.
function(eh_find_library alias package targets pkg_module)
  set(_found "")
  foreach(_how IN LISTS EMBERHOLLOW_LIBRARY_LOOKUP)
    if(_how STREQUAL "cmake")
      find_package(${package} CONFIG QUIET)
      foreach(_target IN LISTS targets)
        if(NOT _found AND TARGET ${_target})
          set(_found ${_target})
        endif()
      endforeach()
    else()
      find_package(PkgConfig QUIET)
      if(PKG_CONFIG_FOUND)
        pkg_check_modules(${pkg_module} QUIET IMPORTED_TARGET GLOBAL ${pkg_module})
        if(${pkg_module}_FOUND)
          set(_found PkgConfig::${pkg_module})
        endif()
      endif()
    endif()
    if(_found)
      break()
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "${package} not found: neither find_package(${package} CONFIG) nor pkg-config ${pkg_module} "
                        "knows it. Install it (Debian: see scripts/install-deps.sh; elsewhere: vcpkg.json).")
  endif()
  string(REPLACE "::" "_" _name ${alias})
  add_library(${_name} INTERFACE)
  target_link_libraries(${_name} INTERFACE ${_found})
  add_library(${alias} ALIAS ${_name})
  message(STATUS "${alias}: ${_found}")
endfunction()

eh_find_library(eh::zip libzip libzip::zip libzip)
# Binary patches in update archives.
eh_find_library(eh::zstd zstd "zstd::libzstd;zstd::libzstd_shared;zstd::libzstd_static" libzstd)

if(EMBERHOLLOW_TESTS AND NOT EMBERHOLLOW_FUZZ)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  find_package(GTest REQUIRED)
  eh_find_library(eh::httplib httplib httplib::httplib cpp-httplib)
endif()
