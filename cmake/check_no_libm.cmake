# cmake -DREADELF=... -DPROGRAM=... -P check_no_libm.cmake: fails when the
# program names the math library among the libraries loaded at its start.
# The program is removed then, so that the next build links it again.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_no_libm: ${READELF} -d ${PROGRAM} failed")
endif()
if(dynamic MATCHES "\\[libm\\.so")
  file(REMOVE ${PROGRAM})
  message(FATAL_ERROR "${PROGRAM} loads the math library at start-up: a math function it calls "
                      "is missing from mbawk_math_functions (CMakeLists.txt) and math_on_demand.cpp")
endif()
