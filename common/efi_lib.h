// Small typed helpers over the boot services that every driver layer uses:
// pool memory, memory and string primitives, GUID comparison, and the checked
// way back from a protocol interface to the record that holds it.
#pragma once
#include <stddef.h>

#include "common/memory_blocks.h"
#include "uefi/uefi.h"

// Firmware tables recorded by the entry point. The boot services pointer is
// recorded twice (BootServices and BootServicesCopy) and both always agree.
struct FirmwareServices {
  EFI_SYSTEM_TABLE* SystemTable = nullptr;
  EFI_BOOT_SERVICES* BootServices = nullptr;
  EFI_BOOT_SERVICES* BootServicesCopy = nullptr;
  EFI_RUNTIME_SERVICES* RuntimeServices = nullptr;
  // Pool allocations the firmware refused the driver so far; work that goes
  // on with what it could build (detection, child records) is repeated when
  // this moved.
  UINT64 PoolAllocationsRefused = 0;
};

// The firmware services of the loaded driver: the one instance lives in the
// driver-wide state (DriverState::firmware), which defines this accessor.
FirmwareServices& DriverFirmware();

// The boot services recorded by the entry point (nullptr before it ran).
EFI_BOOT_SERVICES* BootServices();

// Entries a firmware consumer calls hold the hot-plug tick (a TPL_CALLBACK
// notification) off while they use display state: the tick may rebuild the
// children and free what the entry works on. Raises to TPL_CALLBACK unless
// the caller already runs at or above it; returns the TPL to restore.
EFI_TPL EnterDisplayCallLevel();
VOID LeaveDisplayCallLevel(EFI_TPL previous);

// Boot-services-data pool memory. `PoolAllocateZero` clears the block.
EFI_STATUS PoolAllocate(UINTN size, VOID** buffer);
EFI_STATUS PoolAllocateZero(UINTN size, VOID** buffer);
// Frees a pool block; nullptr is ignored.
VOID PoolFree(VOID* buffer);

template <typename T>
EFI_STATUS PoolNewZeroed(T** out) {
  return PoolAllocateZero(sizeof(T), reinterpret_cast<VOID**>(out));
}
template <typename T>
EFI_STATUS PoolNewArrayZeroed(UINTN count, T** out) {
  if (count != 0 && sizeof(T) > ((UINTN)-1) / count) return EFI_OUT_OF_RESOURCES;
  return PoolAllocateZero(sizeof(T) * count, reinterpret_cast<VOID**>(out));
}

// Copies and fills go straight to the compiler's memmove and memset: the C
// library's in host builds, the image's 16-byte block kernels
// (platform/efi/runtime.cpp) in the firmware image.
// Copies `length` bytes; the two ranges may overlap.
inline VOID MemCopy(VOID* destination, const VOID* source, UINTN length) {
  __builtin_memmove(destination, source, length);
}
inline VOID MemSet(VOID* buffer, UINTN length, UINT8 value) { __builtin_memset(buffer, value, length); }
// Stores `value` into `count` 32-bit words from `buffer` (4-byte aligned),
// in 16-byte stores: each starts a multiple of four bytes from the buffer, so
// it lands in phase with the pattern. Inline, so that a row loop keeps the
// pattern in a register and pays no call per row.
inline __attribute__((always_inline)) VOID MemFill32(VOID* buffer, UINTN count, UINT32 value) {
  typedef UINT32 Pattern __attribute__((vector_size(16)));
  const Pattern pattern = {value, value, value, value};
  memory_blocks::Fill((UINT8*)buffer, count * sizeof(UINT32), (memory_blocks::Block)pattern);
}
INTN MemCompare(const VOID* a, const VOID* b, UINTN length);
BOOLEAN GuidEquals(const EFI_GUID* a, const EFI_GUID* b);

UINTN StrLen16(const CHAR16* s);
UINTN AsciiStrLen(const CHAR8* s);

// Builds an 8-byte record signature from up to eight ASCII characters,
// first character in the lowest byte (as the bytes appear in memory).
constexpr UINT64 RecordSignature(const char* s) {
  UINT64 value = 0;
  for (int i = 0; i < 8 && s[i] != '\0'; ++i) value |= (UINT64)(UINT8)s[i] << (8 * i);
  return value;
}

// Container-of with a signature check. Records begin with `UINT64 Signature`.
template <typename Record>
Record* CheckedContainerOfImpl(const VOID* member, UINTN offset, UINT64 signature) {
  if (member == nullptr) return nullptr;
  Record* record = (Record*)((UINT8*)(UINTN)member - offset);
  return record->Signature == signature ? record : nullptr;
}
#define CHECKED_CONTAINER_OF(ptr, Type, Field, Sig) \
  CheckedContainerOfImpl<Type>((const VOID*)(ptr), offsetof(Type, Field), (Sig))
