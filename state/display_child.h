// A displayable path published as a child handle of the controller.
#pragma once
#include "common/efi_lib.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

constexpr UINT64 kDisplayChildSignature = RecordSignature("DGCS");

struct DisplayChild {
  UINT64 Signature;  // kDisplayChildSignature
  EFI_HANDLE Handle;  // NULL until the handle is created and after it is destroyed
  EFI_PCI_IO_PROTOCOL* PciIo;  // opened BY_CHILD_CONTROLLER for this child
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_EDID_DISCOVERED_PROTOCOL EdidDiscovered;  // owns its EDID copy
  EFI_EDID_ACTIVE_PROTOCOL EdidActive;  // shares EdidDiscovered's buffer or owns an override copy
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // parent path + this child's _ADR node; owned
  PANEL_BRIGHTNESS_PROTOCOL Brightness;
  PANEL_DPCD_ACCESS_PROTOCOL Dpcd;
  EFI_UNICODE_STRING_TABLE* NameTable;  // owned
  OutputPair* Pair;
  LIST_ENTRY Link;  // DisplayChildList
};
