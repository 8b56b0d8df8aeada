// The display engine's I2C bus controller on the DDC pin pairs: reads with an
// index byte, two-byte writes (7- and 10-bit targets, the E-DDC segment
// pointer without STOP), error recovery and retries. Every transfer releases
// the bus whatever happened.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kI2cSelect = 0xC5100;  // bits 4:0 pin pair; 0 releases the bus
constexpr UINT32 kI2cCommand = 0xC5104;
constexpr UINT32 kI2cStatus = 0xC5108;
constexpr UINT32 kI2cData = 0xC510C;  // up to four bytes, first in bits 7:0

constexpr UINT32 kI2cSelectPinMask = 0x1F;

constexpr UINT32 kI2cCommandReset = 1u << 31;  // written 1, then 0
constexpr UINT32 kI2cCommandStart = (1u << 30) | (1u << 29);
constexpr UINT32 kI2cCommandStop = 1u << 27;
constexpr UINT32 kI2cCommandSendIndex = 1u << 26;
constexpr UINT32 kI2cCommandAlways = 1u << 25;
constexpr UINT32 kI2cCommandCountShift = 16;  // bits 24:16
constexpr UINT32 kI2cCommandIndexShift = 8;   // bits 15:8
constexpr UINT32 kI2cAddressRead = 1u;        // address byte bit 0

constexpr UINT32 kI2cStatusInUse = 1u << 15;  // written 1 at the end of a transfer
constexpr UINT32 kI2cStatusError = 1u << 13;
constexpr UINT32 kI2cStatusReady = 1u << 11;
constexpr UINT32 kI2cStatusNoAck = 1u << 10;
constexpr UINT32 kI2cStatusActive = 1u << 9;

constexpr UINT32 kI2cPollReads = 150000;  // pure read loops, no pause
constexpr UINT32 kI2cMaxReadLength = 508;
constexpr UINT32 kI2cAttempts = 4;  // the first and up to three retries
constexpr UINT32 kI2cSegmentPointerAddress = 0x30;
constexpr UINT32 kI2cTenBitLimit = 0x7F;  // addresses above it are 10-bit
constexpr UINT8 kI2cTenBitPrefix = 0xF0;       // then address bits 9:8 in bits 2:1
constexpr UINT16 kI2cTenBitHighMask = 0x300;

// Reads `length` (1..508) bytes from the target of `addressByte` (8-bit form;
// bit 0 is forced to 1) on pin pair `pinPair`, after writing `index`.
EFI_STATUS I2cRead(UINT8 addressByte, UINT8 pinPair, UINT8 index, UINT32 length, UINT8* buffer);

// Writes {index, *data} to a 7-bit or 10-bit target `address`.
EFI_STATUS I2cRegisterWrite(UINT16 address, UINT8 pinPair, UINT8 index, const UINT8* data);

// Writes the E-DDC segment pointer (0x30): the one byte `segment`, ended
// without STOP so that the next read starts with a repeated START.
EFI_STATUS I2cSegmentPointerWrite(UINT8 pinPair, UINT8 segment);

// I2cRead of the target of `addressByte` in E-DDC segment `segment`: each
// attempt writes the segment pointer and then reads through a repeated
// START, so a retry after a failed attempt (whose STOP reset the pointer)
// reads the same segment again.
EFI_STATUS I2cSegmentedRead(UINT8 addressByte, UINT8 pinPair, UINT8 segment, UINT8 index, UINT32 length,
                            UINT8* buffer);
