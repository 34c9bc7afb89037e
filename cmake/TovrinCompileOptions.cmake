# Compile options shared by every target of the project.
include(CheckLinkerFlag)

option(TOVRIN_PCH "Precompile the heavy third-party headers (measured slower with batches on GCC 12)" OFF)
option(TOVRIN_UNITY "Compile the sources of each target in batches" ON)
set(TOVRIN_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per batch when TOVRIN_UNITY is on")

add_library(tovrin_options INTERFACE)
target_compile_options(tovrin_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
target_compile_definitions(tovrin_options INTERFACE QT_NO_KEYWORDS)
if(TOVRIN_WERROR)
    # A precompiled header that no longer matches a target's flags would silently cost the build its
    # speed; with warnings as errors it stops the build instead.
    target_compile_options(tovrin_options INTERFACE -Werror -Winvalid-pch)
endif()
if(TOVRIN_SANITIZE)
    set(_tovrin_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(tovrin_options INTERFACE ${_tovrin_san})
    target_link_options(tovrin_options INTERFACE ${_tovrin_san})
endif()

# Batches share the work on the templates their sources instantiate in common (most of the compile
# time here). Names local to a source must then be unique within its target. GCC takes the sources of
# a batch for headers and warns of their file-local types in coroutine frames, which is no fault there.
if(TOVRIN_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TOVRIN_UNITY_BATCH_SIZE})
    target_compile_options(tovrin_options INTERFACE -Wno-subobject-linkage)
endif()

# One section per function and object, so the linker drops what nothing uses. Without it the
# sanitizers' per-check data of every inline function stays in each binary even where the link
# discards the function itself: hundreds of megabytes that every test process had to relocate.
target_compile_options(tovrin_options INTERFACE -ffunction-sections -fdata-sections)
target_link_options(tovrin_options INTERFACE -Wl,--gc-sections)

# The fastest linker at hand: mold, then lld, else the system's.
foreach(_tovrin_ld mold lld)
    check_linker_flag(CXX "-fuse-ld=${_tovrin_ld}" TOVRIN_LINKER_${_tovrin_ld})
    if(TOVRIN_LINKER_${_tovrin_ld})
        target_link_options(tovrin_options INTERFACE -fuse-ld=${_tovrin_ld})
        break()
    endif()
endforeach()

# Sources under a presentation folder are widgets, except the state holders under presentation/state,
# which are logic. Splits the list in all_var into core_var and ui_var.
function(tovrin_split_ui_sources all_var core_var ui_var)
    set(_core)
    set(_ui)
    foreach(_src IN LISTS ${all_var})
        if(_src MATCHES "/presentation/" AND NOT _src MATCHES "/presentation/state/")
            list(APPEND _ui ${_src})
        else()
            list(APPEND _core ${_src})
        endif()
    endforeach()
    set(${core_var} ${_core} PARENT_SCOPE)
    set(${ui_var} ${_ui} PARENT_SCOPE)
endfunction()

# tovrin_precompile(<target> <header>): <target> precompiles <header> for its own sources.
# tovrin_precompile(<target> REUSE <other>): <target> uses the header <other> precompiled. Its flags
# must include all of <other>'s (it may define more macros, never fewer).
function(tovrin_precompile target mode_or_header)
    if(NOT TOVRIN_PCH)
        return()
    endif()
    if(mode_or_header STREQUAL "REUSE")
        target_precompile_headers(${target} REUSE_FROM ${ARGV2})
    else()
        target_precompile_headers(${target} PRIVATE ${mode_or_header})
    endif()
endfunction()
