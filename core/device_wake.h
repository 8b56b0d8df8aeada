// Device wake handshake: keeps the device's register block awake around a
// read of registers that sleep otherwise (used by the container verifier).
#pragma once
#include "uefi/uefi.h"

// Masked register: the upper 16 bits select which lower bits a write changes.
constexpr UINT32 kDeviceWakeRequest = 0xA188;
constexpr UINT32 kDeviceWakeAckVariant1 = 0x130044;
constexpr UINT32 kDeviceWakeAckVariant5 = 0xDFC;
constexpr UINT32 kDeviceWakeAssert = 0xFFFF0011u;   // bits 0 and 4 set
constexpr UINT32 kDeviceWakeRelease = 0xFFFF0000u;  // bits 0 and 4 cleared
// The acknowledge mirrors the request's lower 16 bits.
constexpr UINT32 kDeviceWakeAcknowledgeMask = 0xFFFFu;
constexpr UINT32 kDeviceWakeTries = 500;
constexpr UINT32 kDeviceWakeStepUs = 10;

// TRUE on the variants that have the handshake (and the registers it guards).
BOOLEAN DeviceWakeAvailable();

// EFI_SUCCESS once the acknowledge matches the request, EFI_DEVICE_ERROR on
// time-out, and EFI_DEVICE_ERROR at once on variants without the handshake.
EFI_STATUS RequestDeviceWake(BOOLEAN assert);
