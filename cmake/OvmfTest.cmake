# The driver under real UEFI firmware: the efi-ovmf preset builds the image
# with the build constants of QEMU's emulated display controller (1234:1111)
# and the check application; romtool puts the image into that controller's
# option ROM; the test boots OVMF in QEMU with it (firmware_test/run_ovmf.sh).
set(GOP_OVMF_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/efi-ovmf)
set(GOP_OVMF_DRIVER ${GOP_OVMF_BUILD_DIR}/display_driver.efi)
set(GOP_OVMF_APP ${GOP_OVMF_BUILD_DIR}/binding_check.efi)
add_custom_target(efi_ovmf_image ALL
  COMMAND sh -c "[ -f '${GOP_OVMF_BUILD_DIR}/CMakeCache.txt' ] || '${CMAKE_COMMAND}' --preset efi-ovmf >/dev/null"
  COMMAND ${CMAKE_COMMAND} --build --preset efi-ovmf --parallel 4
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  BYPRODUCTS ${GOP_OVMF_DRIVER} ${GOP_OVMF_APP}
  COMMENT "Building the firmware image for the OVMF test (preset efi-ovmf)" VERBATIM)

set(GOP_OVMF_ROM ${CMAKE_BINARY_DIR}/firmware_test/ovmf.rom)
add_custom_command(OUTPUT ${GOP_OVMF_ROM}
  COMMAND romtool build ${CMAKE_SOURCE_DIR}/scenarios/boards/default.json -o ${GOP_OVMF_ROM}
          --key ${CMAKE_SOURCE_DIR}/keys/dev/dev_key3.pem --efi-image ${GOP_OVMF_DRIVER}
          --vendor-id 0x1234 --device-id 0x1111
  DEPENDS romtool efi_ovmf_image ${GOP_OVMF_DRIVER} ${CMAKE_SOURCE_DIR}/scenarios/boards/default.json
  COMMENT "Building the option ROM for the OVMF test" VERBATIM)
add_custom_target(ovmf_option_rom ALL DEPENDS ${GOP_OVMF_ROM})

find_program(GOP_QEMU qemu-system-x86_64)
find_file(GOP_OVMF_CODE OVMF_CODE_4M.fd PATHS /usr/share/OVMF NO_DEFAULT_PATH)
find_file(GOP_OVMF_VARS OVMF_VARS_4M.fd PATHS /usr/share/OVMF NO_DEFAULT_PATH)
# Missing pieces make the test fail with a message, never vanish.
foreach(var GOP_QEMU GOP_OVMF_CODE GOP_OVMF_VARS)
  if(NOT ${var})
    message(WARNING "${var} not found (scripts/install-deps installs it); the OVMF test will fail")
  endif()
endforeach()
add_test(NAME ovmf_option_rom
  COMMAND ${CMAKE_SOURCE_DIR}/firmware_test/run_ovmf.sh "${GOP_QEMU}" "${GOP_OVMF_CODE}" "${GOP_OVMF_VARS}"
          ${GOP_OVMF_ROM} ${GOP_OVMF_APP} ${CMAKE_BINARY_DIR}/firmware_test/ovmf_run 150)
set_tests_properties(ovmf_option_rom PROPERTIES TIMEOUT 200 LABELS firmware)

# The driver under real UEFI firmware on the simulated controller: the efi
# preset's image (the build's own constants) in a ROM with the scenario's
# IDs, served by tools/qemu_remote through QEMU's PCI proxy device, checked
# by firmware_test/picture_check.cpp and tests/ovmf (firmware_test/run_ovmf_proxy.sh).
set(GOP_EFI_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/efi)
set(GOP_EFI_DRIVER ${GOP_EFI_BUILD_DIR}/display_driver.efi)
set(GOP_EFI_PICTURE_APP ${GOP_EFI_BUILD_DIR}/picture_check.efi)
add_custom_target(efi_image ALL
  COMMAND sh -c "[ -f '${GOP_EFI_BUILD_DIR}/CMakeCache.txt' ] || '${CMAKE_COMMAND}' --preset efi >/dev/null"
  COMMAND ${CMAKE_COMMAND} --build --preset efi --parallel 4
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  BYPRODUCTS ${GOP_EFI_DRIVER} ${GOP_EFI_PICTURE_APP}
  COMMENT "Building the firmware image and the picture check (preset efi)" VERBATIM)
add_dependencies(efi_image efi_ovmf_image)  # one nested build at a time
set(GOP_PROXY_ROM ${CMAKE_BINARY_DIR}/firmware_test/proxy.rom)
add_custom_command(OUTPUT ${GOP_PROXY_ROM}
  COMMAND romtool build ${CMAKE_SOURCE_DIR}/scenarios/boards/default.json -o ${GOP_PROXY_ROM}
          --key ${CMAKE_SOURCE_DIR}/keys/dev/dev_key3.pem --efi-image ${GOP_EFI_DRIVER}
  DEPENDS romtool efi_image ${GOP_EFI_DRIVER} ${CMAKE_SOURCE_DIR}/scenarios/boards/default.json
  COMMENT "Building the option ROM for the OVMF proxy test" VERBATIM)
add_custom_target(proxy_option_rom ALL DEPENDS ${GOP_PROXY_ROM})
if(TARGET test_ovmf)
  add_dependencies(test_ovmf proxy_option_rom qemu_remote romtool)
  target_compile_definitions(test_ovmf PRIVATE GOP_QEMU="${GOP_QEMU}" GOP_OVMF_CODE="${GOP_OVMF_CODE}"
    GOP_OVMF_VARS="${GOP_OVMF_VARS}" GOP_PROXY_ROM="${GOP_PROXY_ROM}" GOP_PICTURE_APP="${GOP_EFI_PICTURE_APP}")
endif()

# The post-link check of the firmware image refuses what firmware with memory
# protection cannot load.
find_program(GOP_TEST_CLANG NAMES clang clang-14)
find_program(GOP_TEST_LLD_LINK NAMES lld-link lld-link-14)
find_program(GOP_TEST_READOBJ NAMES llvm-readobj llvm-readobj-14)
find_program(GOP_TEST_OBJDUMP NAMES llvm-objdump llvm-objdump-14)
add_test(NAME efi_image_check
  COMMAND ${CMAKE_COMMAND} -DCLANG=${GOP_TEST_CLANG} -DLLD_LINK=${GOP_TEST_LLD_LINK} -DREADOBJ=${GOP_TEST_READOBJ}
          -DOBJDUMP=${GOP_TEST_OBJDUMP} -DWORK=${CMAKE_BINARY_DIR}/efi_image_check
          -P ${CMAKE_SOURCE_DIR}/cmake/TestCheckEfiImage.cmake)
set_tests_properties(efi_image_check PROPERTIES LABELS firmware)
