#include "core/register_access.h"

#include "platform/platform.h"
#include "state/driver_state.h"

namespace {

// PCI configuration mechanism #1.
constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT16 kPciConfigDataPort = 0xCFC;
constexpr UINT32 kPciConfigEnable = 0x80000000u;
constexpr UINT32 kRelaxedPollBudgetUs = 60000000u;

UINT64 RegisterAddress(UINT32 offset) { return gDriver.core.MmioBase + offset; }

// Bus 0, device 2, function 0, register 0x10 gives 0x80001010. The low two register bits are
// dropped because the address port selects a whole 32-bit word; 16-bit accesses pick their half at
// the data port.
UINT32 PciConfigAddress(PciFunctionAddress f, UINT8 reg) {
  return kPciConfigEnable | ((UINT32)f.Bus << 16) | ((UINT32)(f.Device & 0x1F) << 11) |
         ((UINT32)(f.Function & 0x7) << 8) | (reg & 0xFCu);
}

PciFunctionAddress OwnFunction() {
  const ControllerLocation& loc = gDriver.core.Location;
  return {(UINT8)loc.Bus, (UINT8)loc.Device, (UINT8)loc.Function};
}

// Runs one configuration access with interrupts off and 0xCF8 restored, so
// that an interrupted or earlier user of the address port is not disturbed.
template <typename Access>
void WithConfigAddress(PciFunctionAddress f, UINT8 reg, Access access) {
  // The previous interrupt state is kept and handed back at the end, rather than interrupts being
  // switched on unconditionally.
  bool interrupts = PlatformDisableInterrupts();
  UINT32 saved = PlatformIoRead32(kPciConfigAddressPort);
  PlatformIoWrite32(kPciConfigAddressPort, PciConfigAddress(f, reg));
  access();
  PlatformIoWrite32(kPciConfigAddressPort, saved);
  PlatformRestoreInterrupts(interrupts);
}

template <typename Access>
void WithConfigAddress(UINT8 reg, Access access) {
  WithConfigAddress(OwnFunction(), reg, access);
}

}  // namespace

UINT32 RegRead32(UINT32 offset) { return PlatformMmioRead32(RegisterAddress(offset)); }

VOID RegWrite32(UINT32 offset, UINT32 value) { PlatformMmioWrite32(RegisterAddress(offset), value); }

VOID RegSetBits32(UINT32 offset, UINT32 bits) { RegWrite32(offset, RegRead32(offset) | bits); }

VOID RegClearBits32(UINT32 offset, UINT32 bits) { RegWrite32(offset, RegRead32(offset) & ~bits); }

// Clearing comes before setting, so a bit present in both masks ends up set. This lets a caller
// replace a field by passing its full mask and the new value.
VOID RegUpdate32(UINT32 offset, UINT32 clearMask, UINT32 setBits) {
  RegWrite32(offset, (RegRead32(offset) & ~clearMask) | setBits);
}

VOID RegWrite64(UINT32 offset, UINT64 value) { PlatformMmioWrite64(RegisterAddress(offset), value); }

// Without boot services this returns at once, so the wait loops built on it still end but count
// down without real time passing.
VOID Stall(UINTN microseconds) {
  EFI_BOOT_SERVICES* bs = BootServices();
  if (bs != nullptr) bs->Stall(microseconds);
}

// The first read happens even with a zero budget. With a budget of 25 and a step of 10 there are
// three reads and two pauses; the last 5 µs are not waited for.
EFI_STATUS PollRegister(UINT32 offset, UINT32 mask, PollWant want, UINT32 budgetUs, UINT32 stepUs) {
  // A zero step would never use up the budget.
  if (stepUs == 0) stepUs = 1;
  UINT32 budget = budgetUs;
  for (;;) {
    UINT32 value = RegRead32(offset) & mask;
    // With several bits in the mask, Set is met by one of them, while Clear needs all of them to
    // be zero.
    if ((want == PollWant::Set) ? value != 0 : value == 0) return EFI_SUCCESS;
    // At most budget/step pauses: a remainder smaller than one step is not
    // waited for.
    if (budget < stepUs) return EFI_TIMEOUT;
    Stall(stepUs);
    budget -= stepUs;
    if (budget == 0) return EFI_TIMEOUT;
  }
}

EFI_STATUS PollRegisterRelaxable(UINT32 offset, UINT32 mask, PollWant want, UINT32 budgetUs, UINT32 stepUs) {
  return PollRegister(offset, mask, want, gDriver.lifecycle.RelaxedHardwareMode ? kRelaxedPollBudgetUs : budgetUs,
                      stepUs);
}

// The controller's own configuration space goes through its PCI I/O
// protocol when Start holds one: that addresses the function on its own
// segment and leaves the access mechanism to the firmware. Without it (the
// register-level tests, the benchmarks) mechanism #1 is used.
UINT16 PciCfgRead16(UINT8 reg) {
  UINT16 value = 0;
  if (EFI_PCI_IO_PROTOCOL* io = gDriver.core.PciIo) {
    if (EFI_ERROR(io->Pci.Read(io, EfiPciIoWidthUint16, reg, 1, &value))) value = 0xFFFF;
    return value;
  }
  WithConfigAddress(reg, [&] { value = PlatformIoRead16((UINT16)(kPciConfigDataPort + (reg & 2))); });
  return value;
}

UINT32 PciCfgRead32(UINT8 reg) {
  UINT32 value = 0;
  if (EFI_PCI_IO_PROTOCOL* io = gDriver.core.PciIo) {
    if (EFI_ERROR(io->Pci.Read(io, EfiPciIoWidthUint32, reg, 1, &value))) value = 0xFFFFFFFF;
    return value;
  }
  WithConfigAddress(reg, [&] { value = PlatformIoRead32(kPciConfigDataPort); });
  return value;
}

VOID PciCfgWrite16(UINT8 reg, UINT16 value) {
  if (EFI_PCI_IO_PROTOCOL* io = gDriver.core.PciIo) {
    io->Pci.Write(io, EfiPciIoWidthUint16, reg, 1, &value);
    return;
  }
  WithConfigAddress(reg, [&] { PlatformIoWrite16((UINT16)(kPciConfigDataPort + (reg & 2)), value); });
}

VOID PciCfgWrite32(UINT8 reg, UINT32 value) {
  if (EFI_PCI_IO_PROTOCOL* io = gDriver.core.PciIo) {
    io->Pci.Write(io, EfiPciIoWidthUint32, reg, 1, &value);
    return;
  }
  WithConfigAddress(reg, [&] { PlatformIoWrite32(kPciConfigDataPort, value); });
}

UINT8 IoPortRead8(UINT16 port) { return PlatformIoRead8(port); }

VOID IoPortWrite8(UINT16 port, UINT8 value) { PlatformIoWrite8(port, value); }

UINT32 PciFunctionRead32(PciFunctionAddress function, UINT8 reg) {
  UINT32 value = 0;
  WithConfigAddress(function, reg, [&] { value = PlatformIoRead32(kPciConfigDataPort); });
  return value;
}

VOID PciFunctionWrite32(PciFunctionAddress function, UINT8 reg, UINT32 value) {
  WithConfigAddress(function, reg, [&] { PlatformIoWrite32(kPciConfigDataPort, value); });
}

VOID PciFunctionWrite16(PciFunctionAddress function, UINT8 reg, UINT16 value) {
  WithConfigAddress(function, reg, [&] { PlatformIoWrite16((UINT16)(kPciConfigDataPort + (reg & 2)), value); });
}

// Takes a full address; MmioBase is not added.
UINT32 DeviceMmioRead32(UINT64 address) { return PlatformMmioRead32(address); }

VOID DeviceMmioWrite32(UINT64 address, UINT32 value) { PlatformMmioWrite32(address, value); }
