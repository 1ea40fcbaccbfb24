# Claims Linux on 32-bit Arm while compiling with a 32-bit compiler at hand
# (the 32-bit mingw-w64 one, whose objects CMake inspects but never links):
# the package's config sees only the platform's names and the 4-byte
# pointers, and Velmar has no library for that one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
