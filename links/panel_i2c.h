// Writes to I2C devices next to a MIPI panel through the PCI-attached I2C
// host controllers of the board (not the display engine's own I2C bus).
#pragma once
#include "core/register_access.h"
#include "uefi/uefi.h"

// A board's panel I2C bus: where its controller sits on PCI and the two
// 4 KiB-aligned addresses its first two memory BARs get when firmware left
// them unassigned.
struct PanelI2cBus {
  PciFunctionAddress Function;
  UINT32 Bar0;
  UINT32 Bar1;
};

// The board's buses, indexed by the bus number a sequence names.
constexpr UINTN kPanelI2cBusCount = 2;
extern const PanelI2cBus kPanelI2cBuses[kPanelI2cBusCount];

// Controller registers (at BAR0).
constexpr UINT32 kPanelI2cControl = 0x00;
constexpr UINT32 kPanelI2cControl7Bit = 0x65;
constexpr UINT32 kPanelI2cControl10Bit = 0x75;
constexpr UINT32 kPanelI2cTarget = 0x04;
constexpr UINT32 kPanelI2cTarget10Bit = 1u << 12;
constexpr UINT32 kPanelI2cData = 0x10;
constexpr UINT32 kPanelI2cDataStop = 1u << 9;
constexpr UINT32 kPanelI2cStdHigh = 0x14;
constexpr UINT32 kPanelI2cStdLow = 0x18;
constexpr UINT32 kPanelI2cFastHigh = 0x1C;
constexpr UINT32 kPanelI2cFastLow = 0x20;
constexpr UINT32 kPanelI2cStdHighCount = 532;
constexpr UINT32 kPanelI2cStdLowCount = 626;
constexpr UINT32 kPanelI2cFastHighCount = 80;
constexpr UINT32 kPanelI2cFastLowCount = 173;
constexpr UINT32 kPanelI2cIntrMask = 0x30;
constexpr UINT32 kPanelI2cRawIntr = 0x34;
constexpr UINT32 kPanelI2cIntrTxAbort = 1u << 6;
constexpr UINT32 kPanelI2cIntrTxEmpty = 1u << 4;
constexpr UINT32 kPanelI2cRxThreshold = 0x38;
constexpr UINT32 kPanelI2cTxThreshold = 0x3C;
constexpr UINT32 kPanelI2cClearIntr = 0x40;
constexpr UINT32 kPanelI2cClearTxAbort = 0x54;
constexpr UINT32 kPanelI2cEnable = 0x6C;
constexpr UINT32 kPanelI2cStatus = 0x70;
constexpr UINT32 kPanelI2cStatusActive = 1u << 5;
constexpr UINT32 kPanelI2cStatusTxNotFull = 1u << 1;
constexpr UINT32 kPanelI2cHoldTime = 0x7C;
constexpr UINT32 kPanelI2cHoldTimeValue = 50;
constexpr UINT32 kPanelI2cAbortSource = 0x80;
constexpr UINT32 kPanelI2cEnableStatus = 0x9C;
constexpr UINT32 kPanelI2cClockGate = 0x204;
constexpr UINT32 kPanelI2cClockGateValue = 7;
constexpr UINT32 kPanelI2cBar0Copy = 0x240;
constexpr UINT32 kPanelI2cBar1Copy = 0x244;

// PCI configuration of the controller's function.
constexpr UINT8 kPciCommand = 0x04;
constexpr UINT32 kPciCommandMemory = 1u << 1;
constexpr UINT16 kPanelI2cPciCommand = 6;  // memory decoding and bus mastering
constexpr UINT8 kPciBar0 = 0x10;
constexpr UINT8 kPciBar1 = 0x18;

// Writes `reg` then the `length` bytes of `data` to device `address` (7-bit,
// or 10-bit from 128) on panel I2C bus `bus`. EFI_INVALID_PARAMETER for no
// data, an address of 1,024 or more or an unknown bus; EFI_NOT_READY when
// the controller has no usable BAR or cannot be enabled; EFI_DEVICE_ERROR
// when the device refuses (transmit abort); EFI_TIMEOUT when the transfer
// does not finish.
EFI_STATUS PanelI2cWrite(UINT8 bus, UINT16 address, UINT8 reg, UINT8 length, const UINT8* data);
