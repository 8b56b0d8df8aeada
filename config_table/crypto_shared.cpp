// The parts of the crypto interface that are the same over every backend.
#include "config_table/crypto.h"

// Once Begin has succeeded, each way out releases the context exactly once: a failed update
// through Abort, the rest through Finish, which does so even when it fails. An Abort after Finish
// would free it twice.
EFI_STATUS CryptoSha384(const UINT8* data, UINTN length, UINT8* digest, UINTN digestCapacity, UINTN* digestLength) {
  CryptoSha384Context* context = nullptr;
  EFI_STATUS status = CryptoSha384Begin(&context);
  if (EFI_ERROR(status)) return status;
  status = CryptoSha384Update(context, data, length);
  if (EFI_ERROR(status)) {
    CryptoSha384Abort(context);
    return status;
  }
  return CryptoSha384Finish(context, digest, digestCapacity, digestLength);
}

// The message length is not examined, so an empty message passes as long as its pointer is
// non-null.
bool CryptoRsaArgumentsUsable(const UINT8* modulus, UINTN modulusLength, const UINT8* exponent, UINTN exponentLength,
                              const UINT8* message, const UINT8* signature, UINTN signatureLength) {
  // The libraries take lengths as int.
  return modulus != nullptr && exponent != nullptr && message != nullptr && signature != nullptr &&
         modulusLength != 0 && exponentLength != 0 && signatureLength != 0 && modulusLength <= 0x7FFFFFFF &&
         exponentLength <= 0x7FFFFFFF;
}
