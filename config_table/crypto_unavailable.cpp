// Crypto backend for a build without a crypto library: every operation fails,
// so a container never verifies and a table is never used where verification
// is required.
#include "config_table/crypto.h"

EFI_STATUS CryptoSha384(const UINT8*, UINTN, UINT8*, UINTN, UINTN*) { return EFI_UNSUPPORTED; }
EFI_STATUS CryptoSha384Begin(CryptoSha384Context** context) {
  if (context != nullptr) *context = nullptr;
  return EFI_UNSUPPORTED;
}
EFI_STATUS CryptoSha384Update(CryptoSha384Context*, const UINT8*, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS CryptoSha384Finish(CryptoSha384Context*, UINT8*, UINTN, UINTN*) { return EFI_UNSUPPORTED; }
VOID CryptoSha384Abort(CryptoSha384Context*) {}
EFI_STATUS CryptoRsaPssSha384Verify(const UINT8*, UINTN, const UINT8*, UINTN, const UINT8*, UINTN, const UINT8*, UINTN) {
  return EFI_UNSUPPORTED;
}
