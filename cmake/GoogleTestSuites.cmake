# Included by CTest (see ombrelix_test): registers one CTest test per GoogleTest suite of an executable, named
# <suite> and run as `<executable> --gtest_filter=<suite>.*`. The suites are listed when CTest starts and the list
# is kept until the executable changes.
#
# Expects TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_LIST_FILE, TEST_LABELS, TEST_ENVIRONMENT, TEST_RESOURCE_LOCK and
# TEST_ALONE (suites that run with no other test beside them).

if(NOT EXISTS "${TEST_EXECUTABLE}")
  # Not built yet: one test that fails and says so, as GoogleTest's own discovery does.
  add_test("${TEST_EXECUTABLE}_NOT_BUILT" "${TEST_EXECUTABLE}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${TEST_LIST_FILE}" OR "${TEST_EXECUTABLE}" IS_NEWER_THAN "${TEST_LIST_FILE}")
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not list the tests of ${TEST_EXECUTABLE} (${result}):\n${listing}${listing_errors}")
  endif()
  # Suite lines start in the first column and end with a dot (a comment may follow: "Typed/0.  # TypeParam = int");
  # test lines are indented. Suites whose name starts with DISABLED_ never run.
  set(suites)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "^DISABLED_|/DISABLED_")
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  file(WRITE "${TEST_LIST_FILE}" "${suites}")
endif()

file(READ "${TEST_LIST_FILE}" suites)
foreach(suite IN LISTS suites)
  add_test("${suite}" "${TEST_EXECUTABLE}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${TEST_WORKING_DIR}" LABELS "${TEST_LABELS}"
                                              ENVIRONMENT "${TEST_ENVIRONMENT}")
  if(TEST_RESOURCE_LOCK)
    set_tests_properties("${suite}" PROPERTIES RESOURCE_LOCK "${TEST_RESOURCE_LOCK}")
  endif()
  list(FIND TEST_ALONE "${suite}" alone_index)
  if(NOT alone_index EQUAL -1)
    set_tests_properties("${suite}" PROPERTIES RUN_SERIAL TRUE)
  endif()
  # A fresh build folder has no timings of earlier runs, and CTest starts tests in the order they were added: a slow
  # suite started last would keep one core busy after the others are done. Slow suites start first.
  list(FIND TEST_LABELS slow slow_index)
  if(NOT slow_index EQUAL -1)
    set_tests_properties("${suite}" PROPERTIES COST 1000)
  endif()
endforeach()
