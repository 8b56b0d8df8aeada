// Pool services for the fuzz targets: plain heap blocks, each one tracked so
// that a double or foreign free aborts at once and a target can check that
// nothing is left live after an input.
#pragma once
#include <cstdlib>
#include <set>

#include "uefi/uefi.h"

namespace fuzzpool {

inline std::set<void*> gLive;

inline EFIAPI EFI_STATUS Allocate(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  void* p = std::malloc(size == 0 ? 1 : size);
  gLive.insert(p);
  *buffer = p;
  return EFI_SUCCESS;
}

inline EFIAPI EFI_STATUS Free(VOID* buffer) {
  if (gLive.erase(buffer) == 0) std::abort();  // double or foreign free
  std::free(buffer);
  return EFI_SUCCESS;
}

}  // namespace fuzzpool
