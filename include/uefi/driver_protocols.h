// Layouts of the protocols this driver produces beyond the standard ones
// (their GUIDs are in driver_guids.h). Consumers outside the driver use the
// same definitions.
#pragma once
#include "uefi/driver_guids.h"
#include "uefi/protocols.h"
#include "uefi/uefi_base.h"

// Returns a driver-owned wide string.
typedef CHAR16*(EFIAPI* DRIVER_STRING_GET)(VOID);
typedef struct {
  UINT64 Revision;  // 1
  DRIVER_STRING_GET GetDriverString;
} DRIVER_STRING_PROTOCOL;

// Driver name, driver version and controller name, with a language list.
typedef struct DRIVER_VERSION_NAME_PROTOCOL DRIVER_VERSION_NAME_PROTOCOL;
typedef EFI_STATUS(EFIAPI* DRIVER_VERSION_NAME_GET_DRIVER_NAME)(IN DRIVER_VERSION_NAME_PROTOCOL* This,
                                                                IN CHAR8* Language, OUT CHAR16** DriverName);
typedef EFI_STATUS(EFIAPI* DRIVER_VERSION_NAME_GET_DRIVER_VERSION)(IN DRIVER_VERSION_NAME_PROTOCOL* This,
                                                                   IN CHAR8* Language, OUT CHAR16** Version);
typedef EFI_STATUS(EFIAPI* DRIVER_VERSION_NAME_GET_CONTROLLER_NAME)(IN DRIVER_VERSION_NAME_PROTOCOL* This,
                                                                    IN EFI_HANDLE ControllerHandle,
                                                                    IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                    IN CHAR8* Language,
                                                                    OUT CHAR16** ControllerName);
struct DRIVER_VERSION_NAME_PROTOCOL {
  DRIVER_VERSION_NAME_GET_DRIVER_NAME GetDriverName;
  DRIVER_VERSION_NAME_GET_DRIVER_VERSION GetDriverVersion;
  DRIVER_VERSION_NAME_GET_CONTROLLER_NAME GetControllerName;
  CHAR8* SupportedLanguages;
};

// Raw DPCD access by port code, on the controller handle.
typedef EFI_STATUS(EFIAPI* DISPLAY_AUX_ACCESS_DPCD)(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length,
                                                    IN OUT UINT8* Buffer);
typedef struct {
  UINT64 Revision;  // 1
  DISPLAY_AUX_ACCESS_DPCD ReadDpcd;
  DISPLAY_AUX_ACCESS_DPCD WriteDpcd;
} DISPLAY_AUX_ACCESS_PROTOCOL;

// Backlight level of the built-in panel a child drives.
typedef struct PANEL_BRIGHTNESS_PROTOCOL PANEL_BRIGHTNESS_PROTOCOL;
typedef EFI_STATUS(EFIAPI* PANEL_BRIGHTNESS_GET)(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level);
typedef EFI_STATUS(EFIAPI* PANEL_BRIGHTNESS_SET)(IN PANEL_BRIGHTNESS_PROTOCOL* This, IN UINT32 Level);
struct PANEL_BRIGHTNESS_PROTOCOL {
  UINT64 Revision;  // 1
  PANEL_BRIGHTNESS_GET GetMaxBrightness;
  PANEL_BRIGHTNESS_GET GetBrightness;
  PANEL_BRIGHTNESS_SET SetBrightness;
};

// Self-test pattern of the eDP panel a child drives.
typedef struct PANEL_DPCD_ACCESS_PROTOCOL PANEL_DPCD_ACCESS_PROTOCOL;
typedef EFI_STATUS(EFIAPI* PANEL_DPCD_SELF_TEST)(IN PANEL_DPCD_ACCESS_PROTOCOL* This);
struct PANEL_DPCD_ACCESS_PROTOCOL {
  UINT64 Revision;  // 1
  PANEL_DPCD_SELF_TEST EnablePanelSelfTest;
  PANEL_DPCD_SELF_TEST DisablePanelSelfTest;
};
