# bench_blt_image: the Blt benchmark with the Graphics Output Protocol and the
# memory helpers compiled as the firmware image compiles them (clang, -Oz,
# freestanding, no red zone; cmake/EfiToolchain.cmake), for the host. The
# image's memset/memcpy/memmove (platform/efi/runtime.cpp) are renamed in
# these objects, so that the Blt runs on the image's kernels while the
# benchmark's reference calls are the C library's. The rest of the driver
# comes from the host library: the objects below define every symbol of
# their sources, so the linker takes nothing of those sources from it.
find_program(GOP_IMAGE_FLAG_CLANGXX NAMES clang++ clang++-14)
find_program(GOP_IMAGE_FLAG_OBJCOPY NAMES objcopy llvm-objcopy llvm-objcopy-14)
if(NOT GOP_IMAGE_FLAG_CLANGXX OR NOT GOP_IMAGE_FLAG_OBJCOPY)
  message(WARNING "clang++ or objcopy not found (scripts/install-deps installs them); no bench_blt_image")
  return()
endif()

set(_gop_image_sources ${GOP_DRIVER_SOURCES})
list(FILTER _gop_image_sources INCLUDE REGEX "/(graphics_output|efi_lib)\\.cpp$")
list(APPEND _gop_image_sources ${CMAKE_SOURCE_DIR}/platform/efi/runtime.cpp)
# The image's code generation flags (EfiToolchain.cmake) that a host object
# can take: the target triple and the Windows-only stack probe and wchar_t
# options are left out.
set(_gop_image_flags -std=c++17 -Oz -DNDEBUG -ffreestanding -nostdinc++ -fno-stack-protector -mno-red-zone
    -fno-builtin-printf -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -Wall -Wextra -Werror
    -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include -I${GOP_GENERATED_DIR})
set(_gop_image_objects)
foreach(src ${_gop_image_sources})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" _name "${_rel}")
  set(_obj ${CMAKE_BINARY_DIR}/image_flags/${_name}.o)
  add_custom_command(OUTPUT ${_obj}
    COMMAND ${GOP_IMAGE_FLAG_CLANGXX} ${_gop_image_flags} -MD -MF ${_obj}.d -c ${src} -o ${_obj}.tmp
    COMMAND ${GOP_IMAGE_FLAG_OBJCOPY} --redefine-sym memset=gop_image_memset --redefine-sym memcpy=gop_image_memcpy
            --redefine-sym memmove=gop_image_memmove --redefine-sym memcmp=gop_image_memcmp
            --redefine-sym _fltused=gop_image_fltused ${_obj}.tmp ${_obj}
    DEPENDS ${src}
    DEPFILE ${_obj}.d
    COMMENT "Compiling ${_rel} with the image's flags"
    VERBATIM)
  list(APPEND _gop_image_objects ${_obj})
endforeach()

add_executable(bench_blt_image ${CMAKE_SOURCE_DIR}/bench/blt.cpp ${_gop_image_objects})
target_compile_features(bench_blt_image PRIVATE cxx_std_20)
target_compile_options(bench_blt_image PRIVATE ${GOP_HOST_WARNINGS})
target_link_libraries(bench_blt_image PRIVATE gop_sim gop_driver benchmark::benchmark benchmark::benchmark_main)
