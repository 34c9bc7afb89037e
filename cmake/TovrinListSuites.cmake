# Run by ctest for one test binary (see TovrinTestSuites.cmake): lists its suites and adds one test
# per suite, with the properties its tests declare in their sources (tests/support/ctest_properties.h):
# a suite's resource lock, and an entry of its own for a labelled test (a picture generator), which
# its suite's entry then leaves out. Expects _tovrin_target, _tovrin_exe, _tovrin_env and _tovrin_timeout.

if(NOT EXISTS "${_tovrin_exe}")
    add_test("${_tovrin_target}_NOT_BUILT" "${_tovrin_target}_NOT_BUILT")
    return()
endif()

# Listing runs with the tests' environment (offscreen platform, sanitizer options).
foreach(_assignment IN LISTS _tovrin_env)
    string(FIND "${_assignment}" "=" _at)
    string(SUBSTRING "${_assignment}" 0 ${_at} _name)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${_assignment}" ${_at} -1 _value)
    set(ENV{${_name}} "${_value}")
endforeach()

execute_process(COMMAND "${_tovrin_exe}" --gtest_list_tests --tovrin_list_ctest_properties
    OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result TIMEOUT 120)
if(NOT _result EQUAL 0)
    message(WARNING "${_tovrin_exe} --gtest_list_tests failed (${_result}): ${_errors}")
    add_test("${_tovrin_target}_LISTING_FAILED" "${_tovrin_exe}" --gtest_list_tests)
    return()
endif()

# The declarations come first, one per line: "#ctest-resource-lock <suite> <lock>" and
# "#ctest-label <suite>.<test> <label>". Characters that CMake lists treat specially are replaced
# before splitting.
string(REGEX REPLACE "[][;\\\\]" "_" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
foreach(_line IN LISTS _lines)
    if(_line MATCHES "^#ctest-resource-lock ([^ ]+) ([^ ]+)$")
        set("_tovrin_lock_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    elseif(_line MATCHES "^#ctest-label ([^ .]+)\\.([^ ]+) ([^ ]+)$")
        list(APPEND "_tovrin_labelled_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
        set("_tovrin_label_${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    endif()
endforeach()

# Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = …"); test lines
# are indented ("  Name" or "  Name/0  # GetParam() = …").
set(_suites "")
unset(_suite)
foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ .#]+)\\.")
        set(_suite "${CMAKE_MATCH_1}")
        list(APPEND _suites "${_suite}")
        set("_tovrin_tests_${_suite}" "")
    elseif(_line MATCHES "^  ([^ ]+)" AND DEFINED _suite)
        list(APPEND "_tovrin_tests_${_suite}" "${CMAKE_MATCH_1}")
    endif()
endforeach()

foreach(_suite IN LISTS _suites)
    # Every binary's listing is read in one scope: what a suite declared goes with it.
    set(_lock "${_tovrin_lock_${_suite}}")
    set(_apart "${_tovrin_labelled_${_suite}}")
    unset("_tovrin_lock_${_suite}")
    unset("_tovrin_labelled_${_suite}")
    # Each labelled test on its own, with its label instead of the binary's.
    foreach(_test IN LISTS _apart)
        add_test("${_suite}.${_test}" "${_tovrin_exe}" "--gtest_filter=${_suite}.${_test}")
        set_tests_properties("${_suite}.${_test}" PROPERTIES
            ENVIRONMENT "${_tovrin_env}" TIMEOUT "${_tovrin_timeout}" LABELS "${_tovrin_label_${_suite}.${_test}}")
        if(_lock)
            set_tests_properties("${_suite}.${_test}" PROPERTIES RESOURCE_LOCK "${_lock}")
        endif()
    endforeach()
    # The suite's entry runs the rest; none when nothing is left.
    set(_rest "${_tovrin_tests_${_suite}}")
    if(_apart)
        list(REMOVE_ITEM _rest ${_apart})
        if(NOT _rest)
            continue()
        endif()
        list(TRANSFORM _apart PREPEND "${_suite}.")
        list(JOIN _apart ":" _left_out)
        set(_filter "${_suite}.*-${_left_out}")
    else()
        set(_filter "${_suite}.*")
    endif()
    add_test("${_suite}" "${_tovrin_exe}" "--gtest_filter=${_filter}")
    set_tests_properties("${_suite}" PROPERTIES
        ENVIRONMENT "${_tovrin_env}" TIMEOUT "${_tovrin_timeout}" LABELS "${_tovrin_target}")
    # Suites that declare a lock (those running mDNS between network namespaces in real time wait within
    # fixed windows) run one at a time per lock, so a busy machine does not stretch them past the windows.
    if(_lock)
        set_tests_properties("${_suite}" PROPERTIES RESOURCE_LOCK "${_lock}")
    endif()
endforeach()
