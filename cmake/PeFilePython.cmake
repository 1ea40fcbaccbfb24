# The Python 3 interpreter that reads PE files with pefile (VELMAR_PE_PYTHON),
# for the checks of built and shipped DLLs.
# The system interpreter first: the one first on PATH may lack pefile.
set(VELMAR_PE_PYTHON "" CACHE FILEPATH "Python 3 interpreter that can import pefile")
if(NOT VELMAR_PE_PYTHON)
    find_program(velmar_system_python python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CACHE)
    find_program(velmar_path_python python3 NO_CACHE)
    foreach(candidate IN ITEMS ${velmar_system_python} ${velmar_path_python})
        execute_process(COMMAND ${candidate} -c "import pefile"
                        RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
        if(import_result EQUAL 0)
            set(VELMAR_PE_PYTHON ${candidate} CACHE FILEPATH
                "Python 3 interpreter that can import pefile" FORCE)
            break()
        endif()
    endforeach()
endif()
if(NOT VELMAR_PE_PYTHON)
    message(FATAL_ERROR "No Python 3 interpreter that can import pefile was found (tried "
                        "'${velmar_system_python}' and '${velmar_path_python}'). Install "
                        "Debian's python3-pefile, or set VELMAR_PE_PYTHON to an interpreter "
                        "that has the pefile module.")
endif()
execute_process(COMMAND ${VELMAR_PE_PYTHON} -c "import pefile"
                RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
if(NOT import_result EQUAL 0)
    message(FATAL_ERROR "VELMAR_PE_PYTHON (${VELMAR_PE_PYTHON}) cannot import pefile.")
endif()
message(STATUS "DLL table check runs with ${VELMAR_PE_PYTHON}")
