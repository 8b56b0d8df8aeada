// The display engine's AUX controllers: one message per transfer with the
// hardware retry, native (DPCD) and I2C-over-AUX reads and writes with their
// reply, defer and partial-reply rules, and the two I2C-over-AUX operations
// that read an EDID (device 0x50 behind the E-DDC segment pointer 0x30).
#pragma once
#include "links/aux_message.h"
#include "uefi/uefi.h"

// AuxControl register (the block's first register; AuxData0..4 follow it).
constexpr UINT32 kAuxControlBusy = 1u << 31;  // write 1 to send; 1 while in flight
constexpr UINT32 kAuxControlDone = 1u << 30;  // write 1 to clear
constexpr UINT32 kAuxControlTimeoutError = 1u << 28;  // write 1 to clear
constexpr UINT32 kAuxControlReplyTimeoutMask = 3u << 26;
constexpr UINT32 kAuxControlReplyTimeoutMax = 3u << 26;
constexpr UINT32 kAuxControlReceiveError = 1u << 25;  // write 1 to clear
constexpr UINT32 kAuxControlSizeShift = 20;
constexpr UINT32 kAuxControlSizeMask = 0x1Fu << kAuxControlSizeShift;
constexpr UINT32 kAuxControlKind2 = 1u << 11;  // requests whose AuxKind is 2
constexpr UINT32 kAuxControlSyncMask = 0x1Fu;  // always 31 before a request
constexpr UINT32 kAuxControlErrors = kAuxControlTimeoutError | kAuxControlReceiveError;
constexpr UINT32 kAuxDataOffset = 4;  // AuxData0 at control + 4, then every 4 bytes

// AuxControl offsets per channel code (variants 1..3 only).
constexpr UINT32 kAuxControlChannel40 = 0x64010;
constexpr UINT32 kAuxControlChannel10 = 0x64110;
constexpr UINT32 kAuxControlChannel20 = 0x64210;
constexpr UINT32 kAuxControlChannel60 = 0x64310;
constexpr UINT32 kAuxControlChannel70 = 0x64410;
constexpr UINT32 kAuxControlChannel80 = 0x64510;
constexpr UINT32 kAuxControlChannel90 = 0x64610;
constexpr UINT32 kAuxControlChannel30 = 0x64710;

// Timing of the controller handshakes.
constexpr UINT32 kAuxHardwareAttempts = 10;
constexpr UINT32 kAuxPollCount = 20;
constexpr UINT32 kAuxPollStepUs = 100;
constexpr UINT32 kAuxRetryPauseUs = 500;
constexpr UINT32 kAuxRequestAttempts = 30;

// AuxKind 2 is the only value that changes a request.
constexpr UINT32 kAuxKindControlFlagged = 2;

// I2C devices reached over AUX for the display data.
constexpr UINT32 kDdcEdidAddress = 0x50;
constexpr UINT32 kDdcSegmentPointerAddress = 0x30;

// AUX requests on a channel code without a controller (any code on variants
// 4 and 5, or a code outside the table) fail with this status, touching no
// register.
constexpr EFI_STATUS kAuxNoController = EFI_NOT_FOUND;

// Control register offset of the channel's AUX block, or 0 when there is none.
UINT32 AuxChannelBase(UINT8 channel);

// Sends `sendBytes` (3..20) message bytes held in `words` and waits for the
// reply, retrying on hardware errors and on completions that received
// nothing (no reply). *replyDataLength: reply bytes after the
// header (0..19). EFI_SUCCESS, EFI_TIMEOUT, or kAuxNoController.
EFI_STATUS AuxTransfer(UINT8 channel, UINT32 sendBytes, const UINT32 words[kAuxDataRegisterCount],
                       UINT32* replyDataLength);

// Copies `count` reply data bytes (at most 19; more are not copied) from the
// data registers to `destination`.
VOID AuxCopyReply(UINT8 channel, UINT32 count, UINT8* destination);

// Native (request 8) or I2C-over-AUX (0, 4) read of `length` (0..16) bytes at
// a 20-bit address. Length 0 is an address-only request (I2C only).
EFI_STATUS AuxRead(UINT8 channel, UINT32 address, UINT8 request, UINT32 length, UINT32 auxKind, UINT8* buffer);
EFI_STATUS AuxWrite(UINT8 channel, UINT32 address, UINT8 request, UINT32 length, UINT32 auxKind,
                    const UINT8* buffer);

// Reads `length` EDID bytes from I2C device 0x50 starting at `offset`; ends
// the I2C transaction.
EFI_STATUS AuxI2cRead(UINT8 channel, UINT32 length, UINT8 offset, UINT32 auxKind, UINT8* buffer);
// Writes the E-DDC segment pointer and, on success, leaves the I2C
// transaction open for the AuxI2cRead that follows.
EFI_STATUS AuxI2cSelectSegment(UINT8 channel, UINT32 auxKind, const UINT8* segment);
