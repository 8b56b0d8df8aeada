# The firmware crypto backend built for the host, beside the host backend:
# config_table/crypto_mbedtls.cpp with the same Mbed TLS configuration the
# image uses, and the container verification linked with it, both under
# renamed symbols (tests/crypto_agreement/firmware_backend_names.h) so that
# test_crypto_agreement runs the two backends side by side.
include(cmake/MbedCrypto.cmake)
gop_add_mbedcrypto(gop_mbedcrypto_host)
add_library(gop_crypto_firmware_host STATIC ${CMAKE_SOURCE_DIR}/config_table/crypto_mbedtls.cpp
            ${CMAKE_SOURCE_DIR}/config_table/crypto_shared.cpp ${CMAKE_SOURCE_DIR}/config_table/container_verify.cpp)
target_compile_features(gop_crypto_firmware_host PUBLIC cxx_std_17)
target_compile_options(gop_crypto_firmware_host PRIVATE ${GOP_WARNINGS} -fno-exceptions -fno-rtti
                       -include ${CMAKE_SOURCE_DIR}/tests/crypto_agreement/firmware_backend_names.h)
target_link_libraries(gop_crypto_firmware_host PUBLIC gop_mbedcrypto_host gop_driver)
if(TARGET test_crypto_agreement)
  target_link_libraries(test_crypto_agreement PRIVATE gop_crypto_firmware_host)
endif()
