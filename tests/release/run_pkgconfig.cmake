# Builds the Linux consumer host from nothing but what pkg-config says about
# one velmar.pc, as docs/release.md shows, and runs it with the library's
# folder on LD_LIBRARY_PATH.
#   cmake -DCC=compiler -DPKG_CONFIG=... -DSOURCE=host_linux.c -DBUILD=dir
#         -DPC_DIR=folder-of-velmar.pc -DLIBRARY_DIR=folder-of-libvelmar
#         [-DSYSROOT=root] [-DRUNNER=program;arguments] -P run_pkgconfig.cmake
# PC_DIR is pkg-config's only search folder. SYSROOT is for a velmar.pc that
# names its install's absolute paths, unpacked under another root. RUNNER
# runs a host of another architecture (qemu-user), which passes
# LD_LIBRARY_PATH on to the host's own loader.
file(REMOVE_RECURSE "${BUILD}")
file(MAKE_DIRECTORY "${BUILD}")
set(ENV{PKG_CONFIG_LIBDIR} "${PC_DIR}")
unset(ENV{PKG_CONFIG_PATH})
if(SYSROOT)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SYSROOT}")
endif()
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs velmar
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PKG_CONFIG}" --modversion velmar
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "pkg-config: velmar ${version}: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND "${CC}" -std=c11 -Wall -Wextra -Werror
                        "-DVELMAR_EXPECTED_VERSION=\"${version}\"" "${SOURCE}" ${flags} -pthread
                        -o "${BUILD}/velmar_host"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${LIBRARY_DIR}"
                        ${RUNNER} "${BUILD}/velmar_host" "${LIBRARY_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the host built through pkg-config failed (${result})")
endif()
