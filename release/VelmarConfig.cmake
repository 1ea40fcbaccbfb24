# The CMake package of a Velmar release bundle.
#
#   find_package(Velmar 1.0 CONFIG REQUIRED)   # the bundle on CMAKE_PREFIX_PATH
#   target_link_libraries(my_host PRIVATE Velmar::Velmar)
#
# Velmar::Velmar is the binary of this bundle that fits the platform the
# consumer builds for, with include/velmar.h:
#
#   32-bit Windows           x86/Velmar.dll, linked through x86/Velmar.lib
#   64-bit Windows           x64/Velmar.dll, linked through x64/Velmar.lib
#   64-bit Arm Windows       arm64/Velmar.dll, linked through arm64/Velmar.lib (not
#                            Arm64EC: an x64 host under emulation takes the x64 one)
#   Linux on x86-64          linux-x86_64/libvelmar.so.1
#   Linux on 64-bit Arm      linux-aarch64/libvelmar.so.1 (aarch64, also named arm64)
#
# (one linux-<arch> folder for each architecture named in
# _velmar_linux_architectures below)
#
# For any other platform, or when the bundle lacks that binary, the package is
# not found and says why; find_package(... REQUIRED) stops there with that
# reason. On Windows the DLL must end up beside the consumer's program:
# $<TARGET_RUNTIME_DLLS:my_host> names it.

get_filename_component(_velmar_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The Linux architectures a bundle has a folder linux-<arch> for, named as the
# kernel names them, each with the words the reasons below use.
set(_velmar_linux_architectures x86_64 aarch64)
set(_velmar_linux_x86_64_words "Linux on x86-64")
set(_velmar_linux_aarch64_words "Linux on 64-bit Arm (aarch64)")

# The target platform in words, for the reasons given below.
if(CMAKE_SIZEOF_VOID_P)
    math(EXPR _velmar_pointer_bits "${CMAKE_SIZEOF_VOID_P} * 8")
    set(_velmar_target
        "${CMAKE_SYSTEM_NAME} on '${CMAKE_SYSTEM_PROCESSOR}' with ${_velmar_pointer_bits}-bit pointers")
endif()

# MSVC and clang-cl name the target processor; for other Windows compilers
# CMAKE_SYSTEM_PROCESSOR does, as a cross toolchain file sets it.
set(_velmar_processor "${CMAKE_C_COMPILER_ARCHITECTURE_ID}${CMAKE_CXX_COMPILER_ARCHITECTURE_ID}")
if(NOT _velmar_processor)
    set(_velmar_processor "${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(_velmar_dir "")
set(_velmar_reason "")
if(NOT CMAKE_SIZEOF_VOID_P)
    string(CONCAT _velmar_reason
        "the project has neither C nor CXX enabled, so the platform it builds for is unknown: "
        "call find_package(Velmar) after project() or enable_language(C)")
elseif(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8
       AND _velmar_processor MATCHES "^([Aa][Rr][Mm]64|[Aa][Aa]rch64)$")
    set(_velmar_dir arm64)
elseif(WIN32 AND NOT _velmar_processor MATCHES "^([Aa][Rr][Mm]|[Aa][Aa]rch64)")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(_velmar_dir x86)
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_velmar_dir x64)
    endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _velmar_arch)
    if(_velmar_arch STREQUAL "amd64")
        set(_velmar_arch x86_64)
    elseif(_velmar_arch STREQUAL "arm64")
        set(_velmar_arch aarch64)
    endif()
    if(_velmar_arch IN_LIST _velmar_linux_architectures)
        set(_velmar_dir linux-${_velmar_arch})
    endif()
endif()
if(NOT _velmar_dir AND NOT _velmar_reason)
    set(_velmar_platforms "32-bit Windows" "64-bit Windows" "64-bit Arm Windows")
    foreach(_velmar_arch IN LISTS _velmar_linux_architectures)
        list(APPEND _velmar_platforms "${_velmar_linux_${_velmar_arch}_words}")
    endforeach()
    # "a, b and c"
    list(POP_BACK _velmar_platforms _velmar_last_platform)
    list(JOIN _velmar_platforms ", " _velmar_platforms)
    string(APPEND _velmar_platforms " and ${_velmar_last_platform}")
    string(CONCAT _velmar_reason
        "Velmar is built for ${_velmar_platforms}, "
        "and this project builds for ${_velmar_target}")
endif()

if(_velmar_dir MATCHES "^linux-")
    set(_velmar_library "${_velmar_prefix}/${_velmar_dir}/libvelmar.so.1")
    set(_velmar_import_library "")
elseif(_velmar_dir)
    set(_velmar_library "${_velmar_prefix}/${_velmar_dir}/Velmar.dll")
    set(_velmar_import_library "${_velmar_prefix}/${_velmar_dir}/Velmar.lib")
endif()
if(_velmar_dir)
    foreach(_velmar_file IN ITEMS "${_velmar_library}" "${_velmar_import_library}"
                                  "${_velmar_prefix}/include/velmar.h")
        if(_velmar_file AND NOT EXISTS "${_velmar_file}")
            string(CONCAT _velmar_reason
                "this Velmar bundle (${_velmar_prefix}) lacks ${_velmar_file}, "
                "which ${_velmar_target} needs")
        endif()
    endforeach()
endif()

if(_velmar_reason)
    set(Velmar_NOT_FOUND_MESSAGE "${_velmar_reason}")
    set(Velmar_FOUND FALSE)
elseif(NOT TARGET Velmar::Velmar)
    add_library(Velmar::Velmar SHARED IMPORTED)
    set_target_properties(Velmar::Velmar PROPERTIES
        IMPORTED_LOCATION "${_velmar_library}"
        INTERFACE_INCLUDE_DIRECTORIES "${_velmar_prefix}/include")
    if(_velmar_import_library)
        set_target_properties(Velmar::Velmar PROPERTIES
            IMPORTED_IMPLIB "${_velmar_import_library}")
    else()
        set_target_properties(Velmar::Velmar PROPERTIES IMPORTED_SONAME libvelmar.so.1)
    endif()
endif()

foreach(_velmar_arch IN LISTS _velmar_linux_architectures)
    unset(_velmar_linux_${_velmar_arch}_words)
endforeach()
foreach(_velmar_variable IN ITEMS _velmar_prefix _velmar_linux_architectures _velmar_arch
                                  _velmar_platforms _velmar_last_platform _velmar_pointer_bits
                                  _velmar_target _velmar_processor _velmar_dir _velmar_reason
                                  _velmar_library _velmar_import_library _velmar_file)
    unset(${_velmar_variable})
endforeach()
unset(_velmar_variable)
