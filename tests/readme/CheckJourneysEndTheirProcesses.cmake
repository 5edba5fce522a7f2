# Runs the README check on a README whose one journey leaves a process of its own behind, detached from the
# journey's process group: the check must fail that journey, name the process and end it, so that nothing the
# run started is left running.
# -D RUNNER=... -D README=... -D BUILD_DIR=... -D MARKED=<scripts/marked-processes.sh>
string(RANDOM LENGTH 12 tag)
set(mark "VKL_STRAY_CHECK=${tag}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${mark} QT_QPA_PLATFORM=offscreen ${RUNNER} ${README} ${BUILD_DIR} 60
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
execute_process(COMMAND ${MARKED} ${mark} OUTPUT_VARIABLE left OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT left STREQUAL "")
  string(REPLACE "\n" ";" pids "${left}")
  execute_process(COMMAND kill -KILL ${pids})
  message(FATAL_ERROR "the check left processes running (now ended: ${left}):\n${output}")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a journey that left a process behind:\n${output}")
endif()
if(NOT output MATCHES "ended after the journey: process [0-9]+, sleep: sleep 300"
   OR NOT output MATCHES "FAILED: [0-9]+ photos loaded, but the journey left processes")
  message(FATAL_ERROR "the check did not name the process the journey left:\n${output}")
endif()
