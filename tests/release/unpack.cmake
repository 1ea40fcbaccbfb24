# Unpacks the bundle into an empty folder, as a user does: with unzip, so that
# the soname link comes out as a link.
#   cmake -DUNZIP=... -DZIP=... -DDESTINATION=... -P unpack.cmake
file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")
execute_process(COMMAND "${UNZIP}" -q "${ZIP}" -d "${DESTINATION}" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB top "${DESTINATION}/*")
message(STATUS "${ZIP} unpacked into ${DESTINATION}: ${top}")
