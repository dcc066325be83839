# Builds the table from its source under the default key and compares it
# with the committed table; dumps the committed table and compares the text
# with the source. Arguments: TOOL, SOURCE, TABLE, WORK.
cmake_policy(VERSION 3.24)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VUVE_MODEL_KEY ${TOOL} build ${SOURCE} ${WORK}/SorvelID.dat
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${SOURCE} failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/SorvelID.dat ${TABLE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TABLE} differs from what ${SOURCE} builds; rebuild it with "
                      "`sorvel-modeltable build data/models.csv data/SorvelID.dat`")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VUVE_MODEL_KEY ${TOOL} --dump ${TABLE}
  RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/dump.csv ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dumping ${TABLE} failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/dump.csv ${SOURCE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--dump of ${TABLE} is not ${SOURCE} (source not in the canonical form?)")
endif()
