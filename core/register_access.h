// The one way the driver reaches the display controller: 32-bit register
// access at byte offsets from MmioBase, read-modify-write forms (each exactly
// one read and one write, never merged), timed polling, Stall, and PCI
// configuration access of the controller's own function through
// configuration mechanism #1.
#pragma once
#include "uefi/uefi.h"

UINT32 RegRead32(UINT32 offset);
VOID RegWrite32(UINT32 offset, UINT32 value);
VOID RegSetBits32(UINT32 offset, UINT32 bits);
VOID RegClearBits32(UINT32 offset, UINT32 bits);
VOID RegUpdate32(UINT32 offset, UINT32 clearMask, UINT32 setBits);
VOID RegWrite64(UINT32 offset, UINT64 value);

enum class PollWant { Set, Clear };

// Reads first, then pauses `stepUs` between reads until (value & mask) is
// non-zero (Set) or zero (Clear). EFI_TIMEOUT when the budget runs out.
EFI_STATUS PollRegister(UINT32 offset, UINT32 mask, PollWant want, UINT32 budgetUs, UINT32 stepUs);
// As PollRegister, but the budget becomes 60,000,000 µs under RelaxedHardwareMode.
EFI_STATUS PollRegisterRelaxable(UINT32 offset, UINT32 mask, PollWant want, UINT32 budgetUs, UINT32 stepUs);

// The boot services Stall.
VOID Stall(UINTN microseconds);

// 8-bit legacy I/O ports of the display controller (the VGA sequencer).
UINT8 IoPortRead8(UINT16 port);
VOID IoPortWrite8(UINT16 port, UINT8 value);

UINT16 PciCfgRead16(UINT8 reg);
UINT32 PciCfgRead32(UINT8 reg);
VOID PciCfgWrite16(UINT8 reg, UINT16 value);
VOID PciCfgWrite32(UINT8 reg, UINT32 value);

// Configuration space of another PCI function (bus, device, function), and
// 32-bit access to the memory BAR of such a function at its bus address.
struct PciFunctionAddress {
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
};
UINT32 PciFunctionRead32(PciFunctionAddress function, UINT8 reg);
VOID PciFunctionWrite32(PciFunctionAddress function, UINT8 reg, UINT32 value);
VOID PciFunctionWrite16(PciFunctionAddress function, UINT8 reg, UINT16 value);
UINT32 DeviceMmioRead32(UINT64 address);
VOID DeviceMmioWrite32(UINT64 address, UINT32 value);
