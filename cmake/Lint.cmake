# Formatting and clang-tidy as tests, so a clean tree is part of passing.
# clang-tidy analyses each source once: the native build the portable code and
# the Linux code, the Windows and aarch64 builds only the sources that are
# theirs alone, as their cross compilers see them (see run-clang-tidy.cmake).
find_program(VELMAR_CLANG_FORMAT NAMES clang-format clang-format-14)
find_program(VELMAR_RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14)
find_program(VELMAR_CLANG_TIDY NAMES clang-tidy clang-tidy-14)

set(VELMAR_LINTED_DIRS include pair exports platform support tests examples bench)

if(VELMAR_CLANG_FORMAT AND NOT CMAKE_CROSSCOMPILING)
    set(globs)
    foreach(dir IN LISTS VELMAR_LINTED_DIRS)
        list(APPEND globs ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    endforeach()
    file(GLOB_RECURSE formatted_sources CONFIGURE_DEPENDS ${globs})
    # What npm installed for an example is not ours to format.
    list(FILTER formatted_sources EXCLUDE REGEX "/node_modules/")
    add_test(NAME clang_format
             COMMAND ${VELMAR_CLANG_FORMAT} --dry-run -Werror ${formatted_sources}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(clang_format PROPERTIES LABELS lint)
endif()

if(VELMAR_RUN_CLANG_TIDY AND VELMAR_CLANG_TIDY)
    set(tidy_args)
    if(CMAKE_CROSSCOMPILING AND WIN32)
        # Clang reads the cross compiler's flags but cannot find its C++
        # headers by itself, so they are handed over.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                        OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND tidy_args --target=${VELMAR_MINGW_TRIPLE} -isystem${gcc_include}/c++
                              -isystem${gcc_include}/c++/${VELMAR_MINGW_TRIPLE})
        if(VELMAR_WINDOWS_X64)
            set(share windows-x64)
        else()
            set(share windows)
        endif()
    elseif(VELMAR_LINUX_AARCH64)
        set(share aarch64)
    else()
        set(share native)
    endif()
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    add_test(NAME clang_tidy
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                     -DSHARE=${share} -DRUN_CLANG_TIDY=${VELMAR_RUN_CLANG_TIDY}
                     -DCLANG_TIDY=${VELMAR_CLANG_TIDY} -DJOBS=${cores}
                     "-DLINTED_DIRS=${VELMAR_LINTED_DIRS}" "-DEXTRA_ARGS=${tidy_args}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/run-clang-tidy.cmake)
    # It runs on every core and takes longest of all tests, so it starts
    # first and the others share the time it takes (a fresh tree has no
    # timings of its own yet for CTest to order by).
    set_tests_properties(clang_tidy PROPERTIES LABELS lint TIMEOUT 600 COST 1000)
endif()
