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
#   Linux on x86-64          linux-x86_64/libvelmar.so.1
#
# For any other platform, or when the bundle lacks that binary, the package is
# not found and says why; find_package(... REQUIRED) stops there with that
# reason. On Windows the DLL must end up beside the consumer's program:
# $<TARGET_RUNTIME_DLLS:my_host> names it.

get_filename_component(_velmar_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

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
elseif(WIN32 AND NOT _velmar_processor MATCHES "^([Aa][Rr][Mm]|[Aa][Aa]rch64)")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(_velmar_dir x86)
    elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_velmar_dir x64)
    endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8
       AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(_velmar_dir linux-x86_64)
endif()
if(NOT _velmar_dir AND NOT _velmar_reason)
    string(CONCAT _velmar_reason
        "Velmar is built for 32-bit Windows, 64-bit Windows and Linux on x86-64, "
        "and this project builds for ${_velmar_target}")
endif()

if(_velmar_dir STREQUAL "linux-x86_64")
    set(_velmar_library "${_velmar_prefix}/linux-x86_64/libvelmar.so.1")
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

foreach(_velmar_variable IN ITEMS _velmar_prefix _velmar_pointer_bits _velmar_target
                                  _velmar_processor _velmar_dir _velmar_reason _velmar_library
                                  _velmar_import_library _velmar_file)
    unset(${_velmar_variable})
endforeach()
unset(_velmar_variable)
