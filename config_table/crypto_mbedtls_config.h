/* Build configuration of the crypto library behind the firmware crypto
   backend: SHA-384 and RSA-PSS verification only, no standard library, no
   entropy source, and every allocation from the boot-services pool through
   CryptoPoolCalloc/CryptoPoolFree (config_table/crypto_mbedtls.cpp). */
#pragma once
#include <stddef.h>

#define MBEDTLS_HAVE_ASM
/* 128-bit division would need a compiler runtime the image does not have. */
#define MBEDTLS_NO_UDBL_DIVISION
#define MBEDTLS_NO_PLATFORM_ENTROPY

#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_PLATFORM_NO_STD_FUNCTIONS
#define MBEDTLS_PLATFORM_CALLOC_MACRO CryptoPoolCalloc
#define MBEDTLS_PLATFORM_FREE_MACRO CryptoPoolFree

#define MBEDTLS_BIGNUM_C
#define MBEDTLS_OID_C
#define MBEDTLS_MD_C
#define MBEDTLS_SHA512_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V21

#ifdef __cplusplus
extern "C" {
#endif
void* CryptoPoolCalloc(size_t count, size_t size);
void CryptoPoolFree(void* block);
#ifdef __cplusplus
}
#endif

#include "mbedtls/check_config.h"
