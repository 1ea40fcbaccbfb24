# What one build tree installs, laid out as the release bundle. A tree installs
# its own binary in the folder named for its platform, and the files that all
# platforms share beside it; so one tree installs a bundle for its platform
# alone, and the win32, win64, win-arm64 and linux trees installed into one folder make
# the whole bundle (see release/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(velmar_platform_dir "")
if(VELMAR_WINDOWS_X86)
    set(velmar_platform_dir x86)
elseif(VELMAR_WINDOWS_X64)
    set(velmar_platform_dir x64)
elseif(VELMAR_WINDOWS_ARM64)
    set(velmar_platform_dir arm64)
elseif(VELMAR_LINUX)
    # One folder per Linux architecture, named as the kernel names it.
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" velmar_linux_arch)
    if(velmar_linux_arch STREQUAL "amd64")
        set(velmar_linux_arch x86_64)
    endif()
    set(velmar_platform_dir linux-${velmar_linux_arch})
endif()

if(TARGET Velmar AND WIN32)
    # The DLL and its import library. The DLL is 0644 like every other file of
    # the bundle: Windows has no execute bit, and the zip keeps one mode.
    install(TARGETS Velmar
            RUNTIME DESTINATION ${velmar_platform_dir}
                    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            ARCHIVE DESTINATION ${velmar_platform_dir})
elseif(TARGET Velmar AND velmar_platform_dir)
    # Real files, no links, under each name a host needs: the soname, which
    # programs load, and libvelmar.so, which -lvelmar links. A zip's links
    # come out of many tools as text files naming their target.
    foreach(velmar_name IN ITEMS libvelmar.so.${PROJECT_VERSION_MAJOR} libvelmar.so)
        install(FILES $<TARGET_FILE:Velmar> DESTINATION ${velmar_platform_dir}
                RENAME ${velmar_name})
        # install(FILES) is never stripped by --strip, so strip here, as the
        # Debian packages want a shared library: its symbol table and the
        # compiler's notes go, its dynamic symbols and build ID stay.
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${velmar_platform_dir}/${velmar_name}\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()")
    endforeach()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/velmar.pc.in velmar.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmar.pc DESTINATION ${velmar_platform_dir}/pkgconfig)
endif()

# The layout of the Debian packages (release/debian), which their build
# installs from this tree with --component debian --prefix /usr: the library
# in the multiarch folder under its full version, with its soname and its
# development name as links, and the header, pkg-config file and CMake
# package as a system has them. The plain install leaves it out.
if(TARGET Velmar AND VELMAR_LINUX AND CMAKE_LIBRARY_ARCHITECTURE)
    set(velmar_multiarch_dir lib/${CMAKE_LIBRARY_ARCHITECTURE})
    install(TARGETS Velmar LIBRARY DESTINATION ${velmar_multiarch_dir}
            COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/include/velmar.h DESTINATION include
            COMPONENT debian EXCLUDE_FROM_ALL)
    # The platform the package's VelmarConfig.cmake names and accepts.
    if(velmar_linux_arch STREQUAL "x86_64")
        set(velmar_debian_words "x86-64")
        set(velmar_debian_processors "x86_64|amd64")
    elseif(velmar_linux_arch STREQUAL "aarch64")
        set(velmar_debian_words "64-bit Arm")
        set(velmar_debian_processors "aarch64|arm64")
    endif()
    foreach(velmar_file IN ITEMS velmar.pc VelmarConfig.cmake)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${velmar_file}.in
                       debian/${velmar_file} @ONLY)
    endforeach()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/velmar.pc
            DESTINATION ${velmar_multiarch_dir}/pkgconfig COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/VelmarConfig.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/VelmarConfigVersion.cmake
            DESTINATION ${velmar_multiarch_dir}/cmake/Velmar COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# One version file serves every platform: the package's config picks the binary.
# Every tree installs it into the one bundle, so every tree must write the same
# bytes: CMake writes the pointer size into the architecture check that
# ARCH_INDEPENDENT skips, so it is left empty while the file is written.
# Otherwise which tree's copy the bundle keeps would depend on file times.
set(velmar_pointer_size "${CMAKE_SIZEOF_VOID_P}")
set(CMAKE_SIZEOF_VOID_P "")
write_basic_package_version_file(VelmarConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
set(CMAKE_SIZEOF_VOID_P "${velmar_pointer_size}")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/VelmarConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VelmarConfigVersion.cmake
        DESTINATION cmake)
install(FILES ${PROJECT_SOURCE_DIR}/include/velmar.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/exports/Velmar.def
              ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION .)
# The README links into docs/, so the bundle carries it whole.
file(GLOB velmar_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*)
install(FILES ${velmar_docs} DESTINATION docs)
