# Builds libvelmar.so under the target name given, from the portable core and
# a build of the Linux thread layer (see platform/linux/CMakeLists.txt).
function(velmar_add_linux_library target thread_layer)
    add_library(${target} SHARED)
    target_link_libraries(${target} PRIVATE velmar_core ${thread_layer})
    set(version_script ${PROJECT_SOURCE_DIR}/exports/libvelmar.map)
    # Only the five names are visible; the library stays mapped once loaded,
    # because a parked thread is executing its code; and it needs nothing
    # beyond glibc, not even libstdc++ or libgcc_s.
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${version_script}
        -Wl,-z,nodelete -Wl,-z,defs -Wl,-z,now -Wl,-z,relro -Wl,-z,noexecstack
        -Wl,--as-needed -static-libgcc)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME velmar
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        LINK_DEPENDS ${version_script})
endfunction()
