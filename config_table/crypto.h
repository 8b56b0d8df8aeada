// The verifier's cryptographic facilities. The host build implements them with
// OpenSSL libcrypto (crypto_openssl.cpp), the firmware image with Mbed TLS
// (crypto_mbedtls.cpp); crypto_shared.cpp holds what both have in common.
#pragma once
#include "uefi/uefi.h"

struct CryptoSha384Context;

// One-shot SHA-384. `digestLength` receives the digest size (48).
EFI_STATUS CryptoSha384(const UINT8* data, UINTN length, UINT8* digest, UINTN digestCapacity, UINTN* digestLength);

// Incremental SHA-384. Finish and Abort release the context.
EFI_STATUS CryptoSha384Begin(CryptoSha384Context** context);
EFI_STATUS CryptoSha384Update(CryptoSha384Context* context, const UINT8* data, UINTN length);
EFI_STATUS CryptoSha384Finish(CryptoSha384Context* context, UINT8* digest, UINTN digestCapacity,
                              UINTN* digestLength);
VOID CryptoSha384Abort(CryptoSha384Context* context);

// RSA-PSS verification with SHA-384, MGF1-SHA-384 and the salt length taken
// from the signature. Key and signature are big-endian byte strings.
// EFI_SUCCESS only when the signature holds; EFI_DEVICE_ERROR otherwise.
EFI_STATUS CryptoRsaPssSha384Verify(const UINT8* modulus, UINTN modulusLength, const UINT8* exponent,
                                    UINTN exponentLength, const UINT8* message, UINTN messageLength,
                                    const UINT8* signature, UINTN signatureLength);

// For the backends: the pointers and lengths of a verification are usable
// (non-null, non-empty, lengths within what the libraries take).
bool CryptoRsaArgumentsUsable(const UINT8* modulus, UINTN modulusLength, const UINT8* exponent, UINTN exponentLength,
                              const UINT8* message, const UINT8* signature, UINTN signatureLength);
