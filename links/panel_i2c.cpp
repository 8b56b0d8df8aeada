// The panel I2C host controllers: set up once per bus change, then one
// write transfer per call.
#include "links/panel_i2c.h"

#include "state/driver_state.h"

// Board data: the buses a board's panel sequences may name. The locations
// and addresses are placeholders for the reference board.
const PanelI2cBus kPanelI2cBuses[kPanelI2cBusCount] = {
    {{0, 21, 0}, 0xFE020000u, 0xFE021000u},
    {{0, 21, 1}, 0xFE022000u, 0xFE023000u},
};

namespace {

// Drops the low 12 bits, which hold the BAR's flag bits; the register window is 4 KiB-aligned.
constexpr UINT32 kBarAddressMask = ~0xFFFu;
constexpr UINT32 kBarLowest = 0x1000;
constexpr UINT32 kBarHighest = 0xFFFFF000u;  // the last 4 KiB are not usable
constexpr UINT32 kIdleChecks = 1000;
constexpr UINT32 kIdlePauseUs = 10;
constexpr UINT32 kSettleUs = 25;
constexpr UINT32 kEnableTries = 2000;
constexpr UINT32 kEnableChecks = 2000;
constexpr UINT32 kByteGapUs = 2;
constexpr UINT32 kTxRoomChecks = 2000;
constexpr UINT32 kDoneChecks = 40002;
constexpr UINT16 kAddressLimit = 1024;
constexpr UINT16 kTenBitFrom = 128;
// The register byte plus the most data a UINT8 length can name, so the buffer in PanelI2cWrite
// cannot overflow.
constexpr UINTN kMaxTransfer = 1 + 255;

// Goes through the base that SetUpController stored, so it reaches whichever bus was set up last.
UINT32 Read(UINT32 reg) { return DeviceMmioRead32(gDriver.links.PanelI2cBase0 + reg); }
VOID Write(UINT32 reg, UINT32 value) { DeviceMmioWrite32(gDriver.links.PanelI2cBase0 + reg, value); }

// Makes `bus` the current controller. The driver state changes only after BAR0 has proved usable,
// so on failure the previous bus and its bases stay valid and the next call for this bus tries
// again.
EFI_STATUS SetUpController(UINT8 bus) {
  const PanelI2cBus& d = kPanelI2cBuses[bus];
  (void)PciFunctionRead32(d.Function, 0x00);
  const UINT32 command = PciFunctionRead32(d.Function, kPciCommand);
  // With memory decoding already on, firmware has placed the controller and its addresses are
  // kept. Otherwise the BARs are written first and decoding is enabled last, so the device does
  // not respond at an unassigned address.
  if ((command & kPciCommandMemory) == 0) {
    PciFunctionWrite32(d.Function, kPciBar0, d.Bar0);
    PciFunctionWrite32(d.Function, kPciBar1, d.Bar1);
    PciFunctionWrite16(d.Function, kPciCommand, kPanelI2cPciCommand);
  }
  // Read back in both cases, so firmware's address and the board's pass the same check; an
  // unassigned BAR reads below the lower bound.
  const UINT32 bar0 = PciFunctionRead32(d.Function, kPciBar0);
  if (bar0 < kBarLowest || bar0 >= kBarHighest) return EFI_NOT_READY;
  const UINT32 bar1 = PciFunctionRead32(d.Function, kPciBar1);
  // The bases must be stored before the writes below, because Write adds PanelI2cBase0 to the
  // register offset.
  gDriver.links.PanelI2cBase0 = bar0 & kBarAddressMask;
  gDriver.links.PanelI2cBase1 = bar1 & kBarAddressMask;
  Write(kPanelI2cBar0Copy, (UINT32)gDriver.links.PanelI2cBase0);
  Write(kPanelI2cBar1Copy, (UINT32)gDriver.links.PanelI2cBase1);
  Write(kPanelI2cClockGate, kPanelI2cClockGateValue);
  gDriver.links.PanelI2cBusInUse = bus;
  return EFI_SUCCESS;
}

// Gives a transfer still on the bus about 10 ms (1000 checks of 10 us) to finish before the
// controller is reprogrammed.
EFI_STATUS WaitIdle() {
  for (UINT32 check = 0; check < kIdleChecks; ++check) {
    if ((Read(kPanelI2cStatus) & kPanelI2cStatusActive) == 0) return EFI_SUCCESS;
    Stall(kIdlePauseUs);
  }
  return EFI_NOT_READY;
}

// Disables the controller, programs timing and target while it is off, then enables it again.
// Disabling is retried up to 2000 times at 25 us, about 50 ms, and enabling has the same budget. A
// controller that does not come up ends the call without another attempt.
EFI_STATUS ProgramTarget(UINT16 address) {
  for (UINT32 attempt = 0; attempt < kEnableTries; ++attempt) {
    Write(kPanelI2cEnable, Read(kPanelI2cEnable) & ~1u);
    if ((Read(kPanelI2cEnableStatus) & 1u) != 0) {
      Stall(kSettleUs);
      continue;
    }
    // Address 0x7F is sent as 7-bit; 0x80 is the first 10-bit one and is written as 0x1080. The
    // target and control registers must agree on the mode.
    const BOOLEAN tenBit = address >= kTenBitFrom;
    Write(kPanelI2cStdHigh, kPanelI2cStdHighCount);
    Write(kPanelI2cStdLow, kPanelI2cStdLowCount);
    Write(kPanelI2cFastHigh, kPanelI2cFastHighCount);
    Write(kPanelI2cFastLow, kPanelI2cFastLowCount);
    Write(kPanelI2cHoldTime, kPanelI2cHoldTimeValue);
    // Interrupts stay masked; WaitDone polls the raw status instead.
    Write(kPanelI2cIntrMask, 0);
    Write(kPanelI2cTarget, tenBit ? (address | kPanelI2cTarget10Bit) : address);
    Write(kPanelI2cRxThreshold, 0);
    Write(kPanelI2cTxThreshold, 0);
    Write(kPanelI2cControl, tenBit ? kPanelI2cControl10Bit : kPanelI2cControl7Bit);
    Stall(kSettleUs);
    Write(kPanelI2cEnable, Read(kPanelI2cEnable) | 1u);
    for (UINT32 check = 0; check < kEnableChecks; ++check) {
      if ((Read(kPanelI2cEnableStatus) & 1u) != 0) {
        (void)Read(kPanelI2cClearIntr);
        return EFI_SUCCESS;
      }
      Stall(kSettleUs);
    }
    return EFI_NOT_READY;
  }
  return EFI_NOT_READY;
}

// Queues the bytes, waiting up to about 50 ms for room before each one. The last byte carries the
// stop flag that ends the transfer, so `count` must be at least 1.
EFI_STATUS SendBytes(const UINT8* bytes, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    UINT32 check = 0;
    while ((Read(kPanelI2cStatus) & kPanelI2cStatusTxNotFull) == 0) {
      if (++check >= kTxRoomChecks) return EFI_TIMEOUT;
      Stall(kSettleUs);
    }
    Write(kPanelI2cData, bytes[i] | (i + 1 == count ? kPanelI2cDataStop : 0));
    Stall(kByteGapUs);
  }
  return EFI_SUCCESS;
}

// Waits about one second at most (40,002 checks of 25 us). Abort is tested before empty, so a
// refused transfer is not reported as done when both bits are set.
EFI_STATUS WaitDone() {
  for (UINT32 check = 0; check < kDoneChecks; ++check) {
    Stall(kSettleUs);
    const UINT32 raw = Read(kPanelI2cRawIntr);
    if (raw & kPanelI2cIntrTxAbort) {
      (void)Read(kPanelI2cAbortSource);
      (void)Read(kPanelI2cClearTxAbort);
      return EFI_DEVICE_ERROR;
    }
    if (raw & kPanelI2cIntrTxEmpty) {
      (void)Read(kPanelI2cClearIntr);
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

}  // namespace

EFI_STATUS PanelI2cWrite(UINT8 bus, UINT16 address, UINT8 reg, UINT8 length, const UINT8* data) {
  if (length == 0 || data == nullptr) return EFI_INVALID_PARAMETER;
  if (address >= kAddressLimit || bus >= kPanelI2cBusCount) return EFI_INVALID_PARAMETER;
  // The register byte and the data go out as one transfer.
  UINT8 transfer[kMaxTransfer];
  transfer[0] = reg;
  for (UINTN i = 0; i < length; ++i) transfer[1 + i] = data[i];

  // Starts out as kPanelI2cNoBus, so the first call sets up a controller; later calls on the same
  // bus skip this.
  if (gDriver.links.PanelI2cBusInUse != bus) {
    EFI_STATUS status = SetUpController(bus);
    if (status != EFI_SUCCESS) return status;
  }
  EFI_STATUS status = WaitIdle();
  if (status != EFI_SUCCESS) return status;
  Stall(kSettleUs);
  status = ProgramTarget(address);
  if (status != EFI_SUCCESS) return status;
  status = SendBytes(transfer, 1u + length);
  if (status != EFI_SUCCESS) return status;
  return WaitDone();
}
