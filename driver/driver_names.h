// The names the driver gives itself, its controller and each child display
// path, through Component Name 2 and the driver's version-name and string
// protocols.
#pragma once
#include "driver/display_child.h"
#include "uefi/uefi.h"

// The one language the name protocols offer.
extern CHAR8 kNameLanguages[];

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

// Builds the child's name table from the kinds and display indexes of the
// outputs it drives ("HDMI3", "EDP1 + DP2"). The caller frees a previous table.
EFI_STATUS BuildChildName(DisplayChild* child);
// Replaces the child's name by its first string followed by "[ACTIVE]"
// (bounded to 49 characters); the old name stays when memory runs out.
EFI_STATUS MarkChildNameActive(DisplayChild* child);
