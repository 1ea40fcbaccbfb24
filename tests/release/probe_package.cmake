# Configures the probe consumer against a bundle and passes only when
# find_package(Velmar) refuses with the expected reason.
#   cmake -DSOURCE=probe -DBUILD=dir -DBUNDLE=Velmar-X.Y.Z -DVERSION=X.Y
#         -DLANGUAGES=C|NONE [-DTOOLCHAIN=file] [-DWITHOUT=path;...]
#         [-DPACKAGE_DIR=folder] -DEXPECTED=text -P expect_refusal.cmake
# WITHOUT hands the probe a copy of the bundle without those files.
# PACKAGE_DIR names the package's folder when it is not BUNDLE/cmake (as in
# an unpacked Debian package); BUNDLE is then the prefix it lies under.
file(REMOVE_RECURSE "${BUILD}")
if(WITHOUT)
    file(COPY "${BUNDLE}/" DESTINATION "${BUILD}/bundle")
    set(BUNDLE "${BUILD}/bundle")
    foreach(path IN LISTS WITHOUT)
        file(REMOVE "${BUNDLE}/${path}")
    endforeach()
endif()
set(options)
if(TOOLCHAIN)
    list(APPEND options "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
if(PACKAGE_DIR)
    list(APPEND options "-DVelmar_DIR=${PACKAGE_DIR}")
elseif(TOOLCHAIN)
    # A cross toolchain may re-root CMAKE_PREFIX_PATH into its sysroot.
    list(APPEND options "-DVelmar_DIR=${BUNDLE}/cmake")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}/tree" -G Ninja
                        "-DCMAKE_PREFIX_PATH=${BUNDLE}" "-DPROBE_VERSION=${VERSION}"
                        "-DPROBE_LANGUAGES=${LANGUAGES}" ${options}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message("${output}${errors}")
if(result EQUAL 0)
    message(FATAL_ERROR "find_package(Velmar ${VERSION}) was accepted")
endif()
string(REGEX REPLACE "[ \n]+" " " flowed "${errors}")
string(FIND "${flowed}" "${EXPECTED}" position)
if(position EQUAL -1)
    message(FATAL_ERROR "the refusal does not say: ${EXPECTED}")
endif()
