# CTests of sorvel-modeltable and of the shipped table; included from
# tests/CMakeLists.txt.
set(_source ${PROJECT_SOURCE_DIR}/data/models.csv)
set(_table ${PROJECT_SOURCE_DIR}/data/SorvelID.dat)
set(_work ${CMAKE_BINARY_DIR}/tools/modeltable/check)
# The committed table and its source must never drift apart: building the
# source must give the committed bytes, and dumping the table the source.
add_test(NAME ModelTableTool.ShippedTableMatchesSource
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:sorvel-modeltable> -DSOURCE=${_source}
          -DTABLE=${_table} -DWORK=${_work}/shipped -P ${CMAKE_CURRENT_LIST_DIR}/check_shipped.cmake)
# Command line: exit codes and messages for good and bad input.
add_test(NAME ModelTableTool.CommandLine
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:sorvel-modeltable> -DWORK=${_work}/cli -P ${CMAKE_CURRENT_LIST_DIR}/check_cli.cmake)
set_tests_properties(ModelTableTool.ShippedTableMatchesSource ModelTableTool.CommandLine
  PROPERTIES TIMEOUT 60)
