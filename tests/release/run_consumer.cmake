# Configures and builds the consumer host against an installed or unpacked
# Velmar, then runs it. Passes only when each step succeeds and the host
# itself reports success.
#   cmake -DSOURCE=consumer -DBUILD=dir -DPREFIX=folder [-DTOOLCHAIN=file]
#         [-DRUNNER=program;arguments] [-DHOST_ARGS=a;b] -P run_consumer.cmake
#
# PREFIX is the unpacked bundle, or the usr folder of an unpacked Debian
# package. A native consumer finds it on CMAKE_PREFIX_PATH. A cross toolchain
# that keeps find_package inside its sysroot re-roots that path, so a cross
# consumer names the bundle's package folder in Velmar_DIR instead. RUNNER
# runs a host built for another platform (Wine, qemu-user, with its
# arguments); a Linux host finds libvelmar.so.1 through its run path.
file(REMOVE_RECURSE "${BUILD}")
if(TOOLCHAIN)
    set(locate "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DVelmar_DIR=${PREFIX}/cmake")
else()
    set(locate "-DCMAKE_PREFIX_PATH=${PREFIX}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G Ninja ${locate}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB host "${BUILD}/velmar_host" "${BUILD}/velmar_host.exe")
execute_process(COMMAND ${RUNNER} ${host} ${HOST_ARGS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the consumer host failed (${result})")
endif()
