# Runs the table checker on a DLL with broken tables and passes only when the
# checker rejects it and names each expected problem.
#   cmake -DPYTHON=... -DCHECKER=... -DARGS=arg|arg|... -DDLL=... -DEXPECTED=problem|... -P this
string(REPLACE "|" ";" checker_args "${ARGS}")
execute_process(COMMAND ${PYTHON} ${CHECKER} ${checker_args} ${DLL}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message("${output}${errors}")
if(result EQUAL 0)
    message(FATAL_ERROR "the checker accepted ${DLL}, whose tables are broken")
endif()
string(REPLACE "|" ";" expected_problems "${EXPECTED}")
foreach(problem IN LISTS expected_problems)
    string(FIND "${output}" "${problem}" position)
    if(position EQUAL -1)
        list(APPEND unreported "${problem}")
    endif()
endforeach()
if(unreported)
    list(JOIN unreported "\n  " unreported_text)
    message(FATAL_ERROR "the checker did not report:\n  ${unreported_text}")
endif()
