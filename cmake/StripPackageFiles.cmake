# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the files installed for the
# packages, before they are packed: every ELF file is stripped the way
# Debian's dh_strip does it. Programs lose their symbols and the .comment
# and .note sections (the compiler's and the C library's version texts); the
# shared library keeps the symbols it exports (--strip-unneeded).
#
# CPACK_SORVEL_STRIP is the strip program of the build (cmake/Packaging.cmake).

if(NOT CPACK_SORVEL_STRIP)
  message(FATAL_ERROR "StripPackageFiles: no strip program (CPACK_SORVEL_STRIP)")
endif()
set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT _root)
  set(_root "${CPACK_TEMPORARY_DIRECTORY}")
endif()
if(NOT IS_DIRECTORY "${_root}")
  message(FATAL_ERROR "StripPackageFiles: no staging folder '${_root}'")
endif()

file(GLOB_RECURSE _files LIST_DIRECTORIES false "${_root}/*")
set(_count 0)
foreach(_f IN LISTS _files)
  if(IS_SYMLINK "${_f}")
    continue()
  endif()
  file(READ "${_f}" _magic LIMIT 4 HEX)
  if(NOT _magic STREQUAL "7f454c46")
    continue()
  endif()
  get_filename_component(_name "${_f}" NAME)
  set(_args --remove-section=.comment --remove-section=.note)
  if(_name MATCHES "\\.so(\\.[0-9]+)*$")
    list(APPEND _args --strip-unneeded)
  endif()
  execute_process(COMMAND "${CPACK_SORVEL_STRIP}" ${_args} "${_f}"
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "StripPackageFiles: ${CPACK_SORVEL_STRIP} ${_args} ${_f}: ${_err}")
  endif()
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "StripPackageFiles: no ELF file under '${_root}'")
endif()
message(STATUS "StripPackageFiles: stripped ${_count} ELF files")
