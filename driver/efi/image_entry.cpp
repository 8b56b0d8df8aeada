// The PE32+ image's entry symbol: an unmangled name for the linker's /entry,
// straight into the driver's entry point.
#include "driver/driver_entry.h"

extern "C" EFI_STATUS EFIAPI DisplayDriverImageEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return DisplayDriverEntryPoint(imageHandle, systemTable);
}
