# One CTest entry per GoogleTest suite of a test binary: a test process starts once per suite
# instead of once per test. The suites are listed from the binary when ctest starts, so a new suite
# needs no new CMake run. A failure shows the whole output of its suite, which names each failing test.

set(_tovrin_suites_script ${CMAKE_CURRENT_LIST_DIR}/TovrinListSuites.cmake)

# tovrin_add_test_suites(<target> ENVIRONMENT <VAR=value>... TIMEOUT <seconds>)
function(tovrin_add_test_suites target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${_include} CONTENT
"set(_tovrin_target \"${target}\")
set(_tovrin_exe \"$<TARGET_FILE:${target}>\")
set(_tovrin_env \"${ARG_ENVIRONMENT}\")
set(_tovrin_timeout \"${ARG_TIMEOUT}\")
include(\"${_tovrin_suites_script}\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
