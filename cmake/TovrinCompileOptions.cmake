# Compile options shared by every target of the project.
include(CheckLinkerFlag)

option(TOVRIN_PCH "Precompile the heavy third-party headers (measured slower with batches on GCC 12)" OFF)
option(TOVRIN_UNITY "Compile the sources of each target in batches" ON)
set(TOVRIN_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per batch when TOVRIN_UNITY is on")

add_library(tovrin_options INTERFACE)
target_compile_options(tovrin_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Wshadow
    -Woverloaded-virtual -Wnon-virtual-dtor)
# Every conversion between bytes and text is spelled out, so none guesses an encoding.
target_compile_definitions(tovrin_options INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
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

# Debug sections compressed, in objects and binaries: with the sanitizers every test binary carries
# about 85 MB of them, and the whole build tree has to fit on a CI machine's disk next to the cache.
# The sanitizers' symbolizer reads compressed sections.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz=zlib TOVRIN_COMPILER_GZ)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" TOVRIN_LINKER_GZ)
if(TOVRIN_COMPILER_GZ)
    target_compile_options(tovrin_options INTERFACE -gz=zlib)
endif()
if(TOVRIN_LINKER_GZ)
    target_link_options(tovrin_options INTERFACE -Wl,--compress-debug-sections=zlib)
endif()

# The fastest linker at hand: mold, then lld, else the system's.
foreach(_tovrin_ld mold lld)
    check_linker_flag(CXX "-fuse-ld=${_tovrin_ld}" TOVRIN_LINKER_${_tovrin_ld})
    if(TOVRIN_LINKER_${_tovrin_ld})
        target_link_options(tovrin_options INTERFACE -fuse-ld=${_tovrin_ld})
        break()
    endif()
endforeach()

# A file's layer is the folder it sits in; app/ and tests/ are laid out alike. Widgets: core/presentation/
# outside its state/ folder, and each feature's presentation/widgets/. Everything else under core/ and
# features/ is logic. A feature holds data/, domain/, presentation/state/, presentation/widgets/ and its
# registration module at its top, so no file's layer is left to guess.

# tovrin_core_layers(<core dir> <logic_var> <ui_var>)
function(tovrin_core_layers dir logic_var ui_var)
    file(GLOB_RECURSE _logic CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    file(GLOB_RECURSE _ui CONFIGURE_DEPENDS ${dir}/presentation/*.cpp ${dir}/presentation/*.h)
    file(GLOB_RECURSE _state CONFIGURE_DEPENDS ${dir}/presentation/state/*.cpp ${dir}/presentation/state/*.h)
    if(_ui)
        list(REMOVE_ITEM _logic ${_ui})
    endif()
    if(_state)
        list(REMOVE_ITEM _ui ${_state})
        list(APPEND _logic ${_state})
    endif()
    set(${logic_var} ${_logic} PARENT_SCOPE)
    set(${ui_var} ${_ui} PARENT_SCOPE)
endfunction()

# tovrin_feature_layers(<feature dir> <logic_var> <ui_var>); stops at a file outside the known folders.
function(tovrin_feature_layers dir logic_var ui_var)
    file(GLOB _top CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    file(GLOB_RECURSE _logic CONFIGURE_DEPENDS ${dir}/data/*.cpp ${dir}/data/*.h ${dir}/domain/*.cpp
        ${dir}/domain/*.h ${dir}/presentation/state/*.cpp ${dir}/presentation/state/*.h)
    file(GLOB_RECURSE _ui CONFIGURE_DEPENDS ${dir}/presentation/widgets/*.cpp ${dir}/presentation/widgets/*.h)
    file(GLOB_RECURSE _unplaced CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND _logic ${_top})
    set(_placed ${_logic} ${_ui})
    if(_placed)
        list(REMOVE_ITEM _unplaced ${_placed})
    endif()
    if(_unplaced)
        message(FATAL_ERROR "These files sit in no layer's folder: ${_unplaced}")
    endif()
    set(${logic_var} ${_logic} PARENT_SCOPE)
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
