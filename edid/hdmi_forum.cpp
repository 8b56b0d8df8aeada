#include "edid/hdmi_forum.h"

#include "edid/edid_integrity.h"
#include "state/kind_records.h"

namespace {

constexpr UINT8 kCtaExtensionTag = 0x02;
constexpr UINT8 kCtaRevision3 = 0x03;
constexpr UINTN kCtaDescriptorOffsetByte = 2;
constexpr UINTN kCtaDataBlocksStart = 4;
constexpr UINTN kCtaLastDataByte = kEdidBlockSize - 1;  // the checksum ends the block
constexpr UINT8 kDataBlockVendorSpecific = 3;

// Payload byte `i` (1-based, after the header) of a data block whose payload
// is `length` bytes, 0 when the block is shorter.
UINT8 PayloadByte(const UINT8* block, UINTN length, UINTN i) { return i <= length ? block[i] : 0; }

}  // namespace

VOID ExtractHdmiForumCapabilities(DisplayOutput* output) {
  PortRecord* port = PortRecordOf(output);
  if (port == nullptr) return;
  port->HfVsdbOui = 0;
  port->HfVsdbVersion = 0;
  port->HfVsdbMaxTmdsRate = 0;
  port->HfVsdbFlags = 0;
  const UINT8* e = output->Edid;
  if (e == nullptr || output->EdidSize < 2 * kEdidBlockSize || e[kEdidExtensionCountOffset] == 0) return;

  const UINT8* cta = nullptr;
  for (UINT64 at = kEdidBlockSize; at + kEdidBlockSize <= output->EdidSize; at += kEdidBlockSize) {
    if (e[at] == kCtaExtensionTag && e[at + 1] == kCtaRevision3) {
      cta = e + at;
      break;
    }
  }
  if (cta == nullptr) return;
  // The data block collection ends where the detailed descriptors begin, and
  // never past the block.
  UINTN end = cta[kCtaDescriptorOffsetByte];
  if (end > kCtaLastDataByte) end = kCtaLastDataByte;
  for (UINTN at = kCtaDataBlocksStart; at < end;) {
    const UINT8 header = cta[at];
    const UINTN length = header & 0x1F;
    if (at + 1 + length > end) break;  // a block past the collection is refused
    const UINT8* b = cta + at;
    if ((header >> 5) == kDataBlockVendorSpecific && length >= 3) {
      port->HfVsdbOui = (UINT32)b[1] | ((UINT32)b[2] << 8) | ((UINT32)b[3] << 16);
      if (port->HfVsdbOui == kHdmiForumOui) {
        port->HfVsdbVersion = PayloadByte(b, length, 4);
        port->HfVsdbMaxTmdsRate = PayloadByte(b, length, 5);
        const UINT8 caps = PayloadByte(b, length, 6);
        port->HfVsdbFlags = (UINT8)(((caps & 0x80) ? kHfScdcPresent : 0) | ((caps & 0x40) ? kHfReadRequestCapable : 0) |
                                    ((caps & 0x08) ? kHfScramblingBelow340 : 0));
        if (length >= 7) {
          const UINT8 frl = b[7];
          port->HfVsdbFrl = (UINT8)(((frl >> 4) << kHfFrlRateShift) | (frl > 15 ? kHfFrlCapable : 0));
        }
        return;
      }
      port->HfVsdbOui = 0;
    }
    at += length + 1;
  }
}
