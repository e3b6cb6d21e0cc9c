# The CTest entries of one GoogleTest binary, written when CTest starts (as the binary's include
# file asks, once the binary or the recorded costs are newer than the list written before).
#
# Every start of a sanitized test binary costs about a quarter of a second of processor time
# before its first test runs (the sanitizer runtime maps its shadow memory, registers the
# globals, and checks for leaks at exit), more than most tests take. So the tests of one suite
# share one process, as GoogleTest runs them anyway: one entry "Suite.*" runs them all, and
# GoogleTest still reports each one by name. A test that tests/ctest-costs.txt records on its own
# with at least OBJTOOLS_SEPARATE_SECONDS keeps an entry of its own, so that the slow tests spread
# over the processors; the suite's entry leaves it out. A suite of one test keeps the test's name.
#
# Included by CTest with EXE, WORKING_DIR, COSTS, OUTPUT and ENVIRONMENT (a list) set.

# One entry: its name, its filter and any further properties (ready to write).
function(_objtools_entry name filter extra)
  string(APPEND _script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
         "ENVIRONMENT [==[${ENVIRONMENT}]==]${extra})\n")
  set(_script "${_script}" PARENT_SCOPE)
endfunction()

# In a function of its own: the names it sets stay out of the including scope.
function(_objtools_write_grouped_tests)
  set(OBJTOOLS_SEPARATE_SECONDS 1.5)

  execute_process(COMMAND "${EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 120
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${_rc}):\n${_out}\n${_err}")
  endif()

  # The recorded cost of each test that has one: "name runs seconds" per line.
  if(EXISTS "${COSTS}")
    file(STRINGS "${COSTS}" _cost_lines)
    foreach(_line IN LISTS _cost_lines)
      if(_line MATCHES "^([^ ]+) [0-9]+ ([0-9.eE+-]+)$")
        set("_cost_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endif()

  # The listing: a suite per line ending in '.', its tests indented below it; either may be
  # followed by a comment (a parameter's or a type's description) that takes no part in the name.
  string(REPLACE ";" "," _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_suites "")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "  *#.*$" "" _line "${_line}")
    if(_line MATCHES "^  +([^ ]+)$")
      if(_suite STREQUAL "")
        continue()
      endif()
      set(_test "${CMAKE_MATCH_1}")
      if(_test MATCHES "^DISABLED_")
        continue()
      endif()
      list(APPEND "_tests_${_suite}" "${_test}")
    elseif(_line MATCHES "^([^ ]+)\\.$")
      set(_suite "${CMAKE_MATCH_1}")
      list(APPEND _suites "${_suite}")
    endif()
  endforeach()

  set(_script "")
  foreach(_suite IN LISTS _suites)
    set(_grouped "")
    set(_separate "")
    foreach(_test IN LISTS "_tests_${_suite}")
      set(_name "${_suite}.${_test}")
      if(DEFINED "_cost_${_name}" AND "${_cost_${_name}}" GREATER_EQUAL OBJTOOLS_SEPARATE_SECONDS)
        list(APPEND _separate "${_name}")
      else()
        list(APPEND _grouped "${_name}")
      endif()
    endforeach()
    # A test alone in its entry is reported as skipped when it skips itself, as before.
    set(_skip " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    foreach(_name IN LISTS _separate)
      _objtools_entry("${_name}" "${_name}" "${_skip}")
    endforeach()
    list(LENGTH _grouped _count)
    if(_count EQUAL 1)
      _objtools_entry("${_grouped}" "${_grouped}" "${_skip}")
    elseif(_count GREATER 1)
      set(_filter "${_suite}.*")
      if(_separate)
        list(JOIN _separate ":" _left_out)
        string(APPEND _filter "-${_left_out}")
      endif()
      _objtools_entry("${_suite}.*" "${_filter}" "")
    endif()
  endforeach()
  file(WRITE "${OUTPUT}" "${_script}")
endfunction()
_objtools_write_grouped_tests()
