#include "links/aux_channel.h"

#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

struct AuxChannelEntry {
  UINT8 Code;
  UINT32 Control;
};

constexpr AuxChannelEntry kAuxChannels[] = {
    {0x40, kAuxControlChannel40}, {0x10, kAuxControlChannel10}, {0x20, kAuxControlChannel20},
    {0x60, kAuxControlChannel60}, {0x70, kAuxControlChannel70}, {0x80, kAuxControlChannel80},
    {0x90, kAuxControlChannel90}, {0x30, kAuxControlChannel30},
};

UINT32 AuxDataRegister(UINT32 base, UINTN index) { return base + kAuxDataOffset + (UINT32)(4 * index); }

EFI_STATUS ValidateRequest(UINT32 address, UINT8 request, UINT32 length, const VOID* buffer) {
  if (address > kAuxAddressLimit || length > kAuxMaxPayload) return EFI_INVALID_PARAMETER;
  if (length == 0) return AuxIsNativeRequest(request) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  return buffer == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Reply timeout at its maximum, the sync field at 31, and the AuxKind 2 flag:
// two read-modify-writes, clearing first.
VOID PrepareControl(UINT32 base, UINT32 auxKind) {
  RegClearBits32(base, kAuxControlReplyTimeoutMask | kAuxControlKind2 | kAuxControlSyncMask);
  RegSetBits32(base, kAuxControlReplyTimeoutMax | kAuxControlSyncMask |
                         (auxKind == kAuxKindControlFlagged ? kAuxControlKind2 : 0));
}

UINT8 ReplyHeader(UINT32 base) { return (UINT8)(RegRead32(AuxDataRegister(base, 0)) >> 24); }

// One request of `length` data bytes (0 = address-only) with `payload`
// following the header for writes.
UINT32 BuildRequest(UINT8 code, UINT32 address, UINT32 length, const UINT8* payload, UINT32 payloadBytes,
                    UINT32 words[kAuxDataRegisterCount]) {
  UINT8 message[kAuxMessageMaxBytes] = {};
  AuxBuildHeader(code, address, length, message);
  for (UINT32 i = 0; i < payloadBytes; ++i) message[kAuxHeaderBytes + i] = payload[i];
  UINT32 sendBytes = length == 0 ? (UINT32)(kAuxHeaderBytes - 1) : (UINT32)kAuxHeaderBytes + payloadBytes;
  AuxPackMessage(message, sendBytes, words);
  return sendBytes;
}

}  // namespace

UINT32 AuxChannelBase(UINT8 channel) {
  UINT32 variant = gDriver.core.PlatformVariant;
  if (variant < 1 || variant > 3) return 0;
  for (const AuxChannelEntry& entry : kAuxChannels) {
    if (entry.Code == channel) return entry.Control;
  }
  return 0;
}

EFI_STATUS AuxTransfer(UINT8 channel, UINT32 sendBytes, const UINT32 words[kAuxDataRegisterCount],
                       UINT32* replyDataLength) {
  UINT32 base = AuxChannelBase(channel);
  if (base == 0) return kAuxNoController;
  if (sendBytes > kAuxMessageMaxBytes) return EFI_INVALID_PARAMETER;
  if (replyDataLength != nullptr) *replyDataLength = 0;

  UINT32 control = RegRead32(base);
  if ((control & kAuxControlErrors) != 0) RegWrite32(base, control | kAuxControlErrors);

  for (UINT32 attempt = 0; attempt < kAuxHardwareAttempts; ++attempt) {
    // Idle wait: the 20th pause ends it whatever its read showed.
    UINT32 idle = 0;
    for (UINT32 pauses = 0;;) {
      idle = RegRead32(base);
      Stall(kAuxPollStepUs);
      if (++pauses == kAuxPollCount) return EFI_TIMEOUT;
      if ((idle & kAuxControlBusy) == 0) break;
    }

    for (UINTN i = 0; i < kAuxDataRegisterCount; ++i) RegWrite32(AuxDataRegister(base, i), words[i]);
    RegWrite32(base, (idle & ~kAuxControlSizeMask) | (sendBytes << kAuxControlSizeShift) | kAuxControlBusy);

    // The wait ends on the read that shows done; only a read without it is
    // followed by a pause.
    UINT32 status = 0;
    UINT32 reads = 0;
    while (reads < kAuxPollCount) {
      status = RegRead32(base);
      ++reads;
      if ((status & kAuxControlDone) != 0) break;
      Stall(kAuxPollStepUs);
    }
    // A completion seen only on the last poll counts as a time-out as well.
    if ((status & kAuxControlErrors) != 0 || reads == kAuxPollCount) {
      RegWrite32(base, status | kAuxControlDone | kAuxControlErrors);
      Stall(kAuxRetryPauseUs);
      continue;
    }

    RegWrite32(base, status | kAuxControlDone);
    UINT32 received = (RegRead32(base) & kAuxControlSizeMask) >> kAuxControlSizeShift;
    // Nothing received is no reply: the data registers still hold the
    // request just sent, whose first byte would decode as a reply header.
    if (received == 0) {
      Stall(kAuxRetryPauseUs);
      continue;
    }
    if (replyDataLength != nullptr) *replyDataLength = AuxReplyDataLength(received);
    return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

VOID AuxCopyReply(UINT8 channel, UINT32 count, UINT8* destination) {
  UINT32 base = AuxChannelBase(channel);
  if (base == 0 || destination == nullptr) return;
  if (count > kAuxReplyMaxDataBytes) count = (UINT32)kAuxReplyMaxDataBytes;
  UINT32 words[kAuxDataRegisterCount] = {};
  // Only the registers holding the requested bytes are read (reply data byte
  // i is message byte i + 1).
  UINTN registers = (count + 1 + 3) / 4;
  for (UINTN i = 0; i < registers; ++i) words[i] = RegRead32(AuxDataRegister(base, i));
  for (UINT32 i = 0; i < count; ++i) destination[i] = AuxMessageByte(words, i + 1);
}

EFI_STATUS AuxRead(UINT8 channel, UINT32 address, UINT8 request, UINT32 length, UINT32 auxKind, UINT8* buffer) {
  EFI_STATUS status = ValidateRequest(address, request, length, buffer);
  if (EFI_ERROR(status)) return status;
  UINT32 base = AuxChannelBase(channel);
  if (base == 0) return kAuxNoController;
  PrepareControl(base, auxKind);

  const BOOLEAN native = AuxIsNativeRequest(request);
  UINT32 remaining = length;
  for (UINT32 attempt = 0; attempt < kAuxRequestAttempts; ++attempt) {
    UINT32 words[kAuxDataRegisterCount];
    UINT32 sendBytes = BuildRequest((UINT8)(request + kAuxRequestReadFlag), address, remaining, nullptr, 0, words);
    UINT32 replyLength = 0;
    status = AuxTransfer(channel, sendBytes, words, &replyLength);
    if (EFI_ERROR(status)) return status;

    // The native reply first; an I2C request's own reply only after a native ACK.
    const UINT8 header = ReplyHeader(base);
    AuxReply reply = AuxNativeReply(header);
    if (reply == AuxReply::Ack && !native) reply = AuxI2cReply(header);
    if (reply == AuxReply::Defer) {
      Stall(kAuxRetryPauseUs);
      continue;
    }
    if (reply != AuxReply::Ack) return EFI_DEVICE_ERROR;
    if (!native && length == 0) return EFI_SUCCESS;

    if (replyLength >= remaining) {
      AuxCopyReply(channel, remaining, buffer);
      return EFI_SUCCESS;
    }
    if (replyLength > 0) {
      AuxCopyReply(channel, replyLength, buffer);
      buffer += replyLength;
      remaining -= replyLength;
      // A DPCD address names the byte, so the rest starts where the reply
      // ended; an I2C address names the device, whose own offset has moved.
      if (native) address += replyLength;
    }
    Stall(kAuxRetryPauseUs);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS AuxWrite(UINT8 channel, UINT32 address, UINT8 request, UINT32 length, UINT32 auxKind,
                    const UINT8* buffer) {
  EFI_STATUS status = ValidateRequest(address, request, length, buffer);
  if (EFI_ERROR(status)) return status;
  UINT32 base = AuxChannelBase(channel);
  if (base == 0) return kAuxNoController;
  PrepareControl(base, auxKind);

  const BOOLEAN native = AuxIsNativeRequest(request);
  UINT32 words[kAuxDataRegisterCount];
  UINT32 sendBytes = BuildRequest(request, address, length, buffer, length, words);
  for (UINT32 attempt = 0; attempt < kAuxRequestAttempts; ++attempt) {
    UINT32 replyLength = 0;
    status = AuxTransfer(channel, sendBytes, words, &replyLength);
    if (EFI_ERROR(status)) return status;

    UINT8 header = ReplyHeader(base);
    switch (AuxNativeReply(header)) {
      case AuxReply::Reserved:
        return EFI_DEVICE_ERROR;
      case AuxReply::Defer:
        break;  // retried below
      case AuxReply::Nack:
        if (!native) return EFI_INVALID_PARAMETER;
        if (replyLength > 0) {
          // The NACK carries the number of bytes the sink wrote.
          UINT8 written = 0;
          AuxCopyReply(channel, 1, &written);
          if (written == 0) return EFI_UNSUPPORTED;
        }
        break;
      case AuxReply::Ack:
        if (native) return EFI_SUCCESS;
        switch (AuxI2cReply(header)) {
          case AuxReply::Reserved:
            return EFI_DEVICE_ERROR;
          case AuxReply::Ack:
            // A byte count with an ACK reports a partial write.
            return (length == 0 || replyLength == 0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
          case AuxReply::Nack:
            if (replyLength == 0) return EFI_DEVICE_ERROR;
            break;
          case AuxReply::Defer:
            break;
        }
        break;
    }
    Stall(kAuxRetryPauseUs);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS AuxI2cRead(UINT8 channel, UINT32 length, UINT8 offset, UINT32 auxKind, UINT8* buffer) {
  if (length == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  const BOOLEAN relaxed = gDriver.lifecycle.RelaxedHardwareMode;

  EFI_STATUS status = EFI_SUCCESS;
  if (!relaxed) status = AuxWrite(channel, kDdcEdidAddress, kAuxRequestI2cMot, 0, auxKind, nullptr);
  if (!EFI_ERROR(status)) status = AuxWrite(channel, kDdcEdidAddress, kAuxRequestI2cMot, 1, auxKind, &offset);
  if (EFI_ERROR(status)) {
    AuxWrite(channel, kDdcEdidAddress, kAuxRequestI2c, 0, auxKind, nullptr);
    return status;
  }

  if (!relaxed) status = AuxRead(channel, kDdcEdidAddress, kAuxRequestI2cMot, 0, auxKind, nullptr);
  if (!EFI_ERROR(status)) {
    UINT32 done = 0;
    while (done < length) {
      UINT32 chunk = length - done < kAuxMaxPayload ? length - done : kAuxMaxPayload;
      status = AuxRead(channel, kDdcEdidAddress, kAuxRequestI2cMot, chunk, auxKind, buffer + done);
      if (EFI_ERROR(status)) break;
      done += chunk;
    }
  }
  // Ends the I2C transaction; its own outcome does not change the result.
  AuxRead(channel, kDdcEdidAddress, kAuxRequestI2c, 0, auxKind, nullptr);
  return status;
}

EFI_STATUS AuxI2cSelectSegment(UINT8 channel, UINT32 auxKind, const UINT8* segment) {
  if (segment == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = AuxWrite(channel, kDdcSegmentPointerAddress, kAuxRequestI2cMot, 0, auxKind, nullptr);
  if (!EFI_ERROR(status)) {
    // The E-DDC segment pointer is one byte: the segment is the only byte
    // written (a leading 0x00 would be taken as the segment).
    status = AuxWrite(channel, kDdcSegmentPointerAddress, kAuxRequestI2cMot, 1, auxKind, segment);
    if (EFI_ERROR(status)) status = EFI_DEVICE_ERROR;
  }
  // Left open on success: the EDID read that follows continues the transaction.
  if (!EFI_ERROR(status)) return EFI_SUCCESS;
  AuxWrite(channel, kDdcSegmentPointerAddress, kAuxRequestI2c, 0, auxKind, nullptr);
  return status;
}
