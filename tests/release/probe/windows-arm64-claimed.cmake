# Claims Windows on 64-bit Arm while compiling with the x64 mingw-w64
# compiler, for want of an Arm one: the package's config sees only the
# platform's names and the pointer size, and Velmar has no DLL for that one.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/x86_64-w64-mingw32.cmake)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
