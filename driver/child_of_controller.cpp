/*
 * Tells whether a handle is the controller's child by searching the firmware's record of PCI I/O
 * opens, which CreateChildHandle adds to and DestroyChild closes.
 */
#include "common/efi_lib.h"
#include "common/protocol_guids.h"
#include "driver/child_of_controller.h"
#include "state/display_child.h"

EFI_STATUS IsChildOfController(EFI_HANDLE controller, EFI_HANDLE child) {
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(bs->OpenProtocolInformation(controller, &guids::PciIo, &entries, &count))) return EFI_UNSUPPORTED;
  EFI_STATUS status = EFI_UNSUPPORTED;
  for (UINTN i = 0; i < count; ++i) {
    if (entries[i].ControllerHandle == child && (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      status = EFI_SUCCESS;
      break;
    }
  }
  // The firmware allocated this array for the caller, so a match leaves the loop by break to reach
  // this free.
  PoolFree(entries);
  return status;
}
