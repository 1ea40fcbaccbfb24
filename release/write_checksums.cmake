# Writes SHA256SUMS beside the bundle, in the form `sha256sum --check` reads.
#   cmake -DZIP=path/to/Velmar-X.Y.Z.zip -P write_checksums.cmake
if(NOT EXISTS "${ZIP}")
    message(FATAL_ERROR "${ZIP} was not made")
endif()
file(SHA256 "${ZIP}" hash)
get_filename_component(directory "${ZIP}" DIRECTORY)
get_filename_component(name "${ZIP}" NAME)
file(WRITE "${directory}/SHA256SUMS" "${hash}  ${name}\n")
message(STATUS "${hash}  ${name}")
