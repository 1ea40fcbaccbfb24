# Unpacks the bundle into an empty folder with one of the tools users unpack
# zips with. The bundle holds plain files only, so each must give the same.
#   cmake -DTOOL=zipfile|bsdtar|7zip|unzip -DPROGRAM=... -DZIP=... -DDESTINATION=...
#         -P unpack.cmake
# zipfile is Python's module (PROGRAM the interpreter), as Windows Explorer
# and many archive tools treat a link: they write no link.
file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")
if(TOOL STREQUAL "zipfile")
    set(command "${PROGRAM}" -m zipfile -e "${ZIP}" "${DESTINATION}")
elseif(TOOL STREQUAL "bsdtar")
    set(command "${PROGRAM}" -x -f "${ZIP}" -C "${DESTINATION}")
elseif(TOOL STREQUAL "7zip")
    set(command "${PROGRAM}" x -bd -y "-o${DESTINATION}" "${ZIP}")
elseif(TOOL STREQUAL "unzip")
    set(command "${PROGRAM}" -q "${ZIP}" -d "${DESTINATION}")
else()
    message(FATAL_ERROR "unknown unpacking tool '${TOOL}'")
endif()
execute_process(COMMAND ${command} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB top "${DESTINATION}/*")
message(STATUS "${ZIP} unpacked by ${TOOL} into ${DESTINATION}: ${top}")
