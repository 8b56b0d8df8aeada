// GUID objects of the protocols the driver opens, installs and removes (the
// boot services take non-const GUID pointers).
#pragma once
#include "uefi/uefi.h"

namespace guids {
// Each object is an inline variable, so all source files that include this header share one
// instance and one address. The objects are writable only because the boot services take non-const
// pointers. A store to one would change that GUID for every user in the driver, so treat them as
// constants after initialisation.
inline EFI_GUID PciIo = EFI_PCI_IO_PROTOCOL_GUID;
inline EFI_GUID DevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
inline EFI_GUID LoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;
inline EFI_GUID DriverBinding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
inline EFI_GUID ComponentName2 = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
inline EFI_GUID DriverString = DRIVER_STRING_PROTOCOL_GUID;
inline EFI_GUID DriverVersionName = DRIVER_VERSION_NAME_PROTOCOL_GUID;
inline EFI_GUID DisplayAuxAccess = DISPLAY_AUX_ACCESS_PROTOCOL_GUID;
inline EFI_GUID DisplayChildPrivate = DISPLAY_CHILD_ID_GUID;
inline EFI_GUID GraphicsOutput = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
inline EFI_GUID EdidDiscovered = EFI_EDID_DISCOVERED_PROTOCOL_GUID;
inline EFI_GUID EdidActive = EFI_EDID_ACTIVE_PROTOCOL_GUID;
inline EFI_GUID EdidOverride = EFI_EDID_OVERRIDE_PROTOCOL_GUID;
inline EFI_GUID PanelBrightness = PANEL_BRIGHTNESS_PROTOCOL_GUID;
inline EFI_GUID PanelDpcdAccess = PANEL_DPCD_ACCESS_PROTOCOL_GUID;
}  // namespace guids
