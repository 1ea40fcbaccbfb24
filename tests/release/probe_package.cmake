# Configures the probe consumer against a bundle and passes only when
# find_package(Velmar) gives the expected outcome: with OUTCOME=refused, a
# refusal whose reason says EXPECTED; with OUTCOME=found, a Velmar::Velmar
# whose library path ends in EXPECTED.
#   cmake -DSOURCE=probe -DBUILD=dir -DBUNDLE=Velmar-X.Y.Z -DVERSION=X.Y
#         -DLANGUAGES=C|NONE [-DTOOLCHAIN=file] [-DWITHOUT=path;...]
#         [-DPACKAGE_DIR=folder] -DOUTCOME=refused|found -DEXPECTED=text
#         -P probe_package.cmake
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
if(OUTCOME STREQUAL "found")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "find_package(Velmar ${VERSION}) refused")
    endif()
    string(REGEX MATCH "Velmar::Velmar is ([^\n]*)" line "${output}")
    set(location "${CMAKE_MATCH_1}")
    string(LENGTH "${location}" location_length)
    string(LENGTH "${EXPECTED}" expected_length)
    if(location_length LESS expected_length)
        set(tail "")
    else()
        math(EXPR start "${location_length} - ${expected_length}")
        string(SUBSTRING "${location}" ${start} -1 tail)
    endif()
    if(NOT tail STREQUAL EXPECTED)
        message(FATAL_ERROR "Velmar::Velmar is '${location}', not the bundle's ${EXPECTED}")
    endif()
elseif(OUTCOME STREQUAL "refused")
    if(result EQUAL 0)
        message(FATAL_ERROR "find_package(Velmar ${VERSION}) was accepted")
    endif()
    string(REGEX REPLACE "[ \n]+" " " flowed "${errors}")
    string(FIND "${flowed}" "${EXPECTED}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "the refusal does not say: ${EXPECTED}")
    endif()
else()
    message(FATAL_ERROR "OUTCOME is '${OUTCOME}', not refused or found")
endif()
