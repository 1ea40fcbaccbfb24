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
