# Builds the Linux consumer host from nothing but what pkg-config says about
# the unpacked bundle, as the README shows, and runs it with the bundle's
# library on LD_LIBRARY_PATH.
#   cmake -DCC=compiler -DPKG_CONFIG=... -DSOURCE=host_linux.c -DBUILD=dir
#         -DBUNDLE=Velmar-X.Y.Z -P run_pkgconfig.cmake
file(REMOVE_RECURSE "${BUILD}")
file(MAKE_DIRECTORY "${BUILD}")
set(ENV{PKG_CONFIG_PATH} "${BUNDLE}/linux-x86_64/pkgconfig")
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
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${BUNDLE}/linux-x86_64"
                        "${BUILD}/velmar_host" "${BUNDLE}/linux-x86_64"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the host built through pkg-config failed (${result})")
endif()
