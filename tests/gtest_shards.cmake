# Run after a test program is built (cmake -P): lists its cases and writes the
# ctest file that runs them in shards of about BATCH cases, one process each,
# through gtest_shard.sh, which fails a shard that did not run all its cases.
# In: PROGRAM, NAME (ctest name of the program), BATCH, WORKING_DIR, RESULTS
# (folder of the shards' XML results), SHARD_SCRIPT, CTEST_FILE, TEST_LIST
# (variable the ctest file sets to its tests' names), ENVIRONMENT.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
# Cases are the indented lines under their suite's line; a line of
# gtest_main's banner is not indented. A disabled case (its name or its
# suite's starting DISABLED_) does not run, so no shard counts it.
# (Brackets and semicolons in a parameter's printed value would upset the
# list the lines become.)
string(REGEX REPLACE "[];[]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(suite_disabled FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    if(NOT suite_disabled AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count "${count} + 1")
    endif()
  elseif(line MATCHES "^([^ ]+)\\.")
    if(CMAKE_MATCH_1 MATCHES "^DISABLED_|/DISABLED_")
      set(suite_disabled TRUE)
    else()
      set(suite_disabled FALSE)
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test cases")
endif()
math(EXPR shards "(${count} + ${BATCH} - 1) / ${BATCH}")

# GoogleTest gives the case of index i (in listed order) to shard i % shards.
set(script "")
set(names "")
math(EXPR last "${shards} - 1")
foreach(index RANGE ${last})
  math(EXPR in_shard "(${count} - ${index} + ${shards} - 1) / ${shards}")
  math(EXPR number "${index} + 1")
  set(test "${NAME}:${number}/${shards}")
  list(APPEND names "${test}")
  string(APPEND script
    "add_test([==[${test}]==] \"${SHARD_SCRIPT}\" ${in_shard} \"${RESULTS}/${NAME}-${number}.xml\""
    " \"${PROGRAM}\")\n"
    "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\"\n"
    "  ENVIRONMENT \"${ENVIRONMENT};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}\")\n")
endforeach()
string(APPEND script "set(${TEST_LIST} [==[${names}]==])\n")
file(WRITE "${CTEST_FILE}" "${script}")
