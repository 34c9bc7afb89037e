# Run by ctest for one test binary (see TovrinTestSuites.cmake): lists its suites and adds one test
# per suite. Expects _tovrin_target, _tovrin_exe, _tovrin_env and _tovrin_timeout.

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

execute_process(COMMAND "${_tovrin_exe}" --gtest_list_tests
    OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result TIMEOUT 120)
if(NOT _result EQUAL 0)
    message(WARNING "${_tovrin_exe} --gtest_list_tests failed (${_result}): ${_errors}")
    add_test("${_tovrin_target}_LISTING_FAILED" "${_tovrin_exe}" --gtest_list_tests)
    return()
endif()

# Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = …"); test lines
# are indented. Characters that CMake lists treat specially are replaced before splitting.
string(REGEX REPLACE "[][;\\\\]" "_" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ .#]+)\\.")
        set(_suite "${CMAKE_MATCH_1}")
        add_test("${_suite}" "${_tovrin_exe}" "--gtest_filter=${_suite}.*")
        set_tests_properties("${_suite}" PROPERTIES
            ENVIRONMENT "${_tovrin_env}" TIMEOUT "${_tovrin_timeout}" LABELS "${_tovrin_target}")
        # The suites that run mDNS between network namespaces in real time (daemons, whole programs) wait
        # within fixed windows: one at a time, so a busy machine does not stretch them past those windows.
        if(_suite MATCHES "Namespace" AND _suite MATCHES "Mdns|Discovery|Avahi")
            set_tests_properties("${_suite}" PROPERTIES RESOURCE_LOCK "mdns-in-namespaces")
        endif()
    endif()
endforeach()
