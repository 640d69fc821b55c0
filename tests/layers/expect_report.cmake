# Runs the check on a fixture tree and compares its whole report with the
# expected one, so that both a missed violation and a false one fail.
execute_process(COMMAND ${CHECK} ${ROOT} OUTPUT_VARIABLE report RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "layer_check exited with ${status} on the fixture, expected 1:\n${report}")
endif()
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "layer_check report differs.\n--- expected\n${expected}--- got\n${report}")
endif()
