# The layer rules over the target graph that graph.cmake wrote:
#   cmake -DGRAPH=FILE -DSOURCE_DIR=DIR -P check_graph.cmake
# The library's inside (the folder vuve/ as an include path, the target
# vuve_internal) is for the tools, the tests, the benchmarks, the fuzz targets
# and the command line only; the device core and the app logic do without Qt;
# the dialogs do without the window, and the window's commands know it only
# through WindowContext. Every broken rule is listed; any fails.

cmake_minimum_required(VERSION 3.24)

file(STRINGS ${GRAPH} lines)
set(targets)
foreach(line IN LISTS lines)
  if(line MATCHES "^target (.*)$")
    set(t ${CMAKE_MATCH_1})
    list(APPEND targets ${t})
  elseif(line MATCHES "^(dir|direct|reached|includes)( (.*))?$")
    set(${t}_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
  endif()
endforeach()

set(failures)
macro(broken text)
  list(APPEND failures "${text}")
endmacro()

# The layers must all be there, or the rules below test nothing.
foreach(t vuve_core vuve_internal vuve_host devices_core app_logic sorvel_dialogs sorvel_gui
          sorvel-search sorvel)
  if(NOT t IN_LIST targets)
    broken("no target ${t} in the graph")
  endif()
endforeach()

# Who may use the library's inside.
foreach(t IN LISTS targets)
  set(dir "${${t}_dir}")
  string(REGEX REPLACE "/.*$" "" top "${dir}")
  set(insider FALSE)
  if(top MATCHES "^(tools|tests|cli|bench|fuzz)$" OR top STREQUAL "vuve")
    set(insider TRUE)
  endif()
  if(insider)
    continue()
  endif()
  if("vuve_internal" IN_LIST ${t}_direct)
    broken("${t} (${dir}) links vuve_internal")
  endif()
  if("${SOURCE_DIR}/vuve" IN_LIST ${t}_includes)
    broken("${t} (${dir}) compiles with the library's source folder as include path")
  endif()
  if("vuve_host" IN_LIST ${t}_direct AND NOT t STREQUAL "devices_core")
    broken("${t} (${dir}) links vuve_host, which is the device core's alone")
  endif()
endforeach()


# Layers without Qt, and the dialogs below the window.
foreach(t devices_core app_logic sorvel_settings)
  foreach(dep IN LISTS ${t}_reached)
    if(dep MATCHES "^Qt[0-9]*::")
      broken("${t} links ${dep}")
    endif()
  endforeach()
endforeach()
foreach(dep sorvel_gui sorvel-search)
  if(dep IN_LIST sorvel_dialogs_reached)
    broken("sorvel_dialogs links the window (${dep})")
  endif()
  if(dep IN_LIST app_logic_reached)
    broken("app_logic links the window (${dep})")
  endif()
endforeach()
if("sorvel_dialogs" IN_LIST app_logic_reached)
  broken("app_logic links the dialogs")
endif()
# Qt must show in the graph where it is used, or the Qt rules see nothing.
if(NOT "Qt6::Widgets" IN_LIST sorvel_dialogs_reached)
  broken("the graph does not show Qt6::Widgets under sorvel_dialogs")
endif()
foreach(t app_logic sorvel_dialogs)
  if(NOT "devices_core" IN_LIST ${t}_reached)
    broken("${t} does not stand on the device core")
  endif()
endforeach()

# The window's commands see the window only through WindowContext.
file(GLOB command_files ${SOURCE_DIR}/app/*_command.h ${SOURCE_DIR}/app/*_command.cpp
     ${SOURCE_DIR}/app/progress_run.h ${SOURCE_DIR}/app/progress_run.cpp
     ${SOURCE_DIR}/app/window_context.h)
if(NOT command_files)
  broken("no command files in ${SOURCE_DIR}/app")
endif()
foreach(f IN LISTS command_files)
  file(STRINGS ${f} hits REGEX "^#include +\"main_window\\.h\"")
  if(hits)
    broken("${f} includes the window (main_window.h)")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layer rules broken:\n  ${text}")
endif()
list(LENGTH targets n)
message(STATUS "Layer rules hold over ${n} targets")
