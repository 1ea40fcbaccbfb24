# Wine as the emulator of every Windows program that CTest or a build step runs.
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Creating a prefix takes Wine several seconds: done once by the build, not by
# whichever test happens to run first.
add_custom_command(OUTPUT ${VELMAR_WINEPREFIX}/system.reg
                   COMMAND ${CMAKE_BINARY_DIR}/wine-run --prepare
                   COMMENT "Creating the Wine prefix of this build tree")
add_custom_target(wine_prefix ALL DEPENDS ${VELMAR_WINEPREFIX}/system.reg)

# The Wine server and its services, brought up before the first Windows test
# (tests that run Windows programs require this fixture).
function(velmar_add_wine_server_fixture)
    add_test(NAME wine_server_start COMMAND ${CMAKE_BINARY_DIR}/wine-run --server-start)
    set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
endfunction()
