#include "edid/edid_hdr_metadata.h"

#include "edid/edid_integrity.h"

namespace {

constexpr UINT16 kLuminanceOfCode[kLuminanceCodeCount] = {
    50, 51, 52, 53, 55, 56, 57, 58, 59, 61, 62, 63, 65, 66, 68, 69,
    71, 72, 74, 75, 77, 79, 81, 82, 84, 86, 88, 90, 92, 94, 96, 98,
    100, 102, 104, 107, 109, 111, 114, 116, 119, 122, 124, 127, 130, 133, 135, 138,
    141, 145, 148, 151, 154, 158, 161, 165, 168, 172, 176, 179, 183, 187, 192, 196,
    200, 204, 209, 213, 218, 223, 228, 233, 238, 243, 248, 254, 259, 265, 271, 277,
    283, 289, 295, 302, 308, 315, 322, 329, 336, 344, 351, 359, 367, 375, 383, 391,
    400, 409, 418, 427, 436, 446, 456, 465, 476, 486, 497, 508, 519, 530, 542, 554,
    566, 578, 591, 604, 617, 630, 644, 658, 673, 687, 703, 718, 734, 750, 766, 783,
    800, 818, 835, 854, 872, 892, 911, 931, 951, 972, 993, 1015, 1037, 1060, 1083, 1107,
    1131, 1156, 1181, 1207, 1234, 1261, 1288, 1317, 1345, 1375, 1405, 1436, 1467, 1499, 1532, 1566,
    1600, 1635, 1671, 1707, 1745, 1783, 1822, 1862, 1903, 1944, 1987, 2030, 2075, 2120, 2167, 2214,
    2263, 2312, 2363, 2415, 2468, 2522, 2577, 2633, 2691, 2750, 2810, 2872, 2934, 2999, 3064, 3131,
    3200, 3270, 3342, 3415, 3490, 3566, 3644, 3724, 3805, 3889, 3974, 4061, 4150, 4241, 4334, 4429,
    4525, 4625, 4726, 4829, 4935, 5043, 5154, 5266, 5382, 5500, 5620, 5743, 5869, 5997, 6129, 6263,
    6400, 6540, 6683, 6830, 6979, 7132, 7288, 7448, 7611, 7778, 7948, 8122, 8300, 8482, 8667, 8857,
    9051, 9249, 9452, 9659, 9870, 10086, 10307, 10533, 10763, 10999, 11240, 11486, 11738, 11995, 12257, 12526,
};

constexpr UINT8 kCtaTag = 2;
constexpr UINT8 kCtaMinRevision = 3;
constexpr UINT8 kTagShift = 5;
constexpr UINT8 kLengthMask = 0x1F;
// Payload bytes after the header: 1 extended tag, 2 EOTFs, 3 descriptors,
// 4 maximum, 5 frame-average maximum, 6 minimum luminance code.
constexpr UINT32 kMaxCodeByte = 4;
constexpr UINT32 kAverageCodeByte = 5;
constexpr UINT32 kMinCodeByte = 6;

}  // namespace

UINT32 LuminanceOfCode(UINT8 code) { return kLuminanceOfCode[code]; }

VOID EdidHdrLuminance(const UINT8* edid, UINT32 size, HdrLuminance* result) {
  *result = HdrLuminance{};
  if (edid == nullptr || size < kEdidBlockSize || !EdidHeaderMatches(edid, size)) return;
  UINT32 extensions = edid[kEdidExtensionCountOffset];
  if (extensions == 0) return;
  if (extensions > kEdidMaxExtensionsWalked) extensions = kEdidMaxExtensionsWalked;
  const UINT32 present = size / kEdidBlockSize - 1;
  if (extensions > present) extensions = present;

  const UINT8* chosen = nullptr;  // the last HDR static metadata block, when usable
  for (UINT32 e = 1; e <= extensions; ++e) {
    const UINT8* block = edid + e * kEdidBlockSize;
    if (block[0] != kCtaTag || block[1] < kCtaMinRevision) continue;
    for (UINT32 offset = kCtaDataBlocksStart; offset < kCtaDataBlocksLimit;) {
      const UINT8 header = block[offset];
      const UINT32 length = header & kLengthMask;
      if ((header >> kTagShift) == kCtaExtendedTagCode && offset + 1 < kEdidBlockSize &&
          block[offset + 1] == kCtaHdrStaticMetadataTag) {
        // A later block replaces an earlier one; only one long enough, and
        // inside its extension, gives values.
        const BOOLEAN usable = length >= kHdrStaticMetadataMinPayload && offset + kMinCodeByte < kEdidBlockSize;
        chosen = usable ? block + offset : nullptr;
      }
      offset += length + 1;
    }
  }
  if (chosen == nullptr) return;
  result->Found = TRUE;
  result->MaxNits = LuminanceOfCode(chosen[kMaxCodeByte]);
  result->FrameAverageNits = LuminanceOfCode(chosen[kAverageCodeByte]);
  const UINT32 minCode = chosen[kMinCodeByte];
  result->MinNits = result->FrameAverageNits * minCode * minCode / kMinLuminanceDivisor;
}
