#include "links/i2c_bus.h"

#include "common/efi_lib.h"
#include "core/register_access.h"

namespace {

enum class I2cOutcome { Success, Retryable, Fatal };

// Reads the status until (status & mask) matches; *last is the final value.
BOOLEAN WaitStatus(UINT32 mask, BOOLEAN wantSet, UINT32* last) {
  UINT32 value = 0;
  for (UINT32 i = 0; i < kI2cPollReads; ++i) {
    value = RegRead32(kI2cStatus);
    if (((value & mask) != 0) == (wantSet != FALSE)) {
      if (last != nullptr) *last = value;
      return TRUE;
    }
  }
  if (last != nullptr) *last = value;
  return FALSE;
}

VOID ResetController() {
  RegWrite32(kI2cCommand, kI2cCommandReset);
  RegWrite32(kI2cCommand, 0);
  WaitStatus(kI2cStatusActive, FALSE, nullptr);
}

BOOLEAN SelectBus(UINT8 pinPair) {
  if (!WaitStatus(kI2cStatusInUse, FALSE, nullptr)) return FALSE;
  RegWrite32(kI2cSelect, pinPair & kI2cSelectPinMask);
  if ((RegRead32(kI2cStatus) & kI2cStatusNoAck) != 0) ResetController();
  return TRUE;
}

VOID ReleaseBus() {
  RegWrite32(kI2cSelect, 0);
  RegWrite32(kI2cStatus, kI2cStatusInUse);
}

// Waits for the data register handshake and classifies what the target did.
I2cOutcome WaitReady() {
  UINT32 status = 0;
  BOOLEAN ready = WaitStatus(kI2cStatusReady, TRUE, &status);
  // A target that never became ready without any error flag is not retried;
  // a no-acknowledge or a bus error (a target holding the clock) is.
  if (!ready && (status & (kI2cStatusNoAck | kI2cStatusError)) == 0) return I2cOutcome::Fatal;
  if ((status & (kI2cStatusNoAck | kI2cStatusError)) != 0) {
    ResetController();
    return I2cOutcome::Retryable;
  }
  return I2cOutcome::Success;
}

I2cOutcome FinishTransfer() {
  return WaitStatus(kI2cStatusActive, FALSE, nullptr) ? I2cOutcome::Success : I2cOutcome::Retryable;
}

I2cOutcome ReadAttempt(UINT8 addressByte, UINT8 pinPair, UINT8 index, UINT32 length, UINT8* buffer) {
  if (!SelectBus(pinPair)) return I2cOutcome::Retryable;
  // Index write, then a read of `length` bytes ended by STOP.
  RegWrite32(kI2cCommand, kI2cCommandStart | kI2cCommandStop | kI2cCommandSendIndex | kI2cCommandAlways |
                              (length << kI2cCommandCountShift) | ((UINT32)index << kI2cCommandIndexShift) |
                              addressByte | kI2cAddressRead);
  for (UINT32 stored = 0; stored < length;) {
    I2cOutcome outcome = WaitReady();
    if (outcome != I2cOutcome::Success) return outcome;
    UINT32 data = RegRead32(kI2cData);
    for (UINT32 b = 0; b < 4 && stored < length; ++b) buffer[stored++] = (UINT8)(data >> (8 * b));
  }
  return FinishTransfer();
}

// Sends `count` (1 or 2) bytes to a 7-bit or 10-bit target.
I2cOutcome WriteAttempt(UINT16 address, UINT8 pinPair, const UINT8* bytes, UINT32 count) {
  UINT32 addressByte;
  UINT32 extra = 0;
  if (address > kI2cTenBitLimit) {
    addressByte = kI2cTenBitPrefix | ((address & kI2cTenBitHighMask) >> 7);
    extra = kI2cCommandSendIndex | ((UINT32)(address & 0xFF) << kI2cCommandIndexShift);
  } else {
    addressByte = (UINT32)address << 1;
  }
  // The segment pointer write ends without STOP: the EDID read that follows
  // must begin with a repeated START for the segment to apply.
  if (address != kI2cSegmentPointerAddress) extra |= kI2cCommandStop;

  UINT32 word = 0;
  for (UINT32 i = 0; i < count; ++i) word |= (UINT32)bytes[i] << (8 * i);
  if (!SelectBus(pinPair)) return I2cOutcome::Retryable;
  RegWrite32(kI2cData, word);
  RegWrite32(kI2cCommand,
             addressByte | (count << kI2cCommandCountShift) | kI2cCommandAlways | kI2cCommandStart | extra);
  I2cOutcome outcome = WaitReady();
  if (outcome != I2cOutcome::Success) return outcome;
  return FinishTransfer();
}

// The E-DDC segment pointer is a one-byte register: the write carries the
// segment alone (a second byte would be a further byte the device may take
// as the segment or refuse).
I2cOutcome SegmentWriteAttempt(UINT8 pinPair, UINT8 segment) {
  I2cOutcome outcome = WriteAttempt(kI2cSegmentPointerAddress, pinPair, &segment, 1);
  ReleaseBus();
  return outcome;
}

}  // namespace

EFI_STATUS I2cRead(UINT8 addressByte, UINT8 pinPair, UINT8 index, UINT32 length, UINT8* buffer) {
  if (length == 0 || length > kI2cMaxReadLength || buffer == nullptr) return EFI_INVALID_PARAMETER;
  I2cOutcome outcome = I2cOutcome::Retryable;
  for (UINT32 attempt = 0; attempt < kI2cAttempts; ++attempt) {
    if (attempt > 0) MemSet(buffer, length, 0);
    outcome = ReadAttempt(addressByte, pinPair, index, length, buffer);
    ReleaseBus();
    if (outcome != I2cOutcome::Retryable) break;
  }
  return outcome == I2cOutcome::Success ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS I2cRegisterWrite(UINT16 address, UINT8 pinPair, UINT8 index, const UINT8* data) {
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* bytes = nullptr;
  EFI_STATUS status = PoolAllocate(2, (VOID**)&bytes);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  bytes[0] = index;
  bytes[1] = *data;
  I2cOutcome outcome = I2cOutcome::Retryable;
  for (UINT32 attempt = 0; attempt < kI2cAttempts; ++attempt) {
    outcome = WriteAttempt(address, pinPair, bytes, 2);
    ReleaseBus();
    if (outcome != I2cOutcome::Retryable) break;
  }
  PoolFree(bytes);
  return outcome == I2cOutcome::Success ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS I2cSegmentPointerWrite(UINT8 pinPair, UINT8 segment) {
  I2cOutcome outcome = I2cOutcome::Retryable;
  for (UINT32 attempt = 0; attempt < kI2cAttempts && outcome == I2cOutcome::Retryable; ++attempt)
    outcome = SegmentWriteAttempt(pinPair, segment);
  return outcome == I2cOutcome::Success ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS I2cSegmentedRead(UINT8 addressByte, UINT8 pinPair, UINT8 segment, UINT8 index, UINT32 length,
                            UINT8* buffer) {
  if (length == 0 || length > kI2cMaxReadLength || buffer == nullptr) return EFI_INVALID_PARAMETER;
  // A failed attempt ends with STOP, which resets the segment pointer to 0:
  // every retry writes the segment again before it reads.
  I2cOutcome outcome = I2cOutcome::Retryable;
  for (UINT32 attempt = 0; attempt < kI2cAttempts && outcome == I2cOutcome::Retryable; ++attempt) {
    if (attempt > 0) MemSet(buffer, length, 0);
    outcome = SegmentWriteAttempt(pinPair, segment);
    if (outcome != I2cOutcome::Success) continue;
    outcome = ReadAttempt(addressByte, pinPair, index, length, buffer);
    ReleaseBus();
  }
  return outcome == I2cOutcome::Success ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
