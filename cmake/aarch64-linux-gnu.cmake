# Cross-compiles libvelmar.so for 64-bit Arm Linux with Debian's cross
# compiler, and runs the programs CTest and the build start under qemu-user,
# which finds the target's dynamic loader and glibc in Debian's cross tree.
# qemu emulates its most capable processor, named rather than left to its
# default, so that glibc maps a library marked BTI with branch targets
# enforced and pointer authentication runs: a false mark fails the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELMAR_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${VELMAR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMAR_CROSS_TRIPLE}-g++)
set(CMAKE_OBJDUMP ${VELMAR_CROSS_TRIPLE}-objdump)
set(CMAKE_STRIP ${VELMAR_CROSS_TRIPLE}-strip)

set(VELMAR_CROSS_SYSROOT /usr/${VELMAR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VELMAR_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELMAR_QEMU_AARCH64 NAMES qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMAR_QEMU_AARCH64} -cpu max -L ${VELMAR_CROSS_SYSROOT})
