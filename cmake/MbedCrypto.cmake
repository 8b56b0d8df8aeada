# Mbed TLS, from Debian's source package (scripts/install-deps unpacks it into
# build/deps), built as the crypto library of the firmware crypto backend:
# only the big-number, RSA, SHA-512/384 and message-digest pieces, configured
# by config_table/crypto_mbedtls_config.h.
file(GLOB _gop_mbedtls_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/build/deps/mbedtls-*)
list(SORT _gop_mbedtls_dirs)
list(POP_BACK _gop_mbedtls_dirs _gop_mbedtls_dir)
set(GOP_MBEDTLS_SOURCE_DIR "${_gop_mbedtls_dir}" CACHE PATH "Unpacked Mbed TLS source package")
if(NOT EXISTS "${GOP_MBEDTLS_SOURCE_DIR}/library/rsa.c")
  message(FATAL_ERROR "Mbed TLS sources not found (GOP_MBEDTLS_SOURCE_DIR=\"${GOP_MBEDTLS_SOURCE_DIR}\"): "
                      "run scripts/install-deps, which unpacks Debian's mbedtls source package into build/deps")
endif()

set(GOP_MBEDTLS_SOURCES)
foreach(f bignum constant_time md oid platform platform_util rsa rsa_internal sha512)
  list(APPEND GOP_MBEDTLS_SOURCES ${GOP_MBEDTLS_SOURCE_DIR}/library/${f}.c)
endforeach()

# A static library `name` of the crypto library with the project's configuration.
function(gop_add_mbedcrypto name)
  add_library(${name} STATIC ${GOP_MBEDTLS_SOURCES})
  target_include_directories(${name} SYSTEM PUBLIC ${GOP_MBEDTLS_SOURCE_DIR}/include)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC "MBEDTLS_CONFIG_FILE=\"config_table/crypto_mbedtls_config.h\"")
  target_compile_options(${name} PRIVATE -w)
endfunction()
