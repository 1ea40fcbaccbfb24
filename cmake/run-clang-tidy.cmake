# clang-tidy over one build's share of the sources, so that every source is
# analysed by exactly one build: the native build takes what it compiles (the
# portable code with the Linux code), a Windows build only what no native
# build compiles, as the cross compiler sees it. Run by the clang_tidy test:
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSHARE=native|windows|windows-x64|aarch64
#         -DRUN_CLANG_TIDY=... -DCLANG_TIDY=... -DJOBS=... -DLINTED_DIRS=a;b
#         [-DEXTRA_ARGS=a;b] -P run-clang-tidy.cmake
#
# The native share also fails when a source under the linted folders is
# compiled by no build that analyses it: neither by the native build nor
# Windows-only by the patterns below, which such a source has to be added to.
cmake_minimum_required(VERSION 3.25)

# Sources that only the Windows builds compile, relative to the source tree.
# A folder named win, or a file named win_* or *_win.cpp, counts by its name.
set(windows_only
    "(^|/)win/"
    "(^|/)win_[^/]*$"
    "_win\\.cpp$"
    "^exports/dll_main\\.cpp$"
    "^exports/stack_guard\\.cpp$"
    "^tests/abi/"
    "^tests/support/thread_start_guard\\.cpp$"
    "^examples/[^/]*\\.cpp$")
# Of those, the ones the 64-bit build analyses: what only it compiles, and
# the convention tests it shares with the aarch64 build, which analyses only
# what is named for it.
set(x64_only "(^|/|_)x64[_.]" "^tests/abi/register_probe_test\\.cpp$")
# Sources that only the aarch64 Linux build compiles, by their name.
set(aarch64_only "(^|/|_)aarch64[_.]")

function(matches_any path out)
    set(${out} FALSE PARENT_SCOPE)
    foreach(pattern IN LISTS ARGN)
        if(path MATCHES "${pattern}")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

# The sources of the compilation database under the linted folders, relative.
file(READ ${BUILD_DIR}/compile_commands.json database)
string(JSON entries LENGTH "${database}")
set(compiled)
if(entries GREATER 0)
    math(EXPR last "${entries} - 1")
    foreach(index RANGE ${last})
        string(JSON file GET "${database}" ${index} file)
        file(RELATIVE_PATH relative ${SOURCE_DIR} ${file})
        foreach(dir IN LISTS LINTED_DIRS)
            if(relative MATCHES "^${dir}/.*\\.cpp$")
                list(APPEND compiled ${relative})
            endif()
        endforeach()
    endforeach()
endif()
list(REMOVE_DUPLICATES compiled)

set(share)
foreach(relative IN LISTS compiled)
    matches_any(${relative} windows ${windows_only})
    matches_any(${relative} x64 ${x64_only})
    matches_any(${relative} aarch64 ${aarch64_only})
    if((SHARE STREQUAL "native" AND NOT windows AND NOT aarch64)
       OR (SHARE STREQUAL "windows" AND windows AND NOT x64)
       OR (SHARE STREQUAL "windows-x64" AND windows AND x64)
       OR (SHARE STREQUAL "aarch64" AND aarch64))
        list(APPEND share ${relative})
    endif()
endforeach()

if(SHARE STREQUAL "native")
    set(globs)
    foreach(dir IN LISTS LINTED_DIRS)
        list(APPEND globs ${SOURCE_DIR}/${dir}/*.cpp)
    endforeach()
    file(GLOB_RECURSE every_source RELATIVE ${SOURCE_DIR} ${globs})
    set(unanalysed)
    foreach(relative IN LISTS every_source)
        matches_any(${relative} windows ${windows_only})
        matches_any(${relative} aarch64 ${aarch64_only})
        if(NOT windows AND NOT aarch64 AND NOT relative IN_LIST compiled)
            list(APPEND unanalysed ${relative})
        endif()
    endforeach()
    if(unanalysed)
        list(JOIN unanalysed "\n  " unanalysed)
        message(FATAL_ERROR "Compiled by no build that analyses them (build them natively, or "
                            "name them Windows-only in cmake/run-clang-tidy.cmake):\n  ${unanalysed}")
    endif()
endif()

list(LENGTH share count)
if(count EQUAL 0)
    message(STATUS "No source is this build's to analyse")
    return()
endif()

# run-clang-tidy takes the files as regular expressions on their paths.
set(file_patterns)
foreach(relative IN LISTS share)
    string(REGEX REPLACE "([][.*+?^$(){}|\\\\])" "\\\\\\1" escaped "${SOURCE_DIR}/${relative}")
    list(APPEND file_patterns "^${escaped}$")
endforeach()
set(extra)
foreach(argument IN LISTS EXTRA_ARGS)
    list(APPEND extra -extra-arg=${argument})
endforeach()
message(STATUS "Analysing ${count} sources")
execute_process(COMMAND ${RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${CLANG_TIDY} -p ${BUILD_DIR}
                        -j ${JOBS} ${extra} ${file_patterns}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang-tidy found problems (status ${status})")
endif()
