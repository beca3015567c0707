# Run after a test program is built (cmake -P): lists its cases and writes the
# ctest file that runs them in shards of about BATCH cases, one process each,
# through gtest_shard.sh, which fails a shard that did not run all its cases.
# In: PROGRAM, NAME (ctest name of the program), BATCH, WORKING_DIR, RESULTS
# (folder of the shards' XML results), SHARD_SCRIPT, CTEST_FILE, TEST_LIST
# (variable the ctest file sets to its tests' names), ENVIRONMENT, and ALONE:
# a regular expression of full case names (Suite.Case) that each take a shard
# of their own, started before the others (the cases that take many times
# longer than the rest, which would otherwise end a parallel run alone).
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
set(alone "")
set(suite_disabled FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    set(case "${suite}.${CMAKE_MATCH_1}")
    if(NOT suite_disabled AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      if(ALONE AND case MATCHES "${ALONE}")
        list(APPEND alone "${case}")
      else()
        math(EXPR count "${count} + 1")
      endif()
    endif()
  elseif(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_1 MATCHES "^DISABLED_|/DISABLED_")
      set(suite_disabled TRUE)
    else()
      set(suite_disabled FALSE)
    endif()
  endif()
endforeach()
list(LENGTH alone alone_count)
if(count EQUAL 0 AND alone_count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test cases")
endif()
math(EXPR shards "(${count} + ${BATCH} - 1) / ${BATCH}")
math(EXPR all_shards "${shards} + ${alone_count}")

# shard(NUMBER CASES ENV COST): one shard as a ctest test, named NAME:NUMBER/ALL.
set(script "")
set(names "")
macro(shard number cases env cost)
  set(test "${NAME}:${number}/${all_shards}")
  list(APPEND names "${test}")
  string(APPEND script
    "add_test([==[${test}]==] \"${SHARD_SCRIPT}\" ${cases} \"${RESULTS}/${NAME}-${number}.xml\""
    " \"${PROGRAM}\")\n"
    "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\" COST ${cost}\n"
    "  ENVIRONMENT \"${ENVIRONMENT};${env}\")\n")
endmacro()

# The cases that run alone: first in the numbering, and at a cost that has
# ctest start them before the rest.
set(number 0)
foreach(case IN LISTS alone)
  math(EXPR number "${number} + 1")
  shard(${number} 1 "GTEST_FILTER=${case}" 100)
endforeach()
# The rest: GoogleTest gives the case of index i (in listed order, those a
# negative filter leaves out not counted) to shard i % shards.
if(shards GREATER 0)
  set(filter "")
  if(alone)
    string(REPLACE ";" ":" filter "${alone}")
    set(filter "GTEST_FILTER=-${filter};")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR in_shard "(${count} - ${index} + ${shards} - 1) / ${shards}")
    math(EXPR number "${number} + 1")
    shard(${number} ${in_shard} "${filter}GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}" 0)
  endforeach()
endif()
string(APPEND script "set(${TEST_LIST} [==[${names}]==])\n")
file(WRITE "${CTEST_FILE}" "${script}")
