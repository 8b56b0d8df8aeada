/*
 * Backs the driver's pool calls with malloc and free, by filling those two entries of a static
 * boot services table and pointing both of gDriver's table pointers at it. Other entries stay
 * null.
 */
#include "tools/romtool/host_pool.h"

#include <cstdlib>

#include "state/driver_state.h"

namespace romtool {
namespace {

// A request for zero bytes gets one byte, because malloc(0) may return null and would be reported
// as out of resources.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gHostServices = {};

}  // namespace

void InstallHostPool() {
  gHostServices.AllocatePool = AllocatePool;
  gHostServices.FreePool = FreePool;
  gDriver.firmware.BootServices = &gHostServices;
  gDriver.firmware.BootServicesCopy = &gHostServices;
}

}  // namespace romtool
