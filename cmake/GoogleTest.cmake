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
include(GoogleTest)

# Registers a GoogleTest program's tests with CTest. Listing them runs the
# program, under Wine for Windows builds, so it happens when the tests run and
# is given time for a loaded machine.
function(velmar_discover_tests target label)
    set(properties LABELS ${label} TIMEOUT 300)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        list(APPEND properties FIXTURES_REQUIRED wine_server)
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES ${properties})
endfunction()
