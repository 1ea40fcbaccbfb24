# Finds a Python 3 interpreter that can import the given modules and caches it
# in VAR. The system interpreter is tried first: the one first on PATH may be
# a private one that lacks Debian's modules.
#
#   velmar_find_python(VAR "import pefile" "python3-pefile")
function(velmar_find_python var import_statement debian_package)
    set(${var} "" CACHE FILEPATH "Python 3 interpreter that can run '${import_statement}'")
    find_program(velmar_system_python python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CACHE)
    find_program(velmar_path_python python3 NO_CACHE)
    set(candidates ${${var}})
    if(NOT candidates)
        set(candidates ${velmar_system_python} ${velmar_path_python})
    endif()
    foreach(candidate IN LISTS candidates)
        execute_process(COMMAND ${candidate} -c "${import_statement}"
                        RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
        if(import_result EQUAL 0)
            set(${var} ${candidate} CACHE FILEPATH
                "Python 3 interpreter that can run '${import_statement}'" FORCE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "No Python 3 interpreter that can run '${import_statement}' was found "
                        "(tried '${candidates}'). Install Debian's ${debian_package}, or set "
                        "${var} to an interpreter that has it.")
endfunction()
