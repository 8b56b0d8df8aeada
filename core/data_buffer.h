// The two banks of the display data buffer and their tuning registers.
#pragma once
#include "uefi/uefi.h"

// In each bank register bit 31 requests power, bit 30 reports it.
constexpr UINT32 kDataBufferBank0 = 0x45008;
constexpr UINT32 kDataBufferBank1 = 0x44FE8;
constexpr UINT32 kDataBufferPowerRequest = 1u << 31;
constexpr UINT32 kDataBufferPowerState = 1u << 30;
constexpr UINT32 kDataBufferEnableBudgetUs = 20;
constexpr UINT32 kDataBufferDisableBudgetUs = 10;
constexpr UINT32 kDataBufferPollStepUs = 2;

constexpr UINT32 kDataBufferTuning[3] = {0x45038, 0x45048, 0x4504C};

// One read-modify-write each, in this order, for every tuning register.
struct FieldChange {
  UINT32 Clear;
  UINT32 Set;
};
constexpr FieldChange kDataBufferTuningChanges[4] = {
    {0x0000000F, 1u << 4},   // bits 3:0 cleared, bit 4 set
    {0x00000F00, 1u << 12},  // bits 11:8 cleared, bit 12 set
    {0x000E0000, 1u << 16},  // bits 19:17 cleared, bit 16 set
    {1u << 21, 1u << 20},
};

// Bank 0, then bank 1 once bank 0 is up. EFI_DEVICE_ERROR on a timeout.
EFI_STATUS DataBufferEnable();
// Bank 0 must power down (EFI_DEVICE_ERROR otherwise); bank 1 is released
// without waiting on the outcome.
EFI_STATUS DataBufferDisable();
VOID DataBufferTune();
