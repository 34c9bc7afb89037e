# cmake -DROOT=<app folder> [-DTESTS=<tests folder>] -P CheckIncludes.cmake
# Includes point one way: nothing under core/ includes features/ or shell/, nothing under features/
# includes shell/, and a feature includes another feature only along an edge listed below. Tests follow
# the rules of the code they test: tests/core/ is core, tests/features/<area>/ is the feature it tests
# (test helpers of a feature count as that feature). Lists every offending line and fails when there is
# one.
cmake_policy(VERSION 3.25)
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "CheckIncludes: ROOT must name the application's source folder")
endif()
if(TESTS AND NOT IS_DIRECTORY "${TESTS}")
    message(FATAL_ERROR "CheckIncludes: TESTS must name the tests' source folder")
endif()

# The feature -> feature edges there are, each with why it is not in the core. Any other edge fails;
# what two features share moves to the core instead of a new line here.
set(_allowed_edges "")
macro(_tovrin_allow_edge from to reason)
    list(APPEND _allowed_edges "${from}>${to}")
endmacro()
_tovrin_allow_edge(changelog_sync lan_discovery "the announcement refresh writes this device's change-record counts into the discovery announcement, and the pin and pairing handlers ask the peer registry's sender rule and write peers' pins into it")
_tovrin_allow_edge(database_recovery diagnostic_logs "recovery offers the diagnostic-log export as one of its actions")
_tovrin_allow_edge(graph template "the tree's node menu saves a node as a template and opens the template holders")
_tovrin_allow_edge(graph user "the tree's operations act for the signed-in user held by the user holder")
_tovrin_allow_edge(image_picker permission "picking a picture asks the permission feature first")
_tovrin_allow_edge(lan_discovery native_network "discovery refreshes on the native network's change events and diagnostics")
_tovrin_allow_edge(lan_discovery network_access "discovery reports the local-network gate's telemetry to network access")
_tovrin_allow_edge(network_access native_network "inbound access reads the firewall state from the native network diagnostics")
_tovrin_allow_edge(node_info graph "the node details screen searches the tree through the graph's search holder")
_tovrin_allow_edge(node_info image_picker "nameplate and event photos are picked through the image picker holder")
_tovrin_allow_edge(node_info permission "a refused photo permission shows the permission feature's dialogs")
_tovrin_allow_edge(node_info user "node details act for the signed-in user held by the user holder")
_tovrin_allow_edge(project_sharing lan_discovery "an offer names the listening server and this device's addresses, and must be dialable by the address rules discovery uses")
_tovrin_allow_edge(project_sharing native_network "the share dialog's holder checks and repairs the inbound firewall rule through the native network diagnostics")
_tovrin_allow_edge(project_sharing network_access "the share and join holders report the local-network gate's telemetry for their surfaces")
_tovrin_allow_edge(project_sharing permission "the share and join holders open the system settings through the permission use cases")
_tovrin_allow_edge(synced_devices lan_discovery "the pairing operations refresh and republish this device's announcement and seed and reset the per-peer counts from the peer registry's and the announcement's change-record counts")
_tovrin_allow_edge(synced_devices network_access "the paired-devices holder reports the local-network gate's telemetry for its surface")
_tovrin_allow_edge(template changelog_sync "a deleted template stops its change-record count in the announcement refresh")
_tovrin_allow_edge(template settings "the templates screen carries the settings drawer")
_tovrin_allow_edge(template user "templates belong to the signed-in user held by the user holder")

# Test areas that are not named after a feature, and the feature they test.
set(_test_area_features "graph_state>graph")

set(_offences 0)

# The feature an area folder stands for.
function(_tovrin_area_feature area out)
    set(_feature "${area}")
    foreach(_pair IN LISTS _test_area_features)
        string(REPLACE ">" ";" _parts "${_pair}")
        list(GET _parts 0 _from)
        list(GET _parts 1 _to)
        if(area STREQUAL _from)
            set(_feature "${_to}")
        endif()
    endforeach()
    set(${out} "${_feature}" PARENT_SCOPE)
endfunction()

# Checks every source under <base>/<layer>: `forbidden_regex` names what it must never include; with
# `features` set, each first folder below is a feature whose includes of other features are checked.
function(_tovrin_check_layer base layer forbidden_regex features)
    file(GLOB_RECURSE _files "${base}/${layer}/*.cpp" "${base}/${layer}/*.h")
    get_filename_component(_top "${base}" NAME)
    foreach(_file IN LISTS _files)
        file(RELATIVE_PATH _relative "${base}" "${_file}")
        set(_own "")
        if(features)
            string(REGEX REPLACE "^${layer}/([^/]+)/.*$" "\\1" _area "${_relative}")
            _tovrin_area_feature("${_area}" _own)
        endif()
        file(STRINGS "${_file}" _lines)
        set(_number 0)
        foreach(_line IN LISTS _lines)
            math(EXPR _number "${_number} + 1")
            if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]")
                continue()
            endif()
            string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*).*$" "\\1" _target "${_line}")
            if(_target MATCHES "^(${forbidden_regex})")
                message("${_top}/${_relative}:${_number}: includes \"${_target}\", which ${layer}/ must not reach")
                math(EXPR _offences "${_offences} + 1")
            elseif(_own AND _target MATCHES "^features/([^/]+)/")
                _tovrin_area_feature("${CMAKE_MATCH_1}" _other)
                if(NOT _other STREQUAL _own AND NOT "${_own}>${_other}" IN_LIST _allowed_edges)
                    message("${_top}/${_relative}:${_number}: includes \"${_target}\": the edge ${_own} -> ${_other} "
                            "is not among the allowed feature edges")
                    math(EXPR _offences "${_offences} + 1")
                endif()
            endif()
        endforeach()
    endforeach()
    set(_offences ${_offences} PARENT_SCOPE)
endfunction()

_tovrin_check_layer("${ROOT}" core "features/|shell/" OFF)
_tovrin_check_layer("${ROOT}" features "shell/" ON)
if(TESTS)
    # Test support and the shell's and host's tests may reach everything, as the shell does.
    _tovrin_check_layer("${TESTS}" core "features/|shell/" OFF)
    _tovrin_check_layer("${TESTS}" features "shell/" ON)
endif()

if(_offences GREATER 0)
    message(FATAL_ERROR "CheckIncludes: ${_offences} include(s) against the layering")
endif()
message("CheckIncludes: includes point one way")
