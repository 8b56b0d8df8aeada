// Child display handles: their creation with device path, private record and
// EDID Discovered; activation with mode list, mode set, Graphics Output
// Protocol, panel protocols and EDID Active; deactivation and destruction.
#pragma once
#include "state/display_child.h"
#include "uefi/uefi.h"

constexpr UINT32 kAdrSchemeBits = 0x80010000;  // device ID scheme, detectable by firmware
constexpr UINT16 kAdrNodeSingle = 8;
constexpr UINT16 kAdrNodeClone = 12;
constexpr UINTN kAdrNodeMax = 12;
// Longest controller device path walked (bytes); a longer one is cut there.
constexpr UINTN kDevicePathWalkLimit = 4096;

UINT32 OutputAdr(const DisplayOutput* output);
// The _ADR node of the pair into `node` (kAdrNodeMax bytes); its length.
UINT16 BuildAdrNode(const OutputPair* pair, UINT8 node[kAdrNodeMax]);

EFI_STATUS CreateChildHandle(EFI_HANDLE controller, DisplayChild* child);
EFI_STATUS ActivateChild(DisplayChild* child);
// Panel options and the panel probe of the pair's eDP outputs, which a mode
// set on them needs.
EFI_STATUS PrepareEdpPanels(const OutputPair* pair);
EFI_STATUS DeactivateChild(DisplayChild* child);
EFI_STATUS InstallPanelProtocols(DisplayChild* child);
VOID AttachEdidOverride(DisplayChild* child);
// Shows `preferred` (after its eDP panel probe when `probePanels`) or, when
// it lights nothing, the next child of `controller` in record order that
// does, which becomes the shown child. Returns `preferred`'s status; *lit
// tells whether any child is shown.
EFI_STATUS ShowChildOrNext(EFI_HANDLE controller, DisplayChild* preferred, BOOLEAN probePanels, BOOLEAN* lit);
EFI_STATUS CreateRequestedChild(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining);
EFI_STATUS CreateAllChildren(EFI_HANDLE controller);
EFI_STATUS DestroyChild(EFI_HANDLE controller, EFI_HANDLE childHandle);
