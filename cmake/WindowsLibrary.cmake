# The x86 and x64 DLLs are compiled by mingw-w64's gcc and linked by lld, in
# its MinGW mode, driven by clang: GNU ld cannot mark a DLL compatible with
# hardware-enforced stack protection (CET), which a host running that
# protection in strict mode requires of every module it loads. lld also
# writes the import library in the short format, which MSVC-style linkers
# accept under /SAFESEH. The Arm64 DLL is compiled by clang and linked by lld
# already (cmake/aarch64-w64-mingw32.cmake); CET is x86's.
if(NOT VELMAR_WINDOWS_ARM64)
    find_program(VELMAR_LINK_CLANG clang-16 REQUIRED)
    find_program(VELMAR_LLD ld.lld-16 REQUIRED)
    # clang looks for no gcc installation, so libgcc is named by its path.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                    OUTPUT_VARIABLE VELMAR_COMPILER_HELPERS OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endif()

# The base GNU ld derived from the DLL's name, which lld does not derive: at
# lld's default, which most DLLs lld links share, the loader would have to
# move the DLL out of another's way.
if(VELMAR_WINDOWS_X86)
    set(VELMAR_IMAGE_BASE 0x62300000)
elseif(VELMAR_WINDOWS_X64)
    set(VELMAR_IMAGE_BASE 0x240e30000)
endif()

# Makes lld link the shared libraries of the calling directory. clang warns
# of gcc's runtime options, which have no effect under -nostdlib.
macro(velmar_link_shared_libraries_with_lld)
    if(NOT VELMAR_WINDOWS_ARM64)
        string(JOIN " " velmar_lld_driver ${VELMAR_LINK_CLANG} --target=${VELMAR_MINGW_TRIPLE}
                    --ld-path=${VELMAR_LLD} -Wno-unused-command-line-argument)
        string(REPLACE "<CMAKE_CXX_COMPILER>" "${velmar_lld_driver}"
               CMAKE_CXX_CREATE_SHARED_LIBRARY "${CMAKE_CXX_CREATE_SHARED_LIBRARY}")
    endif()
endmacro()

# Builds Velmar.dll under the target name given, from the portable core, a
# build of the Windows thread layer (see platform/win/CMakeLists.txt), the
# entry point and exports of exports/, and a version resource.
function(velmar_add_windows_library target thread_layer)
    set(exports_dir ${PROJECT_SOURCE_DIR}/exports)
    add_library(${target} SHARED ${exports_dir}/dll_main.cpp ${exports_dir}/Velmar.def)
    target_link_libraries(${target} PRIVATE velmar_core ${thread_layer})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti
                                             ${VELMAR_LIBRARY_COMPILE_OPTIONS})
    # On x86 and x64, a stack check on every function with a buffer or an
    # address-taken local on its stack (the thread layer's thread context is
    # one), against the guard of stack_guard.cpp. Other programs built of the
    # same objects, the tests, take libssp's guard and failure routine.
    if(NOT VELMAR_WINDOWS_ARM64)
        target_sources(${target} PRIVATE ${exports_dir}/stack_guard.cpp)
        foreach(objects IN ITEMS velmar_core ${thread_layer} ${target})
            target_compile_options(${objects} PRIVATE -fstack-protector-strong)
        endforeach()
        target_link_options(velmar_core INTERFACE -fstack-protector-strong)
        target_link_options(${thread_layer} INTERFACE -fstack-protector-strong)
    endif()

    # The entry point's symbol: 32-bit x86 decorates stdcall names, x64 does not.
    if(VELMAR_WINDOWS_X86)
        set(entry_symbol _velmar_dll_entry@12)
    else()
        set(entry_symbol velmar_dll_entry)
    endif()
    # No C runtime: kernel32 for the thread functions, libgcc (compiler-rt's
    # builtins on Arm64) for any helper the compiler may emit, and our own
    # entry point (see dll_main.cpp).
    target_link_options(${target} PRIVATE -nostdlib -Wl,--entry,${entry_symbol}
                                          -Wl,--no-insert-timestamp)
    target_link_libraries(${target} PRIVATE kernel32 ${VELMAR_COMPILER_HELPERS})
    velmar_link_shared_libraries_with_lld()
    set(CMAKE_CXX_CREATE_SHARED_LIBRARY "${CMAKE_CXX_CREATE_SHARED_LIBRARY}" PARENT_SCOPE)
    # CET-compatible on x86 and x64: the code keeps to calls and returns,
    # with no stack switch and no return address rewritten. On x86 also
    # NO_SEH, which is true since nothing in the DLL registers a handler;
    # x64's exceptions are table-based, and lld ignores the flag there.
    if(NOT VELMAR_WINDOWS_ARM64)
        target_link_options(${target} PRIVATE -Wl,--Xlink=-cetcompat
                                              -Wl,--image-base=${VELMAR_IMAGE_BASE})
    endif()
    if(VELMAR_WINDOWS_X86)
        target_link_options(${target} PRIVATE -Wl,--no-seh)
    endif()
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
