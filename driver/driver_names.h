// The names the driver gives itself, its controller and each child display
// path, through Component Name 2 and the driver's version-name and string
// protocols.
#pragma once
#include "outputs/child_names.h"
#include "state/display_child.h"
#include "uefi/uefi.h"

// Protocol instances installed on the image handle (static data).
extern EFI_COMPONENT_NAME2_PROTOCOL gDisplayComponentName2;
extern DRIVER_VERSION_NAME_PROTOCOL gDisplayDriverVersionName;
extern DRIVER_STRING_PROTOCOL gDisplayDriverString;

// Builds the driver name and version into their buffers and points the
// driver-name, version and controller-name tables at them.
VOID InitializeDriverNames();

// The binding version from the three decimal version components: major in
// bits 31..24, minor in 23..16, build in 15..0.
UINT32 DriverBindingVersion();

EFI_STATUS EFIAPI GetDriverName(IN EFI_COMPONENT_NAME2_PROTOCOL* This, IN CHAR8* Language,
                                OUT CHAR16** DriverName);
EFI_STATUS EFIAPI GetControllerName(IN EFI_COMPONENT_NAME2_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                    IN EFI_HANDLE ChildHandle OPTIONAL, IN CHAR8* Language,
                                    OUT CHAR16** ControllerName);
EFI_STATUS EFIAPI GetDriverVersion(IN DRIVER_VERSION_NAME_PROTOCOL* This, IN CHAR8* Language, OUT CHAR16** Version);
CHAR16* EFIAPI GetDriverString(VOID);
