// The driver's own protocols: the built-in panel's brightness and self-test
// pattern on the shown child, and raw DPCD access by port on the controller.
#pragma once
#include "uefi/uefi.h"

// DPCD registers of the eDP self-test.
constexpr UINT32 kDpcdEdpCapabilityRevision = 0x700;
constexpr UINT32 kDpcdEdpGeneralCapability1 = 0x701;
constexpr UINT8 kDpcdEdpSelfTestCapable = 1u << 4;  // in 0x701
constexpr UINT32 kDpcdEdpConfigurationSet = 0x10A;
constexpr UINT8 kDpcdEdpSelfTestEnable = 1u << 7;  // in 0x10A

constexpr UINT32 kDpcdAccessMaxLength = 16;
// The AuxKind of a DPCD access by port code.
constexpr UINT32 kDpcdAccessAuxKind = 1;

extern const PANEL_BRIGHTNESS_PROTOCOL kPanelBrightnessTemplate;
extern const PANEL_DPCD_ACCESS_PROTOCOL kPanelDpcdAccessTemplate;
extern DISPLAY_AUX_ACCESS_PROTOCOL gDisplayAuxAccess;

EFI_STATUS EFIAPI PanelGetMaxBrightness(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level);
EFI_STATUS EFIAPI PanelGetBrightness(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level);
EFI_STATUS EFIAPI PanelSetBrightnessLevel(IN PANEL_BRIGHTNESS_PROTOCOL* This, IN UINT32 Level);
EFI_STATUS EFIAPI EnablePanelSelfTest(IN PANEL_DPCD_ACCESS_PROTOCOL* This);
EFI_STATUS EFIAPI DisablePanelSelfTest(IN PANEL_DPCD_ACCESS_PROTOCOL* This);
EFI_STATUS EFIAPI ReadDpcd(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length, IN OUT UINT8* Buffer);
EFI_STATUS EFIAPI WriteDpcd(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length, IN OUT UINT8* Buffer);

// AUX channel code of a port code; FALSE for a port code without one.
BOOLEAN AuxChannelOfPortCode(UINT32 portCode, UINT8* channel);
