# Configures and builds the consumer project (consumer/) against the public
# header folder and the built libvuve.so, then runs both of its programs:
#   cmake -DINCLUDE_DIR=... -DLIBRARY=... -DWORK=... [-DFLAGS=...] -P public_consumer.cmake
file(REMOVE_RECURSE ${WORK})
foreach(step configure build)
  if(step STREQUAL configure)
    set(cmd ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK}
            -DVUVE_INCLUDE_DIR=${INCLUDE_DIR} -DVUVE_LIBRARY=${LIBRARY}
            "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}")
  else()
    set(cmd ${CMAKE_COMMAND} --build ${WORK})
  endif()
  execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer ${step} failed (${rc}):\n${out}\n${err}")
  endif()
endforeach()
foreach(prog use_vuve_c use_vuve_cxx)
  execute_process(COMMAND ${WORK}/${prog} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${prog} ended with ${rc}")
  endif()
endforeach()
message(STATUS "A consumer of vuve.h alone builds, links libvuve.so and runs")
