# Builds libvelmar.so under the target name given, from the portable core and
# a build of the Linux thread layer (see platform/linux/CMakeLists.txt).
#
# Every Linux object is compiled with the control flow protection of its
# architecture: indirect branch tracking and shadow stacks on x86-64 (an
# endbr64 at each function's start), branch target identification and signed
# return addresses on aarch64 (-mbranch-protection=standard). The linker marks
# the library with a feature only when every object linked in carries it, so
# the library is linked without the C start files, which lack the marks; on
# aarch64 the atomics are compiled inline, since libgcc's out-of-line helpers
# lack them too. x86-64 adds a stack protector, glibc's guard and failure
# routine.
#
# Zero-initialised data goes into .data, which the file holds, not .bss: the
# loader maps memory beyond the file's data with an anonymous mapping of its
# own, which took about a fifth of the cost of loading a library as small as
# this one. The thread table's few kilobytes of zeros cost the file as much.
target_compile_options(velmar_options INTERFACE -fno-zero-initialized-in-bss)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    target_compile_options(velmar_options INTERFACE -fcf-protection=full -fstack-protector-strong)
    set(velmar_control_flow_link_options -Wl,-z,cet-report=error)
else()
    target_compile_options(velmar_options INTERFACE -mbranch-protection=standard
                                                    -mno-outline-atomics)
    set(velmar_control_flow_link_options)
endif()

function(velmar_add_linux_library target thread_layer)
    add_library(${target} SHARED)
    target_link_libraries(${target} PRIVATE velmar_core ${thread_layer})
    set(version_script ${PROJECT_SOURCE_DIR}/exports/libvelmar.map)
    # Only the five names are visible; the library stays mapped once loaded,
    # because a parked thread is executing its code; and it needs nothing
    # beyond glibc, not even libstdc++ or libgcc_s. Without the start files
    # (crti.o, crtbeginS.o and the rest) there is no _init or _fini, which the
    # loader would call through a pointer at no landing pad; the constructors
    # run from .init_array as before. cet-report=error fails the x86-64 link
    # on any object that lacks a mark.
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${version_script}
        -Wl,-z,nodelete -Wl,-z,defs -Wl,-z,now -Wl,-z,relro -Wl,-z,noexecstack
        -Wl,--as-needed -static-libgcc -nostartfiles ${velmar_control_flow_link_options})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME velmar
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        LINK_DEPENDS ${version_script})
endfunction()
