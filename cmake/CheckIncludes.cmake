# cmake -DROOT=<app folder> -P CheckIncludes.cmake
# Includes point one way: nothing under core/ includes features/ or shell/, nothing under features/
# includes shell/. Lists every offending line and fails when there is one.
if(NOT ROOT OR NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "CheckIncludes: ROOT must name the application's source folder")
endif()

set(_offences 0)
function(_tovrin_check_layer layer forbidden_regex)
    file(GLOB_RECURSE _files "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.h")
    foreach(_file IN LISTS _files)
        file(STRINGS "${_file}" _lines)
        set(_number 0)
        foreach(_line IN LISTS _lines)
            math(EXPR _number "${_number} + 1")
            if(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](${forbidden_regex})")
                file(RELATIVE_PATH _relative "${ROOT}" "${_file}")
                string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*).*$" "\\1" _target "${_line}")
                message("${_relative}:${_number}: includes \"${_target}\", which ${layer}/ must not reach")
                math(EXPR _offences "${_offences} + 1")
            endif()
        endforeach()
    endforeach()
    set(_offences ${_offences} PARENT_SCOPE)
endfunction()

_tovrin_check_layer(core "features/|shell/")
_tovrin_check_layer(features "shell/")

if(_offences GREATER 0)
    message(FATAL_ERROR "CheckIncludes: ${_offences} include(s) against the layering")
endif()
message("CheckIncludes: includes point one way")
