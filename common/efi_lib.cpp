#include "common/efi_lib.h"

EFI_BOOT_SERVICES* BootServices() { return DriverFirmware().BootServices; }

EFI_TPL EnterDisplayCallLevel() {
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs == nullptr) return TPL_APPLICATION;
  // The current level is what a raise to the top returns; raising to a
  // level below the current one is not allowed. Coming down from the top
  // stops at TPL_CALLBACK, never below the caller's level: a restore to the
  // caller's level first would run a due tick here, after the caller (the
  // firmware's DisconnectController) chose the child handles it passes in.
  const EFI_TPL current = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(current < TPL_CALLBACK ? TPL_CALLBACK : current);
  return current;
}

VOID LeaveDisplayCallLevel(EFI_TPL previous) {
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs != nullptr) bs->RestoreTPL(previous);
}

EFI_STATUS PoolAllocate(UINTN size, VOID** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs == nullptr) return EFI_NOT_READY;
  const EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, size, buffer);
  if (EFI_ERROR(status)) ++DriverFirmware().PoolAllocationsRefused;
  return status;
}

EFI_STATUS PoolAllocateZero(UINTN size, VOID** buffer) {
  EFI_STATUS status = PoolAllocate(size, buffer);
  if (!EFI_ERROR(status)) MemSet(*buffer, size, 0);
  return status;
}

VOID PoolFree(VOID* buffer) {
  EFI_BOOT_SERVICES* bs = BootServices();
  if (buffer != nullptr && bs != nullptr) bs->FreePool(buffer);
}

INTN MemCompare(const VOID* a, const VOID* b, UINTN length) {
  const UINT8* x = (const UINT8*)a;
  const UINT8* y = (const UINT8*)b;
  for (UINTN i = 0; i < length; ++i) {
    if (x[i] != y[i]) return (INTN)x[i] - (INTN)y[i];
  }
  return 0;
}

BOOLEAN GuidEquals(const EFI_GUID* a, const EFI_GUID* b) {
  return MemCompare(a, b, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

UINTN StrLen16(const CHAR16* s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

UINTN AsciiStrLen(const CHAR8* s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}
