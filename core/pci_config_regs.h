// Configuration-space registers of the display controller's own PCI function.
#pragma once
#include "uefi/uefi.h"

constexpr UINT8 kPciCfgDeviceId = 0x02;
constexpr UINT8 kPciCfgCommand = 0x04;  // command (16 bits) / command+status (32 bits)
constexpr UINT8 kPciCfgBar0 = 0x10;
constexpr UINT8 kPciCfgBar0High = 0x14;
constexpr UINT8 kPciCfgBar2 = 0x18;
constexpr UINT8 kPciCfgBar2High = 0x1C;

constexpr UINT16 kPciCommandIoEnable = 0x0001;
constexpr UINT16 kPciCommandMemoryEnable = 0x0002;

// Memory BAR: bits 2:1 are the type (2 = 64-bit), bits 3:0 are flags.
constexpr UINT32 kPciBarTypeMask = 0x6;
constexpr UINT32 kPciBarType64 = 0x4;
constexpr UINT64 kPciBarFlagMask = 0xF;
