# Wine as the emulator of every Windows program that CTest or a build step runs,
# through wine-run (see wine-run.sh.in): a prefix of this build tree's own and
# one Wine server that wine-run starts and ends itself.
find_program(VELMAR_WINE NAMES wine REQUIRED)
find_program(VELMAR_WINEBOOT NAMES wineboot REQUIRED)
find_program(VELMAR_WINESERVER NAMES wineserver REQUIRED)
set(VELMAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# A 64-bit prefix for 64-bit programs: a 32-bit one cannot run them.
if(NOT VELMAR_WINEARCH)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(VELMAR_WINEARCH win64)
    else()
        set(VELMAR_WINEARCH win32)
    endif()
endif()
# wine-run's locks, the server it started and the log of a test run.
set(VELMAR_WINE_STATE_DIR ${CMAKE_BINARY_DIR}/wine-run-state)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Creating a prefix takes Wine several seconds: done once by the build, not by
# whichever program happens to run first.
add_custom_command(OUTPUT ${VELMAR_WINEPREFIX}/.wine-run-complete
                   COMMAND ${CMAKE_BINARY_DIR}/wine-run --prepare
                   COMMENT "Creating the Wine prefix of this build tree")
add_custom_target(wine_prefix ALL DEPENDS ${VELMAR_WINEPREFIX}/.wine-run-complete)

# A test run's Wine server: noted before the first Windows test (the tests
# that run Windows programs require this fixture), checked to be the only one
# the run's programs met, and ended after the last.
function(velmar_add_wine_server_fixture)
    set(wine_run ${CMAKE_BINARY_DIR}/wine-run)
    add_test(NAME wine_server_start COMMAND ${wine_run} --run-start)
    add_test(NAME wine_server_one_per_run COMMAND ${wine_run} --run-check)
    add_test(NAME wine_server_stop COMMAND ${wine_run} --run-end)
    set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server LABELS harness)
    set_tests_properties(wine_server_one_per_run PROPERTIES FIXTURES_CLEANUP wine_server
                                                            LABELS harness)
    # After the harness's test that ends the server on purpose, if present.
    set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server
                                                     DEPENDS "wine_server_one_per_run;harness_server_loss_is_reported"
                                                     LABELS harness)
endfunction()
