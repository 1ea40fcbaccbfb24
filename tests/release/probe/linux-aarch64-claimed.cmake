# Claims Linux on 64-bit Arm while compiling with the native compiler: all the
# package's config sees is the platform, one that Velmar has no build for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER cc)
