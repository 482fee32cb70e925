# What an installed launcher is made of, and the packages CPack builds from it.
#   Windows: a flat folder, emberhollow.exe with assets/, Qt and every other DLL beside it (ZIP; the per-user
#            installer from packaging/windows/, target windows_installer).
#   Linux:   games/emberhollow, images in share/emberhollow/assets, menu entry and icon (DEB, TGZ).
#   macOS:   emberhollow.app with assets/ beside the executable inside the bundle (DragNDrop).
# The launcher looks for its images beside its executable, then in ../share/emberhollow/assets.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME launcher)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(EMBERHOLLOW_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(EMBERHOLLOW_PACKAGE_ICO ${PROJECT_SOURCE_DIR}/assets/icon/emberhollow.ico)
set(EMBERHOLLOW_PACKAGE_ICNS ${PROJECT_SOURCE_DIR}/assets/icon/emberhollow.icns)
set(EMBERHOLLOW_PACKAGE_PNG ${PROJECT_SOURCE_DIR}/assets/icon/emberhollow.png)

if(WIN32)
  set(_bin_dir .)
  set(_assets_dir assets)
  install(TARGETS emberhollow RUNTIME_DEPENDENCY_SET emberhollow_runtime RUNTIME DESTINATION ${_bin_dir})
  install(TARGETS emberhollow-publish RUNTIME_DEPENDENCY_SET emberhollow_runtime
          RUNTIME DESTINATION ${_bin_dir} COMPONENT publish)
elseif(APPLE)
  set(_bin_dir bin)
  set(_assets_dir "$<TARGET_BUNDLE_DIR_NAME:emberhollow>/Contents/MacOS/assets")
  install(TARGETS emberhollow BUNDLE DESTINATION . RUNTIME DESTINATION ${_bin_dir})
  install(TARGETS emberhollow-publish RUNTIME DESTINATION ${_bin_dir} COMPONENT publish)
else()
  # Debian keeps games in games/; the images folder is ../share/emberhollow/assets from there as from bin/.
  set(_bin_dir games)
  set(_assets_dir share/emberhollow/assets)
  install(TARGETS emberhollow RUNTIME DESTINATION ${_bin_dir})
  install(TARGETS emberhollow-publish RUNTIME DESTINATION bin COMPONENT publish)
  install(FILES ${EMBERHOLLOW_PACKAGING_DIR}/linux/emberhollow.desktop DESTINATION share/applications)
  install(FILES ${EMBERHOLLOW_PACKAGE_PNG} DESTINATION share/icons/hicolor/256x256/apps)
  # Debian wants a copyright file and a compressed changelog in each package's doc folder.
  string(TIMESTAMP EMBERHOLLOW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(_component IN ITEMS launcher publish)
    set(EMBERHOLLOW_CHANGELOG_PACKAGE emberhollow)
    if(_component STREQUAL publish)
      set(EMBERHOLLOW_CHANGELOG_PACKAGE emberhollow-publish)
    endif()
    set(_doc ${CMAKE_CURRENT_BINARY_DIR}/packaging/${EMBERHOLLOW_CHANGELOG_PACKAGE})
    configure_file(${EMBERHOLLOW_PACKAGING_DIR}/linux/changelog.in ${_doc}/changelog @ONLY)
    file(ARCHIVE_CREATE OUTPUT ${_doc}/changelog.gz PATHS ${_doc}/changelog FORMAT raw COMPRESSION GZip
         COMPRESSION_LEVEL 9)
    install(FILES ${EMBERHOLLOW_PACKAGING_DIR}/linux/copyright ${_doc}/changelog.gz
            DESTINATION share/doc/${EMBERHOLLOW_CHANGELOG_PACKAGE} COMPONENT ${_component})
  endforeach()
endif()
install(FILES ${EMBERHOLLOW_ASSETS} DESTINATION ${_assets_dir})

if(WIN32)
  # Our libraries' DLLs and theirs; the system's own stay out. Qt's plugins come from its deployment below.
  set(_dll_dirs "")
  foreach(_lib IN ITEMS CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
    if(TARGET ${_lib})
      get_target_property(_location ${_lib} LOCATION)
      get_filename_component(_lib_dir "${_location}" DIRECTORY)
      list(APPEND _dll_dirs "${_lib_dir}" "${_lib_dir}/../bin")
    endif()
  endforeach()
  foreach(_lib_dir IN LISTS LIBZIP_LIBRARY_DIRS)
    list(APPEND _dll_dirs "${_lib_dir}" "${_lib_dir}/../bin")
  endforeach()
  get_filename_component(_compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  list(APPEND _dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${_compiler_dir}")
  list(REMOVE_DUPLICATES _dll_dirs)
  install(RUNTIME_DEPENDENCY_SET emberhollow_runtime
          PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
          POST_EXCLUDE_REGEXES "[Ss][Yy][Ss][Tt][Ee][Mm]32/"
          DIRECTORIES ${_dll_dirs}
          RUNTIME DESTINATION ${_bin_dir})

  # The MSVC runtime ships as DLLs beside the executable: the per-user install never elevates, and the
  # redistributable's installer would need administrator rights.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${_bin_dir})
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT launcher)
  include(InstallRequiredSystemLibraries)
  # Qt's DLLs and qt.conf beside the executable, whatever bin folder Qt's deployment support assumes.
  install(CODE "set(QT_DEPLOY_BIN_DIR .)")
endif()
if(WIN32 OR APPLE)
  # On Linux the packages depend on the distribution's Qt instead.
  if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
    # NO_COMPILER_RUNTIME passes --no-compiler-runtime to windeployqt, which otherwise copies vc_redist.x64.exe
    # into the package whenever VCINSTALLDIR is set; the runtime DLLs come from InstallRequiredSystemLibraries.
    qt_generate_deploy_app_script(TARGET emberhollow OUTPUT_SCRIPT _qt_deploy NO_UNSUPPORTED_PLATFORM_ERROR
                                  NO_COMPILER_RUNTIME)
  elseif(WIN32)
    message(FATAL_ERROR "Packaging for Windows needs Qt 6.5 or later (windeployqt's --no-compiler-runtime).")
  else()
    qt_generate_deploy_app_script(TARGET emberhollow FILENAME_VARIABLE _qt_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  endif()
  install(SCRIPT ${_qt_deploy})
endif()
if(WIN32)
  # Last: the uninstall removes what this lists, so everything above must be in place. Only Windows: elsewhere
  # the executable's folder is shared (games/, bin/) or the bundle goes whole, and nothing removes the launcher.
  install(CODE "set(EMBERHOLLOW_FILES_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_bin_dir}\")
set(EMBERHOLLOW_FILES_NEWLINE CRLF)
include(\"${EMBERHOLLOW_PACKAGING_DIR}/list-installed-files.cmake\")")
endif()

set(CPACK_PACKAGE_NAME emberhollow)
set(CPACK_PACKAGE_VENDOR "Emberhollow developers")
set(CPACK_PACKAGE_CONTACT "Emberhollow developers <dev@emberhollow.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs, updates and starts the Emberhollow game client")
set(CPACK_PACKAGE_DESCRIPTION "The Emberhollow launcher finds the Emberhollow update server, installs
the game client, keeps it up to date with verified archives, writes its
configuration and starts the game.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Emberhollow)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Emberhollow)
set(CPACK_PACKAGE_EXECUTABLES emberhollow Emberhollow)
set(CPACK_RESOURCE_FILE_LICENSE ${EMBERHOLLOW_PACKAGING_DIR}/license.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PROJECT_CONFIG_FILE ${EMBERHOLLOW_PACKAGING_DIR}/cpack-options.cmake)

set(CPACK_COMPONENT_LAUNCHER_DISPLAY_NAME "Emberhollow launcher")
set(CPACK_COMPONENT_LAUNCHER_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_LAUNCHER_REQUIRED ON)
set(CPACK_COMPONENT_PUBLISH_DISPLAY_NAME "Publishing tool (operators)")
set(CPACK_COMPONENT_PUBLISH_DESCRIPTION "Publishes content on an Emberhollow update server
emberhollow-publish fills an Emberhollow update server's content folder with
the client, update and add-on archives and keeps its manifest correct.")
set(CPACK_COMPONENT_PUBLISH_DEPENDS launcher)
set(CPACK_COMPONENT_PUBLISH_DISABLED ON)
if(APPLE)
  # The tool would need the Qt frameworks inside the bundle; operators on macOS build it.
  set(CPACK_COMPONENTS_ALL launcher)
else()
  set(CPACK_COMPONENTS_ALL launcher publish)
endif()

if(WIN32)
  # The installer is our own per-user NSIS script (windows_installer below), not CPack's all-users one.
  set(CPACK_GENERATOR ZIP)
elseif(APPLE)
  set(CPACK_GENERATOR DragNDrop)
else()
  set(CPACK_GENERATOR DEB TGZ)
  # The tar.gz is the launcher that updates itself: its stub at the top, this version in app-VERSION/.
  set(CPACK_PRE_BUILD_SCRIPTS ${EMBERHOLLOW_PACKAGING_DIR}/linux/self-updating-layout.cmake)
  set(CPACK_EMBERHOLLOW_STUB ${PROJECT_BINARY_DIR}/bin/emberhollow-stub)
  set(CPACK_EMBERHOLLOW_STRIP ${CMAKE_STRIP})
endif()

# One package per component: the launcher for players, the tool for operators.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME emberhollow)
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION games)
# Qt's platform plugins are only recommended by its GUI library; without them no window opens.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PUBLISH_PACKAGE_NAME emberhollow-publish)
set(CPACK_DEBIAN_PUBLISH_PACKAGE_SECTION utils)

set(CPACK_DMG_VOLUME_NAME Emberhollow)
if(APPLE)
  set(CPACK_PACKAGE_ICON ${EMBERHOLLOW_PACKAGE_ICNS})
endif()

include(CPack)

if(WIN32)
  # cmake --build build --target windows_installer: the launcher staged in build/windows-stage, then
  # build/emberhollow-<version>-win64-setup.exe, which installs it as app-<version> below the stub. The stub is
  # no part of the stage, so the ZIP stays a plain folder. The workflow runs the same steps, signing in between.
  set(_program_files_x86 "ProgramFiles(x86)")
  find_program(EMBERHOLLOW_MAKENSIS makensis PATHS "$ENV{${_program_files_x86}}/NSIS" "$ENV{ProgramFiles}/NSIS")
  if(EMBERHOLLOW_MAKENSIS)
    set(_stage ${PROJECT_BINARY_DIR}/windows-stage)
    add_custom_target(windows_installer
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
      COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --config $<CONFIG> --component launcher
              --prefix ${_stage}
      COMMAND ${CMAKE_COMMAND} -DSTAGE=${_stage} -DSTUB=$<TARGET_FILE:emberhollow-stub> -DVERSION=${PROJECT_VERSION}
              -DOUTPUT=${PROJECT_BINARY_DIR}/emberhollow-${PROJECT_VERSION}-win64-setup.exe
              -DMAKENSIS=${EMBERHOLLOW_MAKENSIS} -P ${EMBERHOLLOW_PACKAGING_DIR}/windows/build-installer.cmake
      DEPENDS emberhollow emberhollow-stub
      USES_TERMINAL
      VERBATIM)
  endif()
endif()
