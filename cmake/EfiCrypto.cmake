# The verifier's crypto backend in the firmware image: Mbed TLS built for the
# UEFI target. The library sees a freestanding x86-64 EFI target, not
# Windows (EFIX64 is its own switch for that), and the few C library headers
# it includes come from platform/efi/libc.
include(cmake/MbedCrypto.cmake)
gop_add_mbedcrypto(gop_mbedcrypto_efi)
target_compile_definitions(gop_mbedcrypto_efi PUBLIC EFIX64)
target_compile_options(gop_mbedcrypto_efi PUBLIC -U_WIN32 -U_WIN64 -U_MSC_VER)
target_include_directories(gop_mbedcrypto_efi SYSTEM PUBLIC ${CMAKE_SOURCE_DIR}/platform/efi/libc)

set(GOP_EFI_CRYPTO_BACKEND ${CMAKE_SOURCE_DIR}/config_table/crypto_mbedtls.cpp
    ${CMAKE_SOURCE_DIR}/platform/efi/libc_shim.cpp)
set(GOP_EFI_CRYPTO_LIBS gop_mbedcrypto_efi)
