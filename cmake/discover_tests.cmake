cmake_policy(VERSION 3.25)
# Run after a test executable is linked: lists its tests (gtest's JSON listing names each test's source file)
# and writes one CTest entry per source file, running only that file's tests. One process per file instead
# of one per test case: a sanitizer build of a test program takes a good part of a second just to start.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_TARGET, OUT_FILE, INTEGRATION_FILES (stems of the files that start real
# programs; they are labelled "integration", the others "unit"), SLOW_FILES (stems of the files whose tests
# take minutes; CTest starts them first), TEST_TIMEOUT.

set(listing ${OUT_FILE}.json)
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests --gtest_output=json:${listing}
  OUTPUT_QUIET
  RESULT_VARIABLE listed
  ERROR_VARIABLE listing_errors
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_TARGET} could not list its tests (${listed}): ${listing_errors}")
endif()
file(READ ${listing} json)

set(stems)
string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count EQUAL 0)
  message(FATAL_ERROR "${TEST_TARGET} has no tests")
endif()
math(EXPR last_suite "${suite_count} - 1")
foreach(s RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${s} name)
  string(JSON case_count LENGTH "${json}" testsuites ${s} testsuite)
  math(EXPR last_case "${case_count} - 1")
  foreach(c RANGE ${last_case})
    string(JSON case GET "${json}" testsuites ${s} testsuite ${c} name)
    string(JSON file GET "${json}" testsuites ${s} testsuite ${c} file)
    get_filename_component(stem "${file}" NAME_WE)
    list(APPEND stems ${stem})
    list(APPEND "cases_${stem}" "${suite}.${case}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES stems)
string(REPLACE "," ";" INTEGRATION_FILES "${INTEGRATION_FILES}")
string(REPLACE "," ";" SLOW_FILES "${SLOW_FILES}")

set(script "")
foreach(stem ${stems})
  list(JOIN "cases_${stem}" ":" filter)
  set(label unit)
  if(stem IN_LIST INTEGRATION_FILES)
    set(label integration)
  endif()
  set(cost "")
  set(timeout ${TEST_TIMEOUT})
  if(stem IN_LIST SLOW_FILES)
    # A slow file may build a release of its own: on a machine with a cold compiler cache that alone takes
    # most of the usual limit.
    set(cost " COST 1000")
    math(EXPR timeout "${TEST_TIMEOUT} * 3")
  endif()
  string(APPEND script
    "add_test([=[${TEST_TARGET}.${stem}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${TEST_TARGET}.${stem}]=] PROPERTIES LABELS ${label} TIMEOUT ${timeout}${cost})\n")
endforeach()
file(WRITE ${OUT_FILE} "${script}")
