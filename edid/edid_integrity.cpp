#include "edid/edid_integrity.h"

namespace {
constexpr UINT8 kEdidHeader[kEdidHeaderSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
}  // namespace

BOOLEAN EdidHeaderMatches(const UINT8* data, UINTN length) {
  if (data == nullptr || length < kEdidHeaderSize) return FALSE;
  for (UINT32 i = 0; i < kEdidHeaderSize; ++i) {
    if (data[i] != kEdidHeader[i]) return FALSE;
  }
  return TRUE;
}

BOOLEAN ByteSumIsZero(const UINT8* data, UINTN length) {
  if (data == nullptr) return FALSE;
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = (UINT8)(sum + data[i]);
  return sum == 0;
}

IdentificationKind ClassifyIdentificationProbe(const UINT8* probe, UINTN length) {
  if (EdidHeaderMatches(probe, length)) return IdentificationKind::Edid;
  if (probe == nullptr || length < 2) return IdentificationKind::Unrecognised;
  if (probe[0] < kDisplayIdMinVersionByte || probe[1] > kDisplayIdMaxPayload) return IdentificationKind::Unrecognised;
  return IdentificationKind::DisplayId;
}

BOOLEAN DisplayIdSectionHeaderAcceptable(const UINT8* header, UINTN length) {
  if (header == nullptr || length < kDisplayIdSectionHeaderSize) return FALSE;
  return (header[0] & 0xF0) != 0 && header[1] <= kDisplayIdMaxPayload;
}

UINT32 DisplayIdSectionLength(const UINT8* header) { return (UINT32)header[1] + kDisplayIdSectionHeaderSize; }

UINT32 DisplayIdExtensionCount(const UINT8* header) { return header[3]; }

BOOLEAN EdidOverrideBlockCount(const UINT8* block, UINTN length, UINT32* extensionCount) {
  if (block == nullptr || extensionCount == nullptr || length < kEdidBlockSize) return FALSE;
  if (block[0] != kEdidCtaExtensionTag) return FALSE;
  // Byte 2 is where the detailed timings start; the data blocks end there,
  // and never past the checksum byte.
  UINT32 end = block[2];
  if (end > kEdidBlockSize - 1) end = kEdidBlockSize - 1;
  UINT32 at = kCtaDataCollectionStart;
  while (at < end) {
    const UINT32 tag = block[at] >> 5;
    const UINT32 payload = block[at] & 0x1F;
    if (at + 1 + payload > end) return FALSE;
    if (tag == kCtaExtendedTag && payload >= 2 && block[at + 1] == kCtaHdmiForumEeodbTag && block[at + 2] != 0) {
      *extensionCount = block[at + 2];
      return TRUE;
    }
    at += 1 + payload;
  }
  return FALSE;
}

BOOLEAN OverrideEdidAcceptable(const UINT8* data, UINTN size) {
  // The header and extension count live in block 0, which must be complete.
  if (data == nullptr || size < kEdidBlockSize) return FALSE;
  if (!EdidHeaderMatches(data, size) || !ByteSumIsZero(data, kEdidBlockSize)) return FALSE;
  UINTN blocks = (UINTN)data[kEdidExtensionCountOffset] + 1;
  if (size < blocks * kEdidBlockSize) return FALSE;
  for (UINTN k = 1; k < blocks; ++k) {
    if (!ByteSumIsZero(data + k * kEdidBlockSize, kEdidBlockSize)) return FALSE;
  }
  return TRUE;
}
