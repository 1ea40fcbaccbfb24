# What one build tree installs, laid out as the release bundle. A tree installs
# its own binary in the folder named for its platform, and the files that all
# platforms share beside it; so one tree installs a bundle for its platform
# alone, and the win32, win64 and linux trees installed into one folder make
# the whole bundle (see release/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(velmar_platform_dir "")
if(VELMAR_WINDOWS_X86)
    set(velmar_platform_dir x86)
elseif(VELMAR_WINDOWS_X64)
    set(velmar_platform_dir x64)
elseif(VELMAR_LINUX)
    set(velmar_platform_dir linux-x86_64)
endif()

if(TARGET Velmar AND velmar_platform_dir)
    # The DLL and its import library on Windows; on Linux the library with its
    # soname link and the link that -lvelmar finds.
    install(TARGETS Velmar
            RUNTIME DESTINATION ${velmar_platform_dir}
            LIBRARY DESTINATION ${velmar_platform_dir}
            ARCHIVE DESTINATION ${velmar_platform_dir})
endif()

if(VELMAR_LINUX)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/velmar.pc.in velmar.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmar.pc DESTINATION linux-x86_64/pkgconfig)
endif()

# One version file serves every platform: the package's config picks the binary.
write_basic_package_version_file(VelmarConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/VelmarConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VelmarConfigVersion.cmake
        DESTINATION cmake)
install(FILES ${PROJECT_SOURCE_DIR}/include/velmar.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/exports/Velmar.def
              ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION .)
