# Builds Velmar.dll under the target name given, from the portable core, a
# build of the Windows thread layer (see platform/win/CMakeLists.txt), the
# entry point and exports of exports/, and a version resource.
function(velmar_add_windows_library target thread_layer)
    set(exports_dir ${PROJECT_SOURCE_DIR}/exports)
    add_library(${target} SHARED ${exports_dir}/dll_main.cpp ${exports_dir}/Velmar.def)
    target_link_libraries(${target} PRIVATE velmar_core ${thread_layer})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti
                                             ${VELMAR_LIBRARY_COMPILE_OPTIONS})

    # The entry point's symbol: 32-bit x86 decorates stdcall names, x64 does not.
    if(VELMAR_WINDOWS_X86)
        set(entry_symbol _velmar_dll_entry@12)
    else()
        set(entry_symbol velmar_dll_entry)
    endif()
    # No C runtime: kernel32 for the thread functions, libgcc (compiler-rt's
    # builtins with clang) for any helper the compiler may emit, and our own
    # entry point (see dll_main.cpp).
    if(NOT VELMAR_COMPILER_HELPERS)
        set(VELMAR_COMPILER_HELPERS gcc)
    endif()
    target_link_options(${target} PRIVATE -nostdlib -Wl,--entry,${entry_symbol}
                                          -Wl,--no-insert-timestamp)
    target_link_libraries(${target} PRIVATE kernel32 ${VELMAR_COMPILER_HELPERS})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME Velmar
        IMPORT_PREFIX ""
        IMPORT_SUFFIX ".lib")

    # A version resource made from the project's version, so that Windows can
    # tell a user which Velmar.dll it is.
    if(VELMAR_WINDOWS_ARM64)
        set(VELMAR_FILE_DESCRIPTION "Velmar thread pair control for 64-bit Arm Windows")
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(VELMAR_FILE_DESCRIPTION "Velmar thread pair control for 64-bit Windows")
    else()
        set(VELMAR_FILE_DESCRIPTION "Velmar thread pair control for 32-bit Windows")
    endif()
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/velmar_version.rc)
    configure_file(${exports_dir}/velmar_version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
endfunction()
