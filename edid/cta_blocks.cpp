#include "edid/cta_blocks.h"

#include "edid/edid_integrity.h"

namespace {

constexpr UINT8 kCtaExtensionTag = 0x02;
constexpr UINT8 kCtaRevision3 = 0x03;
constexpr UINTN kCtaDescriptorOffsetByte = 2;
constexpr UINTN kCtaDataBlocksStart = 4;
constexpr UINTN kCtaLastDataByte = kEdidBlockSize - 1;  // the checksum ends the block
constexpr UINT8 kDataBlockVendorSpecific = 3;
constexpr UINT8 kDataBlockExtended = 7;
constexpr UINT8 kExtendedVideoCapability = 0x00;
constexpr UINT8 kVideoCapabilityQs = 0x40;

enum class Want { HdmiVsdb, RangeSelectable };

// Whether a data block of any CTA-861 (revision 3) extension matches.
BOOLEAN FindDataBlock(const UINT8* e, UINTN size, Want want) {
  if (e == nullptr || size < 2 * kEdidBlockSize) return FALSE;
  for (UINT64 at = kEdidBlockSize; at + kEdidBlockSize <= size; at += kEdidBlockSize) {
    const UINT8* cta = e + at;
    if (cta[0] != kCtaExtensionTag || cta[1] < kCtaRevision3) continue;
    UINTN end = cta[kCtaDescriptorOffsetByte];
    if (end > kCtaLastDataByte) end = kCtaLastDataByte;
    for (UINTN b = kCtaDataBlocksStart; b < end;) {
      const UINT8 tag = (UINT8)(cta[b] >> 5);
      const UINTN length = cta[b] & 0x1F;
      if (b + 1 + length > end) break;  // a block past the collection is refused
      const UINT8* p = cta + b + 1;
      if (want == Want::HdmiVsdb && tag == kDataBlockVendorSpecific && length >= 3 &&
          ((UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16)) == kHdmiLlcOui)
        return TRUE;
      if (want == Want::RangeSelectable && tag == kDataBlockExtended && length >= 2 && p[0] == kExtendedVideoCapability &&
          (p[1] & kVideoCapabilityQs) != 0)
        return TRUE;
      b += length + 1;
    }
  }
  return FALSE;
}

}  // namespace

BOOLEAN CtaHasHdmiVsdb(const UINT8* edid, UINTN size) { return FindDataBlock(edid, size, Want::HdmiVsdb); }

BOOLEAN CtaRgbRangeSelectable(const UINT8* edid, UINTN size) {
  return FindDataBlock(edid, size, Want::RangeSelectable);
}
