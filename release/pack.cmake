# Makes the release in OUTPUT from build trees that are already built:
#   Velmar-<version>.zip, by CPack from the trees its CPACK_CONFIG names;
#   libvelmar1_* and libvelmar-dev_*.deb for each Debian architecture of
#   DEB_ARCHITECTURES, by dpkg-buildpackage from the Linux tree of the same
#   place in DEBIAN_TREES; and SHA256SUMS naming them all.
#   cmake -DCPACK=cpack -DCPACK_CONFIG=CPackConfig.cmake
#         -DSTRIP_NONDETERMINISM=strip-nondeterminism
#         -DDPKG_BUILDPACKAGE=dpkg-buildpackage -DDEB_ARCHITECTURES=amd64
#         -DDEBIAN_TREES=build/linux -DSOURCE=dir -DOUTPUT=dir
#         -DNAME=Velmar-X.Y.Z -P pack.cmake
#
# Every time stamp is SOURCE_DATE_EPOCH; unset, it is the time of the commit
# checked out in SOURCE, so that anyone who builds that commit gets the same
# bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
        message(FATAL_ERROR "${SOURCE} is no git checkout: set SOURCE_DATE_EPOCH to the time "
                            "of the commit it holds (git log -1 --format=%ct).")
    endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH '${epoch}' is not a number of seconds")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

set(zip "${OUTPUT}/${NAME}.zip")
file(GLOB old_packages "${OUTPUT}/*.deb")
file(REMOVE "${zip}" "${OUTPUT}/SHA256SUMS" ${old_packages})

execute_process(COMMAND "${CPACK}" --config "${CPACK_CONFIG}" OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${STRIP_NONDETERMINISM}" --type zip --timestamp "${epoch}" "${zip}"
                COMMAND_ERROR_IS_FATAL ANY)
set(released "${zip}")

# dpkg-buildpackage builds in a source folder holding release/debian as its
# debian/, and leaves the packages beside that folder.
foreach(dpkg_arch tree IN ZIP_LISTS DEB_ARCHITECTURES DEBIAN_TREES)
    set(work "${OUTPUT}/debian-${dpkg_arch}")
    file(REMOVE_RECURSE "${work}")
    file(COPY "${CMAKE_CURRENT_LIST_DIR}/debian/" DESTINATION "${work}/source/debian"
         PATTERN "*.in" EXCLUDE)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "VELMAR_LINUX_TREE=${tree}"
                            "${DPKG_BUILDPACKAGE}" --build=binary --no-sign
                            --host-arch=${dpkg_arch}
                    WORKING_DIRECTORY "${work}/source"
                    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-buildpackage for ${dpkg_arch} failed:\n${log}")
    endif()
    file(GLOB packages "${work}/*.deb")
    foreach(package IN LISTS packages)
        get_filename_component(name "${package}" NAME)
        file(RENAME "${package}" "${OUTPUT}/${name}")
        list(APPEND released "${OUTPUT}/${name}")
    endforeach()
endforeach()

# SHA256SUMS, in the form `sha256sum --check` reads.
set(sums "")
foreach(file IN LISTS released)
    file(SHA256 "${file}" hash)
    get_filename_component(name "${file}" NAME)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}/SHA256SUMS" "${sums}")
message(STATUS "SOURCE_DATE_EPOCH=${epoch}\n${sums}")
