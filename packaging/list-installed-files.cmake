# Writes emberhollow-files.txt into EMBERHOLLOW_FILES_DIR: every file under that folder, one path a line relative
# to it with forward slashes, the list itself included; the launcher's uninstall removes exactly these.
# Line ends are EMBERHOLLOW_FILES_NEWLINE (LF or CRLF). Run at install time, after everything else is installed,
# or alone: cmake -DEMBERHOLLOW_FILES_DIR=DIR [-DEMBERHOLLOW_FILES_NEWLINE=CRLF] -P list-installed-files.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${EMBERHOLLOW_FILES_DIR}")
  message(FATAL_ERROR "Not a folder: '${EMBERHOLLOW_FILES_DIR}'")
endif()
if(NOT EMBERHOLLOW_FILES_NEWLINE)
  set(EMBERHOLLOW_FILES_NEWLINE LF)
endif()

set(_list_name emberhollow-files.txt)
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${EMBERHOLLOW_FILES_DIR}" "${EMBERHOLLOW_FILES_DIR}/*")
list(APPEND _files ${_list_name})
list(REMOVE_DUPLICATES _files)
list(SORT _files)
# One template line per file: file(CONFIGURE) writes the line ends asked for, and leaves the names' bytes alone.
set(_template "")
set(_count 0)
foreach(_file IN LISTS _files)
  # A name with a line break could not be read back as one line, and one with a ";" falls apart in a CMake list.
  if(_file MATCHES "[\r\n]" OR (NOT _file STREQUAL _list_name AND NOT EXISTS "${EMBERHOLLOW_FILES_DIR}/${_file}"))
    message(FATAL_ERROR "Cannot list '${_file}' in ${_list_name}")
  endif()
  set(_line_${_count} "${_file}")
  string(APPEND _template "@_line_${_count}@\n")
  math(EXPR _count "${_count} + 1")
endforeach()
file(CONFIGURE OUTPUT "${EMBERHOLLOW_FILES_DIR}/${_list_name}" CONTENT "${_template}" @ONLY
     NEWLINE_STYLE ${EMBERHOLLOW_FILES_NEWLINE})
message(STATUS "Listed ${_count} files in ${EMBERHOLLOW_FILES_DIR}/${_list_name}")
