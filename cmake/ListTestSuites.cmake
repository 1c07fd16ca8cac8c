# Run after a test program is built: lists its GoogleTest suites and writes one CTest test a suite
# (the program run with --gtest_filter=Suite.*) into OUT. Every case in a process of its own had
# cost the suite a program start (its shared libraries and their initialisers, about 0.3 s of
# processor time) for each of some two thousand cases.
# Inputs: EXE (the program), NAME (its short name, the tests' prefix), OUT, TIMEOUT, WORKDIR.
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines stand at the start ("Suite." or "Prefix/Suite.  # TypeParam = ..."); cases are indented.
  if(line MATCHES "^([^ ]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    set(test "${NAME}.${suite}")
    string(APPEND content
           "add_test([=[${test}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
           "set_tests_properties([=[${test}]=] PROPERTIES TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [=[${WORKDIR}]=])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE "${OUT}" "${content}")
