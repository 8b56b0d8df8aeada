# The driver as a PE32+ UEFI boot-service driver (subsystem 11), and the UEFI
# test application that checks it under real firmware. Included from the top
# level when GOP_EFI_IMAGE is set (the efi presets, cmake/EfiToolchain.cmake).
set(GOP_EFI_WARNINGS -Wall -Wextra -Werror)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(GOP_EFI_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${GOP_GENERATED_DIR})

# memset/memcpy/memmove/memcmp for the image and the test application.
add_library(gop_efi_runtime STATIC ${CMAKE_SOURCE_DIR}/platform/efi/runtime.cpp)
target_include_directories(gop_efi_runtime PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(gop_efi_runtime PRIVATE ${GOP_EFI_WARNINGS})

include(cmake/EfiCrypto.cmake)

add_library(gop_driver_efi STATIC ${GOP_DRIVER_SOURCES} ${CMAKE_SOURCE_DIR}/platform/efi/platform_efi.cpp
            ${GOP_EFI_CRYPTO_BACKEND})
target_include_directories(gop_driver_efi PUBLIC ${GOP_EFI_INCLUDES})
target_compile_options(gop_driver_efi PRIVATE ${GOP_EFI_WARNINGS})
target_link_libraries(gop_driver_efi PRIVATE ${GOP_EFI_CRYPTO_LIBS})

add_custom_target(check_driver_includes ALL
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} "-DDIRS=${GOP_DRIVER_DIRS};platform;include"
          -P ${CMAKE_SOURCE_DIR}/cmake/CheckDriverIncludes.cmake
  COMMENT "Checking driver includes" VERBATIM)
add_dependencies(gop_driver_efi check_driver_includes)

# /Brepro: no time stamp, so that the same sources give the same image (and ROM).
set(GOP_EFI_LINK_COMMON /machine:x64 /nodefaultlib /opt:ref /opt:icf /debug:none /Brepro)

# Adds a PE32+ image target `name` (name.efi) of `subsystem` with the entry
# symbol `entry`, built from SOURCES and linked with the static LIBS, and
# checks it after linking: no imports, the subsystem, and no global
# constructors in any of its objects.
function(gop_add_efi_image name subsystem entry)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SOURCES;LIBS")
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX .efi)
  target_include_directories(${name} PRIVATE ${GOP_EFI_INCLUDES})
  target_compile_options(${name} PRIVATE ${GOP_EFI_WARNINGS})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  string(REPLACE ";" " " _flags "${GOP_EFI_LINK_COMMON} /subsystem:${subsystem} /entry:${entry}")
  set_target_properties(${name} PROPERTIES LINK_FLAGS "${_flags}")
  set(_objects "$<TARGET_OBJECTS:${name}>")
  foreach(lib ${arg_LIBS})
    list(APPEND _objects "$<TARGET_FILE:${lib}>")
  endforeach()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${name}> -DSUBSYSTEM=${subsystem}
            -DREADOBJ=${GOP_EFI_READOBJ} -DOBJDUMP=${GOP_EFI_OBJDUMP} "-DOBJECTS=${_objects}"
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.cmake
    VERBATIM)
endfunction()

gop_add_efi_image(display_driver efi_boot_service_driver DisplayDriverImageEntry
                  SOURCES ${CMAKE_SOURCE_DIR}/driver/efi/image_entry.cpp
                  LIBS gop_driver_efi ${GOP_EFI_CRYPTO_LIBS} gop_efi_runtime)

gop_add_efi_image(binding_check efi_application BindingCheckMain
                  SOURCES ${CMAKE_SOURCE_DIR}/firmware_test/binding_check.cpp
                  LIBS gop_efi_runtime)

gop_add_efi_image(picture_check efi_application PictureCheckMain
                  SOURCES ${CMAKE_SOURCE_DIR}/firmware_test/picture_check.cpp
                  LIBS gop_efi_runtime)
