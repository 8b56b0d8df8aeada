#include "common/efi_lib.h"

EFI_BOOT_SERVICES* BootServices() { return DriverFirmware().BootServices; }

EFI_TPL EnterDisplayCallLevel() {
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs == nullptr) return TPL_APPLICATION;
  // The current level is what a raise to the top returns; raising to a
  // level below the current one is not allowed.
  const EFI_TPL current = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(current);
  return current < TPL_CALLBACK ? bs->RaiseTPL(TPL_CALLBACK) : current;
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

namespace {

// Sixteen bytes moved as one unit: the widest move every x86-64 processor
// and firmware environment has (SSE2); unaligned either side.
typedef UINT64 Block16 __attribute__((vector_size(16)));

}  // namespace

VOID MemCopy(VOID* destination, const VOID* source, UINTN length) {
  UINT8* d = (UINT8*)destination;
  const UINT8* s = (const UINT8*)source;
  if (d == s || length == 0) return;
  if (d < s || d >= s + length) {
    // Forwards: the loop compilers widen into a block move.
    for (UINTN i = 0; i < length; ++i) d[i] = s[i];
    return;
  }
  // The destination starts inside the source: from the end backwards, four
  // blocks at a time, each loaded before any of them is stored.
  UINTN n = length;
  while (n >= 4 * sizeof(Block16)) {
    Block16 b[4];
    for (UINTN k = 0; k < 4; ++k) __builtin_memcpy(&b[k], s + n - (k + 1) * sizeof(Block16), sizeof(Block16));
    for (UINTN k = 0; k < 4; ++k) __builtin_memcpy(d + n - (k + 1) * sizeof(Block16), &b[k], sizeof(Block16));
    n -= 4 * sizeof(Block16);
  }
  while (n > 0) {
    --n;
    d[n] = s[n];
  }
}

VOID MemSet(VOID* buffer, UINTN length, UINT8 value) {
  UINT8* d = (UINT8*)buffer;
  for (UINTN i = 0; i < length; ++i) d[i] = value;
}

VOID MemFill32(VOID* buffer, UINTN count, UINT32 value) {
#if defined(__x86_64__)
  // The processor's string store writes whole cache lines without reading
  // them first, at the speed of a block clear; ordinary stores of a 32-bit
  // pattern stay well below it.
  // Quadword stores once the destination is 8-byte aligned: the string
  // engine moves twice the data per element and reaches the block-clear rate.
  UINT32* d = (UINT32*)buffer;
  if (count != 0 && ((UINTN)d & 7) != 0) {
    *d++ = value;
    --count;
  }
  UINTN quads = count / 2;
  const UINT64 pattern = ((UINT64)value << 32) | value;
  VOID* q = d;
  __asm__ __volatile__("rep stosq" : "+D"(q), "+c"(quads) : "a"(pattern) : "memory");
  if ((count & 1) != 0) d[count - 1] = value;
#else
  UINT32* d = (UINT32*)buffer;
  for (UINTN i = 0; i < count; ++i) d[i] = value;
#endif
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
