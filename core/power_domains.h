// Display power domains: register 0x45404 holds a request and a state bit per
// domain; 0x42000 a status bit that must follow once the domain is up.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kPowerDomainControl = 0x45404;
constexpr UINT32 kPowerDomainStatus = 0x42000;
constexpr UINT32 kPowerDomainPollBudgetUs = 20;
constexpr UINT32 kPowerDomainPollStepUs = 1;

struct PowerDomainBits {
  UINT32 Request;  // in 0x45404
  UINT32 State;    // in 0x45404
  UINT32 Status;   // in 0x42000
};

constexpr UINT32 kPowerDomainCount = 6;
constexpr PowerDomainBits kPowerDomains[kPowerDomainCount] = {
    {1u << 1, 1u << 0, 1u << 26},   {1u << 3, 1u << 2, 1u << 25},   {1u << 11, 1u << 10, 1u << 21},
    {1u << 13, 1u << 12, 1u << 20}, {1u << 15, 1u << 14, 1u << 19}, {1u << 17, 1u << 16, 1u << 18},
};

// EFI_SUCCESS without writing when the domain is already on;
// EFI_DEVICE_ERROR when the state or status bit does not follow, or for a
// domain number outside 0..5.
EFI_STATUS PowerDomainEnable(UINT32 domain);
// EFI_SUCCESS without writing when the domain is already off.
EFI_STATUS PowerDomainDisable(UINT32 domain);
