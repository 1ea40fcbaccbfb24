# Builds msvc_host.c as a Visual C++ project would, with clang-cl and
# lld-link, against an import library of Velmar.dll, and runs it beside
# the DLL. With REFUSAL, the link must fail instead, saying so.
#   cmake -DCLANG=clang -DLLD_LINK=lld-link -DDLLTOOL=llvm-dlltool -DMACHINE=x86|x64
#         -DSOURCE_DIR=dir -DINCLUDE_DIR=dir -DWORK=dir -DIMPORT_LIBRARY=lib -DDLL=dll
#         [-DRUNNER=wine-run] [-DREFUSAL=text] -P run_msvc_host.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(MACHINE STREQUAL "x86")
    set(target i686-pc-windows-msvc)
    set(dlltool_machine i386)
    # What MSVC's linker does by default for x86, asked for outright: every
    # input must declare itself safe for SEH.
    set(seh /safeseh)
else()
    set(target x86_64-pc-windows-msvc)
    set(dlltool_machine i386:x86-64)
    set(seh "")
endif()

# kernel32's import library, as the Windows SDK would give it: x64 names
# carry no decoration.
file(READ "${SOURCE_DIR}/kernel32.def" definitions)
if(NOT MACHINE STREQUAL "x86")
    string(REGEX REPLACE "@[0-9]+" "" definitions "${definitions}")
endif()
file(WRITE "${WORK}/kernel32.def" "${definitions}")
execute_process(COMMAND "${DLLTOOL}" -m ${dlltool_machine} -k -d "${WORK}/kernel32.def"
                        -l "${WORK}/kernel32.lib"
                COMMAND_ERROR_IS_FATAL ANY)

# No C runtime: no buffer security checks (they need its cookie) and no
# default library names in the object. An absolute path would read as an
# option to both tools: the source comes after "--", and the linker's
# inputs are named relative to the work folder, where the import library
# is copied as a project keeps its own.
execute_process(COMMAND "${CLANG}" --driver-mode=cl --target=${target} /nologo /c /O2 /GS- /Zl
                        /W4 /WX "/I${INCLUDE_DIR}" "/Fo${WORK}/msvc_host.obj"
                        -- "${SOURCE_DIR}/msvc_host.c"
                COMMAND_ERROR_IS_FATAL ANY)
file(COPY "${IMPORT_LIBRARY}" DESTINATION "${WORK}/lib")
get_filename_component(library_name "${IMPORT_LIBRARY}" NAME)
execute_process(COMMAND "${LLD_LINK}" /nologo ${seh} /subsystem:console /entry:mainCRTStartup
                        /nodefaultlib msvc_host.obj lib/${library_name} kernel32.lib
                        /out:msvc_host.exe
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE linked OUTPUT_VARIABLE link_output ERROR_VARIABLE link_output)
message("${link_output}")
if(REFUSAL)
    string(FIND "${link_output}" "${REFUSAL}" position)
    if(linked EQUAL 0 OR position EQUAL -1)
        message(FATAL_ERROR "lld-link did not refuse ${IMPORT_LIBRARY} with '${REFUSAL}'")
    endif()
    message("msvc host: refused as expected")
    return()
endif()
if(NOT linked EQUAL 0)
    message(FATAL_ERROR "lld-link could not link against ${IMPORT_LIBRARY}")
endif()

file(COPY "${DLL}" DESTINATION "${WORK}")
execute_process(COMMAND ${RUNNER} "${WORK}/msvc_host.exe" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the host failed (${result})")
endif()
