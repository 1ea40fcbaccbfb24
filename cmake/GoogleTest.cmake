# GoogleTest built from Debian's source package with whichever toolchain this
# build uses, so the same tests run natively and as Windows programs.
set(VELMAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${VELMAR_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source not found at ${VELMAR_GTEST_SOURCE_DIR}; "
                        "install Debian's googletest package or set VELMAR_GTEST_SOURCE_DIR")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELMAR_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL SYSTEM)
if(WIN32)
    # Every Windows test program waits at its end for the threads it started
    # (GoogleTest's own among them) to be running: see the file. Compiled
    # once and linked into each program, as nothing refers to it by name.
    add_library(velmar_thread_start_guard OBJECT
                ${PROJECT_SOURCE_DIR}/tests/support/thread_start_guard.cpp)
    target_link_libraries(velmar_thread_start_guard PRIVATE gtest velmar_warnings)
    target_sources(gtest_main INTERFACE $<TARGET_OBJECTS:velmar_thread_start_guard>)
endif()
include(GoogleTest)

# How CTest judges a Windows test program: passed only on its own word, the
# summary of GoogleTest that the one test it was asked to run passed, and
# only when wine-run reported nothing wrong (a non-zero exit status, a crash,
# a Wine server gone). Under Wine the exit status alone has let a test that
# never ran pass; and with a pass expression CTest ignores the exit status, so
# wine-run's own line brings it back.
set(VELMAR_WINDOWS_TEST_VERDICT
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
    FAIL_REGULAR_EXPRESSION "wine-run: ")

# Registers a GoogleTest program's tests with CTest. Listing them runs the
# program, under Wine for Windows builds, so it is done by the build right
# after linking: a listing that fails fails the build, and a test run starts
# no Windows program before its fixtures. Each test case takes a second or
# less, under Wine too; the timeout leaves room for a machine under load, and
# TIMEOUT gives a program whose cases take longer its own.
function(velmar_discover_tests target label)
    cmake_parse_arguments(PARSE_ARGV 2 discover "" "TIMEOUT" "")
    if(NOT discover_TIMEOUT)
        set(discover_TIMEOUT 30)
    endif()
    set(properties LABELS ${label} TIMEOUT ${discover_TIMEOUT})
    if(VELMAR_WINE_HARNESS)
        list(APPEND properties FIXTURES_REQUIRED wine_server ${VELMAR_WINDOWS_TEST_VERDICT})
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_MODE POST_BUILD
        DISCOVERY_TIMEOUT 120
        PROPERTIES ${properties})
endfunction()
