# cmake -DROOT=<app folder> -DCATALOGUE=<en.json> -P CheckTranslationKeys.cmake
# Every catalogue key the sources use must be in the English catalogue, or the screen shows the bare key.
# Keys are found where the code names them:
#  - the first argument of tr(...): each string literal in it (both sides of a "?:"); an argument built
#    with "+" is a composed key and cannot be checked here;
#  - the literals in the bodies of the functions that answer keys (kKeyFunctions below);
#  - the literals given to the parameters that take keys (kKeyParameters below).
# Lists every key the catalogue lacks, with the file using it, and fails when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "CheckTranslationKeys: ROOT must name the application's source folder")
endif()
if(NOT CATALOGUE OR NOT EXISTS "${CATALOGUE}")
    message(FATAL_ERROR "CheckTranslationKeys: CATALOGUE must name the English catalogue")
endif()

# Functions whose answer is a catalogue key (switches over a type, one literal per case).
set(kKeyFunctions titleKey descriptionKey messageKey labelKey hintKey searchItemTypeKey pairRejectedTitleKey labelKeyFor)
# Parameters that take a key and look it up themselves: file (under ROOT):function:argument position
# (from 1). A name is only matched in its own file, where it means that function.
set(kKeyParameters
    features/node_info/presentation/widgets/event_file_actions_sheet.cpp:addRow:2
    features/node_info/presentation/widgets/performance_tab_widget.cpp:makeInput:2
    features/node_info/presentation/widgets/performance_tab_widget.cpp:reportFailure:3
    features/graph/presentation/widgets/graph_actions_interactor.cpp:showOutcome:3
    features/database_recovery/presentation/widgets/version_info_component.cpp:addRow:1
    features/database_recovery/presentation/widgets/diagnostics_component.cpp:addRow:1
    features/changelog_sync/presentation/widgets/sync_status_card_widget.cpp:syncCardIndicatorRow:1
    features/changelog_sync/presentation/widgets/sync_status_card_widget.cpp:syncCardIconRow:2)

# The catalogue: a flat JSON object of key -> text.
file(READ "${CATALOGUE}" _catalogue)
string(JSON _count ERROR_VARIABLE _json_error LENGTH "${_catalogue}")
if(_json_error)
    message(FATAL_ERROR "CheckTranslationKeys: ${CATALOGUE} is not JSON: ${_json_error}")
endif()
set(_known "")
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
    string(JSON _key MEMBER "${_catalogue}" ${_i})
    list(APPEND _known "${_key}")
endforeach()

# A string literal, bare or in one of Qt's wrappers; the key is its second group.
set(_literal_regex "(QStringLiteral\\(|QLatin1String\\(|QLatin1StringView\\(|QString::fromLatin1\\(|QString::fromUtf8\\()?\"([^\"\\\\]*)\"")

# The text of the first argument of a call whose argument list starts `text`: up to the first comma or
# closing parenthesis outside brackets and string literals.
function(_tovrin_first_argument text out)
    _tovrin_argument_span("${text}" _argument _end)
    set(${out} "${_argument}" PARENT_SCOPE)
endfunction()

# The argument at `position` (from 1) of a call whose argument list starts `text`; empty when the call
# has fewer.
function(_tovrin_nth_argument text position out)
    set(_argument "")
    foreach(_n RANGE 1 ${position})
        _tovrin_argument_span("${text}" _argument _end)
        if(_n EQUAL position)
            break()
        endif()
        string(SUBSTRING "${text}" ${_end} 1 _stop)
        if(NOT _stop STREQUAL ",")
            set(_argument "")
            break()
        endif()
        math(EXPR _next "${_end} + 1")
        string(SUBSTRING "${text}" ${_next} -1 text)
    endforeach()
    set(${out} "${_argument}" PARENT_SCOPE)
endfunction()

# The first argument's text and where it ends (at its comma or closing parenthesis).
function(_tovrin_argument_span text out end_out)
    string(SUBSTRING "${text}" 0 600 text)
    string(LENGTH "${text}" _length)
    set(_depth 0)
    set(_in_string FALSE)
    set(_escaped FALSE)
    set(_end ${_length})
    set(_i 0)
    while(_i LESS _length)
        string(SUBSTRING "${text}" ${_i} 1 _c)
        if(_in_string)
            if(_escaped)
                set(_escaped FALSE)
            elseif(_c STREQUAL "\\")
                set(_escaped TRUE)
            elseif(_c STREQUAL "\"")
                set(_in_string FALSE)
            endif()
        elseif(_c STREQUAL "\"")
            set(_in_string TRUE)
        elseif(_c STREQUAL "(" OR _c STREQUAL "{" OR _c STREQUAL "[")
            math(EXPR _depth "${_depth} + 1")
        elseif(_c STREQUAL ")" OR _c STREQUAL "}" OR _c STREQUAL "]")
            if(_depth EQUAL 0)
                set(_end ${_i})
                break()
            endif()
            math(EXPR _depth "${_depth} - 1")
        elseif(_c STREQUAL "," AND _depth EQUAL 0)
            set(_end ${_i})
            break()
        endif()
        math(EXPR _i "${_i} + 1")
    endwhile()
    string(SUBSTRING "${text}" 0 ${_end} _argument)
    set(${out} "${_argument}" PARENT_SCOPE)
    set(${end_out} ${_end} PARENT_SCOPE)
endfunction()

# The keys named by the literals of `text`, appended to the list `out`.
function(_tovrin_literals text out)
    set(_found ${${out}})
    string(REGEX MATCHALL "${_literal_regex}" _literals "${text}")
    foreach(_literal IN LISTS _literals)
        string(REGEX REPLACE "${_literal_regex}" "\\2" _key "${_literal}")
        list(APPEND _found "${_key}")
    endforeach()
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Moves the text in the variable `rest_var` past the next call of `function`, so that it starts with the
# call's argument list; `found_out` says whether there was one (the text is left as it was when not).
function(_tovrin_next_call function rest_var found_out)
    string(REGEX MATCH "(^|[^A-Za-z0-9_])${function}\\(" _call "${${rest_var}}")
    if(NOT _call)
        set(${found_out} FALSE PARENT_SCOPE)
        return()
    endif()
    string(FIND "${${rest_var}}" "${_call}" _at)
    string(LENGTH "${_call}" _call_length)
    math(EXPR _after "${_at} + ${_call_length}")
    string(SUBSTRING "${${rest_var}}" ${_after} -1 _rest)
    set(${rest_var} "${_rest}" PARENT_SCOPE)
    set(${found_out} TRUE PARENT_SCOPE)
endfunction()

# The keys named by the literals of an argument that takes a key, appended to the list `out`; none when
# the argument is put together from parts with "+": such a key is not one literal of the catalogue.
function(_tovrin_argument_literals argument out)
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" _bare "${argument}")
    if(_bare MATCHES "\\+")
        return()
    endif()
    _tovrin_literals("${argument}" ${out})
    set(${out} ${${out}} PARENT_SCOPE)
endfunction()

set(_missing 0)
file(GLOB_RECURSE _files "${ROOT}/*.cpp" "${ROOT}/*.h")
list(SORT _files)
foreach(_file IN LISTS _files)
    file(READ "${_file}" _content)
    # Semicolons would split the text into a CMake list; brackets confuse list handling too.
    string(REPLACE ";" "\n" _content "${_content}")
    string(REPLACE "[" "(" _content "${_content}")
    string(REPLACE "]" ")" _content "${_content}")
    set(_keys "")

    # tr(...) calls, one after another (a call may hold another).
    set(_rest "${_content}")
    while(TRUE)
        _tovrin_next_call(tr _rest _found)
        if(NOT _found)
            break()
        endif()
        if(_rest MATCHES "^[ \t\r\n]*QStringLiteral\\(\"([^\"\\\\]*)\"\\)[ \t\r\n]*[,)]")
            list(APPEND _keys "${CMAKE_MATCH_1}")
            continue()
        endif()
        _tovrin_first_argument("${_rest}" _argument)
        _tovrin_argument_literals("${_argument}" _keys)
    endwhile()

    # The bodies of the key functions.
    foreach(_function IN LISTS kKeyFunctions)
        string(REGEX MATCHALL "[^A-Za-z0-9_]${_function}\\([^(){}]*\\)[ \t\r\n]*(const[ \t\r\n]*)?{[^}]*}" _bodies
                             "${_content}")
        foreach(_body IN LISTS _bodies)
            _tovrin_literals("${_body}" _keys)
        endforeach()
    endforeach()

    # Calls handing a key to a parameter that takes one.
    file(RELATIVE_PATH _relative "${ROOT}" "${_file}")
    foreach(_parameter IN LISTS kKeyParameters)
        string(REPLACE ":" ";" _parts "${_parameter}")
        list(GET _parts 0 _owner)
        list(GET _parts 1 _function)
        list(GET _parts 2 _position)
        if(NOT _owner STREQUAL _relative)
            continue()
        endif()
        set(_rest "${_content}")
        while(TRUE)
            _tovrin_next_call(${_function} _rest _found)
            if(NOT _found)
                break()
            endif()
            _tovrin_nth_argument("${_rest}" ${_position} _argument)
            _tovrin_argument_literals("${_argument}" _keys)
        endwhile()
    endforeach()

    list(REMOVE_DUPLICATES _keys)
    foreach(_key IN LISTS _keys)
        list(FIND _known "${_key}" _index)
        if(_index EQUAL -1)
            file(RELATIVE_PATH _relative "${ROOT}" "${_file}")
            message("${_relative}: uses \"${_key}\", which the English catalogue lacks")
            math(EXPR _missing "${_missing} + 1")
        endif()
    endforeach()
endforeach()

if(_missing GREATER 0)
    message(FATAL_ERROR "CheckTranslationKeys: ${_missing} key(s) missing from ${CATALOGUE}")
endif()
message("CheckTranslationKeys: every key used is in the catalogue")
