# Cross-compiles for 64-bit Arm Windows with clang and lld 16, over the
# aarch64-w64-mingw32 runtimes that scripts/install-windows-arm64.sh builds
# (Debian packages none), and runs the programs CTest and the build start
# under Debian's arm64 Wine in qemu-user, unpacked beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(VELMAR_MINGW_TRIPLE aarch64-w64-mingw32)

set(VELMAR_WINDOWS_ARM64_CACHE /var/cache/velmar-windows-arm64
    CACHE PATH "Where scripts/install-windows-arm64.sh put the sysroot and arm64 Wine")
set(VELMAR_WINDOWS_ARM64_SYSROOT ${VELMAR_WINDOWS_ARM64_CACHE}/sysroot)
if(NOT EXISTS ${VELMAR_WINDOWS_ARM64_SYSROOT}/.complete)
    message(FATAL_ERROR "No aarch64-w64-mingw32 sysroot at ${VELMAR_WINDOWS_ARM64_SYSROOT}: "
                        "run scripts/install-deps.sh")
endif()

# The drivers name the target, the sysroot, compiler-rt, libunwind, libc++
# and lld themselves, so that CMake's own checks see the same compiler.
set(CMAKE_C_COMPILER ${VELMAR_WINDOWS_ARM64_SYSROOT}/bin/${VELMAR_MINGW_TRIPLE}-clang)
set(CMAKE_CXX_COMPILER ${VELMAR_WINDOWS_ARM64_SYSROOT}/bin/${VELMAR_MINGW_TRIPLE}-clang++)
set(CMAKE_RC_COMPILER llvm-windres-16)
set(CMAKE_RC_FLAGS_INIT "--target=${VELMAR_MINGW_TRIPLE} -I${VELMAR_WINDOWS_ARM64_SYSROOT}/include")
set(CMAKE_AR /usr/bin/llvm-ar-16)
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-16)
set(CMAKE_OBJDUMP /usr/bin/llvm-objdump-16)
set(CMAKE_STRIP /usr/bin/llvm-strip-16)

set(CMAKE_FIND_ROOT_PATH ${VELMAR_WINDOWS_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The arm64 Wine for cmake/Wine.cmake, and the prefix made once at install
# time that each build tree copies: creating one under qemu takes minutes.
set(VELMAR_WINE_ROOT ${VELMAR_WINDOWS_ARM64_CACHE}/wine-root/usr/lib/wine)
set(VELMAR_WINE ${VELMAR_WINE_ROOT}/wine CACHE FILEPATH "")
set(VELMAR_WINEBOOT ${VELMAR_WINE_ROOT}/wineboot CACHE FILEPATH "")
set(VELMAR_WINESERVER ${VELMAR_WINE_ROOT}/wineserver CACHE FILEPATH "")
set(VELMAR_WINE_PREFIX_TEMPLATE ${VELMAR_WINDOWS_ARM64_CACHE}/prefix)

# What the DLL links for any helper the compiler emits, in place of libgcc.
set(VELMAR_COMPILER_HELPERS
    ${VELMAR_WINDOWS_ARM64_SYSROOT}/lib/clang/16/lib/windows/libclang_rt.builtins-aarch64.a)

# The library's objects take their few standard headers (atomic, bit, cstdint:
# templates and constants only, for it links no C++ runtime) from the same
# libstdc++ as the x86 DLLs: libc++ 16 has no std::atomic_ref yet. Everything
# else, the tests among it, builds against the sysroot's libc++.
set(velmar_libstdcxx /usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++)
# Its posix thread model's headers include winpthreads' pthread.h, found
# after the sysroot's own headers; nothing of it is called.
set(VELMAR_LIBRARY_COMPILE_OPTIONS -nostdinc++ -isystem${velmar_libstdcxx}
    -isystem${velmar_libstdcxx}/x86_64-w64-mingw32 -idirafter/usr/x86_64-w64-mingw32/include)
