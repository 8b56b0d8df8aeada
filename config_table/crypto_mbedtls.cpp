// Firmware backend of the verifier's crypto interface: Mbed TLS built into
// the image (config_table/crypto_mbedtls_config.h), its memory from the
// boot-services pool. Every allocation the library makes is freed before a
// call returns, so nothing of it outlives a verification.
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include "common/efi_lib.h"
#include "config_table/crypto.h"

struct CryptoSha384Context {
  mbedtls_sha512_context sha;
};

namespace {

constexpr UINTN kSha384Length = 48;
constexpr int kSha384Variant = 1;  // the library's SHA-512 code in its SHA-384 form

}  // namespace

extern "C" void* CryptoPoolCalloc(size_t count, size_t size) {
  if (count != 0 && size > ((size_t)-1) / count) return nullptr;
  VOID* block = nullptr;
  return EFI_ERROR(PoolAllocateZero(count * size, &block)) ? nullptr : block;
}

extern "C" void CryptoPoolFree(void* block) { PoolFree(block); }

EFI_STATUS CryptoSha384Begin(CryptoSha384Context** context) {
  if (context == nullptr) return EFI_DEVICE_ERROR;
  *context = nullptr;
  CryptoSha384Context* created = nullptr;
  if (EFI_ERROR(PoolNewZeroed(&created))) return EFI_DEVICE_ERROR;
  mbedtls_sha512_init(&created->sha);
  if (mbedtls_sha512_starts_ret(&created->sha, kSha384Variant) != 0) {
    CryptoSha384Abort(created);
    return EFI_DEVICE_ERROR;
  }
  *context = created;
  return EFI_SUCCESS;
}

EFI_STATUS CryptoSha384Update(CryptoSha384Context* context, const UINT8* data, UINTN length) {
  if (context == nullptr || (data == nullptr && length != 0)) return EFI_DEVICE_ERROR;
  if (length == 0) return EFI_SUCCESS;
  return mbedtls_sha512_update_ret(&context->sha, data, length) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS CryptoSha384Finish(CryptoSha384Context* context, UINT8* digest, UINTN digestCapacity,
                              UINTN* digestLength) {
  if (context == nullptr) return EFI_DEVICE_ERROR;
  EFI_STATUS status = EFI_DEVICE_ERROR;
  // The library writes 64 bytes for either variant; the last 16 are dropped.
  UINT8 full[64];
  if (digest != nullptr && digestLength != nullptr && digestCapacity >= kSha384Length &&
      mbedtls_sha512_finish_ret(&context->sha, full) == 0) {
    MemCopy(digest, full, kSha384Length);
    *digestLength = kSha384Length;
    status = EFI_SUCCESS;
  }
  MemSet(full, sizeof(full), 0);
  CryptoSha384Abort(context);
  return status;
}

VOID CryptoSha384Abort(CryptoSha384Context* context) {
  if (context == nullptr) return;
  mbedtls_sha512_free(&context->sha);
  PoolFree(context);
}

EFI_STATUS CryptoRsaPssSha384Verify(const UINT8* modulus, UINTN modulusLength, const UINT8* exponent,
                                    UINTN exponentLength, const UINT8* message, UINTN messageLength,
                                    const UINT8* signature, UINTN signatureLength) {
  if (!CryptoRsaArgumentsUsable(modulus, modulusLength, exponent, exponentLength, message, signature,
                                signatureLength)) {
    return EFI_DEVICE_ERROR;
  }
  UINT8 hash[kSha384Length];
  UINTN hashLength = 0;
  if (EFI_ERROR(CryptoSha384(message, messageLength, hash, sizeof(hash), &hashLength))) return EFI_DEVICE_ERROR;

  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA384);
  EFI_STATUS status = EFI_DEVICE_ERROR;
  // The signature must be exactly as long as the modulus is significant: a
  // longer one is not a signature under this key.
  if (mbedtls_rsa_import_raw(&rsa, modulus, modulusLength, nullptr, 0, nullptr, 0, nullptr, 0, exponent,
                             exponentLength) == 0 &&
      mbedtls_rsa_complete(&rsa) == 0 && mbedtls_rsa_check_pubkey(&rsa) == 0 &&
      mbedtls_rsa_get_len(&rsa) == signatureLength &&
      // Any salt length: the verification recovers it from the signature.
      mbedtls_rsa_rsassa_pss_verify_ext(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA384,
                                        (unsigned int)hashLength, hash, MBEDTLS_MD_SHA384, MBEDTLS_RSA_SALT_LEN_ANY,
                                        signature) == 0) {
    status = EFI_SUCCESS;
  }
  mbedtls_rsa_free(&rsa);
  return status;
}
