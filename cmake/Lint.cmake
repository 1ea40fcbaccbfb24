# Formatting and clang-tidy as tests, so a clean tree is part of passing.
# clang-tidy runs over this build's own compilation database: the native build
# checks the portable code, the Windows build checks it again as the cross
# compiler sees it, together with the Windows-only sources.
find_program(VELMAR_CLANG_FORMAT NAMES clang-format clang-format-14)
find_program(VELMAR_RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14)
find_program(VELMAR_CLANG_TIDY NAMES clang-tidy clang-tidy-14)

set(VELMAR_LINTED_DIRS include pair exports platform tests examples bench)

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
        list(APPEND tidy_args -extra-arg=--target=${VELMAR_MINGW_TRIPLE}
                              -extra-arg=-isystem${gcc_include}/c++
                              -extra-arg=-isystem${gcc_include}/c++/${VELMAR_MINGW_TRIPLE})
    endif()
    list(JOIN VELMAR_LINTED_DIRS "|" dirs)
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    add_test(NAME clang_tidy
             COMMAND ${VELMAR_RUN_CLANG_TIDY} -quiet -clang-tidy-binary ${VELMAR_CLANG_TIDY}
                     -p ${CMAKE_BINARY_DIR} -j ${cores} ${tidy_args}
                     "^${PROJECT_SOURCE_DIR}/(${dirs})/.*\\.cpp$"
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    # It runs on every core and takes longest of all tests, so it starts
    # first and the others share the time it takes (a fresh tree has no
    # timings of its own yet for CTest to order by).
    set_tests_properties(clang_tidy PROPERTIES LABELS lint TIMEOUT 1200 COST 1000)
endif()
