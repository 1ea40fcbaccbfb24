# The Python 3 interpreter that reads PE files with pefile (VELMAR_PE_PYTHON),
# for the checks of built and shipped DLLs.
include(${CMAKE_CURRENT_LIST_DIR}/PythonWithModules.cmake)
velmar_find_python(VELMAR_PE_PYTHON "import pefile" python3-pefile)
message(STATUS "DLL table check runs with ${VELMAR_PE_PYTHON}")
