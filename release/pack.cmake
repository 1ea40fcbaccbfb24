# Makes the release in OUTPUT from build trees that are already built:
#   Velmar-<version>.zip (by CPack, from the trees its CPACK_CONFIG names),
#   libvelmar1_* and libvelmar-dev_*.deb per Linux architecture of
#   DEBIAN_ARCHITECTURES (DEB_ARCHITECTURES gives Debian's names of the
#   same), and SHA256SUMS naming them all.
#   cmake -DCPACK=cpack -DCPACK_CONFIG=CPackConfig.cmake
#         -DSTRIP_NONDETERMINISM=strip-nondeterminism
#         -DDEBIAN_ARCHITECTURES=x86_64 -DDEB_ARCHITECTURES=amd64
#         -DSOURCE=dir -DOUTPUT=dir -DNAME=Velmar-X.Y.Z -DVERSION=X.Y.Z
#         -DDEB_VERSION=X.Y.Z -DPYTHON=python3 -DDPKG_DEB=dpkg-deb -P pack.cmake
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

set(stage "${OUTPUT}/stage")
set(zip "${OUTPUT}/${NAME}.zip")
file(REMOVE_RECURSE "${stage}")
file(GLOB old_packages "${OUTPUT}/*.deb")
file(REMOVE "${zip}" "${OUTPUT}/SHA256SUMS" ${old_packages})

execute_process(COMMAND "${CPACK}" --config "${CPACK_CONFIG}" OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${STRIP_NONDETERMINISM}" --type zip --timestamp "${epoch}" "${zip}"
                COMMAND_ERROR_IS_FATAL ANY)
set(released "${zip}")
# The folder CPack packed the zip from, which it leaves in place.
set(bundle "${OUTPUT}/_CPack_Packages/Linux/ZIP/${NAME}")

foreach(arch dpkg_arch IN ZIP_LISTS DEBIAN_ARCHITECTURES DEB_ARCHITECTURES)
    execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/debian/build_packages.py"
                            --bundle "${bundle}" --linux-folder "linux-${arch}"
                            --architecture "${dpkg_arch}" --version "${DEB_VERSION}"
                            --templates "${CMAKE_CURRENT_LIST_DIR}/debian"
                            --work "${stage}/debian-${dpkg_arch}" --output "${OUTPUT}"
                            --dpkg-deb "${DPKG_DEB}"
                    OUTPUT_VARIABLE packages OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" packages "${packages}")
    list(APPEND released ${packages})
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
