// OpenSSL libcrypto backend of the verifier's crypto interface.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#if OPENSSL_VERSION_MAJOR < 3
#error "the verifier's backend needs OpenSSL 3.0 or later"
#endif

#include "config_table/crypto.h"

// The handle that passes between the calls owns one EVP context, so giving it up takes two frees:
// the EVP context first, then this record, which holds the sole pointer to it.
struct CryptoSha384Context {
  EVP_MD_CTX* md;
};

namespace {

// EVP contexts come from the library's allocator; the wrapper record too, so
// that the backend owns every allocation it makes.
CryptoSha384Context* NewContext() {
  CryptoSha384Context* context = (CryptoSha384Context*)OPENSSL_zalloc(sizeof(CryptoSha384Context));
  if (context == nullptr) return nullptr;
  context->md = EVP_MD_CTX_new();
  // An allocated but uninitialised context never leaves this function. EVP_MD_CTX_free accepts
  // null, so one branch undoes both a failed allocation and a failed init.
  if (context->md == nullptr || EVP_DigestInit_ex(context->md, EVP_sha384(), nullptr) != 1) {
    EVP_MD_CTX_free(context->md);
    OPENSSL_free(context);
    return nullptr;
  }
  return context;
}

// An RSA public key from big-endian modulus and exponent.
EVP_PKEY* NewRsaPublicKey(const UINT8* modulus, UINTN modulusLength, const UINT8* exponent, UINTN exponentLength) {
  // The casts to int rely on CryptoRsaArgumentsUsable having capped both lengths at 0x7FFFFFFF, so
  // that check has to run before this function is called.
  BIGNUM* n = BN_bin2bn(modulus, (int)modulusLength, nullptr);
  BIGNUM* e = BN_bin2bn(exponent, (int)exponentLength, nullptr);
  EVP_PKEY* key = nullptr;
  if (n != nullptr && e != nullptr) {
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // The builder refers to n and e without copying them until OSSL_PARAM_BLD_to_param runs, so
    // both numbers must stay alive at least that long. Here they are freed at the very end.
    if (builder != nullptr && fromData != nullptr && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr && EVP_PKEY_fromdata_init(fromData) == 1) {
      if (EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    }
    // These frees accept null, so the same cleanup serves whichever step of the chain stopped.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY_CTX_free(fromData);
  }
  BN_free(n);
  BN_free(e);
  return key;
}

}  // namespace

// On failure the caller's handle is null and there is nothing to release.
EFI_STATUS CryptoSha384Begin(CryptoSha384Context** context) {
  if (context == nullptr) return EFI_DEVICE_ERROR;
  *context = NewContext();
  return *context != nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS CryptoSha384Update(CryptoSha384Context* context, const UINT8* data, UINTN length) {
  if (context == nullptr || (data == nullptr && length != 0)) return EFI_DEVICE_ERROR;
  // Data may be null here, so an empty piece returns before the library sees the pointer.
  if (length == 0) return EFI_SUCCESS;
  return EVP_DigestUpdate(context->md, data, length) == 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The context is consumed whatever the result, even when the digest buffer is refused, so the
// caller must not pass it to Abort afterwards. The capacity is compared first because
// EVP_DigestFinal_ex is given no buffer size and writes the full 48 bytes.
EFI_STATUS CryptoSha384Finish(CryptoSha384Context* context, UINT8* digest, UINTN digestCapacity,
                              UINTN* digestLength) {
  if (context == nullptr) return EFI_DEVICE_ERROR;
  EFI_STATUS status = EFI_DEVICE_ERROR;
  unsigned int produced = 0;
  if (digest != nullptr && digestLength != nullptr && digestCapacity >= (UINTN)EVP_MD_get_size(EVP_sha384()) &&
      EVP_DigestFinal_ex(context->md, digest, &produced) == 1) {
    *digestLength = produced;
    status = EFI_SUCCESS;
  }
  CryptoSha384Abort(context);
  return status;
}

VOID CryptoSha384Abort(CryptoSha384Context* context) {
  if (context == nullptr) return;
  EVP_MD_CTX_free(context->md);
  OPENSSL_free(context);
}

EFI_STATUS CryptoRsaPssSha384Verify(const UINT8* modulus, UINTN modulusLength, const UINT8* exponent,
                                    UINTN exponentLength, const UINT8* message, UINTN messageLength,
                                    const UINT8* signature, UINTN signatureLength) {
  if (!CryptoRsaArgumentsUsable(modulus, modulusLength, exponent, exponentLength, message, signature,
                                signatureLength)) {
    return EFI_DEVICE_ERROR;
  }
  EVP_PKEY* key = NewRsaPublicKey(modulus, modulusLength, exponent, exponentLength);
  if (key == nullptr) return EFI_DEVICE_ERROR;

  EFI_STATUS status = EFI_DEVICE_ERROR;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pkeyContext = nullptr;  // owned by md
  // The order matters: EVP_DigestVerifyInit creates pkeyContext, and PSS padding has to be
  // selected before the MGF1 digest and salt length are accepted. Each result is compared with 1
  // because these calls can also return negative values on error, which a plain truth test would
  // take for success.
  if (md != nullptr && EVP_DigestVerifyInit(md, &pkeyContext, EVP_sha384(), nullptr, key) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pkeyContext, RSA_PKCS1_PSS_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_mgf1_md(pkeyContext, EVP_sha384()) == 1 &&
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pkeyContext, RSA_PSS_SALTLEN_AUTO) == 1 &&
      EVP_DigestVerifyUpdate(md, message, messageLength) == 1 &&
      EVP_DigestVerifyFinal(md, signature, signatureLength) == 1) {
    status = EFI_SUCCESS;
  }
  // Frees pkeyContext as well, so it must not be freed separately.
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  // A failed verification leaves entries on the thread's error queue.
  ERR_clear_error();
  return status;
}
