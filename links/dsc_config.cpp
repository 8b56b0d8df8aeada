// Slice geometry, rate-control parameters and the picture parameter set of
// a compressed stream.
#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "links/dsc.h"
#include "links/dsc_caps.h"

namespace {

constexpr UINT32 kRcModelSize = 8192;
constexpr UINT32 kRcEdgeFactor = 6;
constexpr UINT32 kRcTargetOffsetHigh = 3;
constexpr UINT32 kRcTargetOffsetLow = 3;
constexpr UINT32 kMinDsiSliceArea = 15000;
constexpr UINT32 kFirstSliceHeight = 96;
// Largest value the 12-bit scale decrement field of the PPS can hold.
constexpr UINT32 kScaleDecrementNone = 4095;
constexpr UINT32 kMaxField16 = 65535;

// DscDeriveConfig divides each by 64 so that it fits a byte: 896 becomes 14 and 8064 becomes 126.
constexpr UINT32 kRcBufThresholds[kDscRcBufThreshCount] = {896,  1792, 2688, 3584, 4480, 5376, 6272,
                                                           6720, 7168, 7616, 7744, 7872, 8000, 8064};

// One recommended rate-control parameter set.
struct RcParams {
  UINT32 InitialXmitDelay, FirstLineBpgOffset, InitialOffset, FlatnessMinQp, FlatnessMaxQp, Limit0, Limit1;
  INT8 Range[kDscRcRangeCount][3];  // minimum QP, maximum QP, bpg offset
};

// A value's position here is its row in kRc8Bpc, so the two tables must keep the same order.
constexpr UINT32 kBppChoices[] = {6, 8, 10, 12, 15};
constexpr UINT32 kBpcCodes[] = {2, 4, 8, 16, 32};

// The sets for 8 bits per component, by compressed bits per pixel. Only
// these are held: eDP panels, the outputs that run compressed, always use 8
// bits per component.
constexpr RcParams kRc8Bpc[5] = {
    {768, 15, 6144, 3, 13, 11, 11,
     {{0, 4, 0}, {1, 6, -2}, {3, 8, -2}, {4, 8, -4}, {5, 9, -6}, {5, 9, -6}, {6, 9, -6}, {6, 10, -8}, {7, 11, -8},
      {8, 12, -10}, {9, 12, -10}, {10, 12, -12}, {10, 12, -12}, {11, 12, -12}, {13, 14, -12}}},
    {512, 12, 6144, 3, 12, 11, 11,
     {{0, 4, 2}, {0, 4, 0}, {1, 5, 0}, {1, 6, -2}, {3, 7, -4}, {3, 7, -6}, {3, 7, -8}, {3, 8, -8}, {3, 9, -8},
      {3, 10, -10}, {5, 11, -10}, {5, 12, -12}, {5, 13, -12}, {7, 13, -12}, {13, 15, -12}}},
    {410, 15, 5632, 3, 12, 11, 11,
     {{0, 3, 2}, {0, 4, 0}, {1, 5, 0}, {2, 6, -2}, {3, 7, -4}, {3, 7, -6}, {3, 7, -8}, {3, 8, -8}, {3, 9, -8},
      {3, 9, -10}, {5, 10, -10}, {5, 10, -10}, {5, 11, -12}, {7, 11, -12}, {11, 12, -12}}},
    {341, 15, 2048, 3, 12, 11, 11,
     {{0, 2, 2}, {0, 4, 0}, {1, 5, 0}, {1, 6, -2}, {3, 7, -4}, {3, 7, -6}, {3, 7, -8}, {3, 8, -8}, {3, 9, -8},
      {3, 10, -10}, {5, 11, -10}, {5, 12, -12}, {5, 13, -12}, {7, 13, -12}, {13, 15, -12}}},
    {273, 15, 2048, 3, 12, 11, 11,
     {{0, 0, 10}, {0, 1, 8}, {0, 1, 6}, {0, 2, 4}, {1, 2, 2}, {1, 3, 0}, {1, 3, -2}, {2, 4, -4}, {2, 5, -6},
      {3, 5, -8}, {4, 6, -10}, {4, 7, -10}, {5, 7, -12}, {7, 8, -12}, {8, 9, -12}}},
};

// Rounds up: CeilDiv(640, 3) is 214. The divisor must not be 0, and the quotient is cut to 32
// bits.
UINT32 CeilDiv(UINT64 a, UINT64 b) { return (UINT32)((a + b - 1) / b); }

}  // namespace

UINT32 DscBitsPerComponent(UINT32 code) {
  switch (code) {
    case 2: return 8;
    case 4: return 10;
    case 8: return 12;
    case 16: return 14;
    case 32: return 16;
    default: return 0;
  }
}

namespace {

// On a miss `index` is left as it was, so the result has to be tested before it is used.
BOOLEAN IndexOf(const UINT32* list, UINTN count, UINT32 value, UINTN* index) {
  for (UINTN i = 0; i < count; ++i)
    if (list[i] == value) {
      *index = i;
      return TRUE;
    }
  return FALSE;
}

// High byte first, as the PPS stores its 16-bit fields; bits above 15 are dropped.
VOID Put16(UINT8* p, UINT32 v) {
  p[0] = (UINT8)(v >> 8);
  p[1] = (UINT8)v;
}

}  // namespace

// The width is compared first because a width of 0 would also leave no remainder. A line of 3840
// in 4 slices passes with 960 each, while 1366 leaves 2 pixels over and fails.
BOOLEAN DscSlicesTileLine(const DisplayOutput* output) {
  const DscConfig* c = DscConfigOf(output);
  if (c == nullptr || c->SliceCountCap == 0) return FALSE;
  const UINT32 width = output->Timing.HorizontalActive;
  return width >= c->SliceCountCap && width % c->SliceCountCap == 0 ? TRUE : FALSE;
}

// Works in place on the config behind the output, so a failure part way leaves the fields set so
// far changed. It has to run before DscComputeRateControl, which reads the slice size, initial
// offset, scale and transmit delay stored here.
EFI_STATUS DscDeriveConfig(const DisplayOutput* output) {
  DscConfig* c = DscConfigOf(output);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 width = output->Timing.HorizontalActive;
  const UINT32 height = output->Timing.VerticalActive;

  // A code with bit 2 set becomes 4, which gets bpcIndex 1 and is refused further down; other
  // codes, 0 included, become 2.
  c->BitsPerComponentCode = (c->BitsPerComponentCode & 4) != 0 ? 4 : 2;
  // A sink offering no slice count cannot take a compressed stream.
  if (c->SliceCountCap == 0) return EFI_INVALID_PARAMETER;
  c->SliceCount = c->SliceCountCap;
  c->SliceWidth = width / c->SliceCount;

  if (c->SliceHeightCap != 0 && height % c->SliceHeightCap == 0) {
    c->SliceHeight = c->SliceHeightCap;
  } else if (height >= kFirstSliceHeight) {
    // Takes the smallest even divisor from 96 up: a height of 2160 stops at 108, giving 20 rows of
    // slices. An even height ends the search at h == height at the latest.
    for (UINT32 h = kFirstSliceHeight; h <= height; h += 2) {
      if (height % h == 0) {
        c->SliceHeight = h;
        break;
      }
    }
  }
  // The slices tile the line exactly: a remainder would be pixels no slice
  // carries (the PPS has one slice width).
  if (!DscSlicesTileLine(output)) return EFI_INVALID_PARAMETER;
  if (output->OutputKind == kOutputKindDsi && (UINT64)c->SliceWidth * c->SliceHeight < kMinDsiSliceArea)
    return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < kDscRcBufThreshCount; ++i) c->RcBufThresh[i] = kRcBufThresholds[i] / 64;

  UINTN bppIndex = 0, bpcIndex = 0;
  // The whole part picks the row: 128 is 8 bits per pixel and row 1. A value of 136 picks the same
  // row, while BitsPerPixelX16 keeps its fraction for the later calculations.
  if (!IndexOf(kBppChoices, 5, c->BitsPerPixelX16 / 16, &bppIndex)) return EFI_INVALID_PARAMETER;
  if (!IndexOf(kBpcCodes, 5, c->BitsPerComponentCode, &bpcIndex)) return EFI_INVALID_PARAMETER;
  if (bpcIndex != 0) return EFI_INVALID_PARAMETER;  // only the 8-bit sets are held
  const RcParams& rc = kRc8Bpc[bppIndex];
  c->InitialXmitDelay = rc.InitialXmitDelay;
  c->FirstLineBpgOffset = rc.FirstLineBpgOffset;
  c->InitialOffset = rc.InitialOffset;
  c->FlatnessMinQp = rc.FlatnessMinQp;
  c->FlatnessMaxQp = rc.FlatnessMaxQp;
  c->RcQuantIncrLimit0 = rc.Limit0;
  c->RcQuantIncrLimit1 = rc.Limit1;
  for (UINTN r = 0; r < kDscRcRangeCount; ++r) {
    c->RcRange[r][0] = (UINT32)rc.Range[r][0];
    c->RcRange[r][1] = (UINT32)rc.Range[r][1];
    c->RcRange[r][2] = (UINT32)(rc.Range[r][2] & 0x3F);  // 6-bit two's complement
  }
  // Keeps the divisor of the next line above 0. An offset of 6144 gives a scale of 65536 / 2048 =
  // 32.
  if (c->InitialOffset >= kRcModelSize) return EFI_INVALID_PARAMETER;
  c->InitialScaleValue = 65536 / (kRcModelSize - c->InitialOffset);
  return EFI_SUCCESS;
}

// Needs the fields DscDeriveConfig fills. DscEnable calls it again with a smaller SliceHeight
// after a failure, so it must give the same result when repeated on its own output. The numbers
// below follow a 960 x 108 RGB slice at 8 bits per component and 8 bits per pixel.
EFI_STATUS DscComputeRateControl(const DisplayOutput* output) {
  DscConfig* c = DscConfigOf(output);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 bpc = DscBitsPerComponent(c->BitsPerComponentCode);
  const UINT64 bpp16 = c->BitsPerPixelX16;
  if (bpc == 0 || bpp16 == 0 || c->SliceWidth == 0 || c->SliceHeight == 0) return EFI_INVALID_PARAMETER;

  // Bytes per slice line: 128 is 16 (sixteenths of a bit) times 8 bits, so 128 * 960 / 128 = 960.
  c->SliceChunkSize = CeilDiv(bpp16 * c->SliceWidth, 128);

  const INT64 m = bpc <= 10 ? 48 : 64;
  // Starts from the upper bound and steps down until the rest of the slice is a multiple of m.
  // Here n starts at 246, the slice has 829440 bits, a multiple of 48, and n ends at 240.
  INT64 n = c->RgbCapable ? 3 * (m + 4 * bpc + 2) : 3 * (m + 4 * bpc) + 2;
  const INT64 sliceBits = 8 * (INT64)c->SliceChunkSize * c->SliceHeight;
  while (n > 0 && (sliceBits - n) % m != 0) --n;

  const INT64 groups = CeilDiv(c->SliceWidth, 3);
  // Very narrow slices lower the starting scale so that the interval below does not reach 0. With
  // 320 groups and a scale of 32 nothing changes, and the interval is 320 / 24 = 13.
  if (groups < (INT64)c->InitialScaleValue - 8) c->InitialScaleValue = (UINT32)(groups + 8);
  c->ScaleDecrementInterval =
      c->InitialScaleValue <= 8 ? kScaleDecrementNone : (UINT32)(groups / (c->InitialScaleValue - 8));

  // 240 - 4096 + 8192 = 4336. The range check also keeps the divisor of finalScale above 0.
  const INT64 finalOffset = n - (INT64)((c->InitialXmitDelay * bpp16 + 8) >> 4) + kRcModelSize;
  if (finalOffset < 0 || finalOffset >= kRcModelSize) return EFI_INVALID_PARAMETER;
  c->FinalOffset = (UINT32)finalOffset;

  // The factor 2048 gives the offset 11 fraction bits: 12 * 2048 / 107 rounds up to 230. A slice
  // of one line has no further lines to spread the cost over and would divide by 0.
  const UINT64 nfl = c->SliceHeight < 2 ? 0 : CeilDiv((UINT64)c->FirstLineBpgOffset * 2048, c->SliceHeight - 1);
  if (nfl > kMaxField16) return EFI_INVALID_PARAMETER;
  c->NflBpgOffset = (UINT32)nfl;

  // 240 - 6144 + 8192 = 2288, which spread over 320 * 108 groups rounds up to 136. The sign is
  // tested before the cast to unsigned, where a negative budget would become huge.
  const INT64 budget = n - (INT64)c->InitialOffset + kRcModelSize;
  if (budget < 0) return EFI_INVALID_PARAMETER;
  const UINT64 sliceBpg = CeilDiv((UINT64)budget * 2048, (UINT64)groups * c->SliceHeight);
  if (sliceBpg > kMaxField16) return EFI_INVALID_PARAMETER;
  c->SliceBpgOffset = (UINT32)sliceBpg;

  const UINT64 finalScale = 65536 / (kRcModelSize - c->FinalOffset);
  UINT64 increment = 0;
  // Below 10 the factor finalScale - 9 would be 0 or wrap, so the interval stays 0. Here
  // finalScale is 16, the divisor 7 * (230 + 136) = 2562 and the interval 3466.
  if (finalScale >= 10) {
    const UINT64 divisor = (finalScale - 9) * (c->NflBpgOffset + c->SliceBpgOffset);
    if (divisor == 0) return EFI_INVALID_PARAMETER;
    increment = (UINT64)c->FinalOffset * 2048 / divisor;
  }
  if (increment > kMaxField16) return EFI_INVALID_PARAMETER;
  c->ScaleIncrementInterval = (UINT32)increment;

  // (3840 + 4096 - 6144 + 8192) * 16 = 159744; divided by 128 that is 1248, and less the 512 of
  // transmit delay it leaves a decoder delay of 736.
  const INT64 hrdBits = (groups * c->FirstLineBpgOffset + (INT64)(c->InitialXmitDelay * bpp16) / 16 -
                         (INT64)c->InitialOffset + kRcModelSize) * 16;
  if (hrdBits < 0) return EFI_INVALID_PARAMETER;
  const INT64 decDelay = (INT64)CeilDiv((UINT64)hrdBits, bpp16) - (INT64)c->InitialXmitDelay;
  if (decDelay < 0 || decDelay > kMaxField16) return EFI_INVALID_PARAMETER;
  c->InitialDecDelay = (UINT32)decDelay;
  return EFI_SUCCESS;
}

// Without a config the set stays all zero. The 16-bit fields are written as they are, relying on
// the range checks in DscComputeRateControl, so that has to succeed first.
VOID DscBuildPps(const DisplayOutput* output, UINT8 pps[kDscPpsSize]) {
  MemSet(pps, kDscPpsSize, 0);
  const DscConfig* c = DscConfigOf(output);
  if (c == nullptr) return;
  pps[0] = 0x11;
  pps[3] = (UINT8)((DscBitsPerComponent(c->BitsPerComponentCode) << 4) | (c->LineBufferDepth & 0xF));
  pps[4] = (UINT8)(((c->BlockPredEnable & 1) << 5) | (1u << 4) | ((c->BitsPerPixelX16 >> 8) & 0x3));
  pps[5] = (UINT8)c->BitsPerPixelX16;
  Put16(pps + 6, output->Timing.VerticalActive);
  Put16(pps + 8, output->Timing.HorizontalActive);
  Put16(pps + 10, c->SliceHeight);
  Put16(pps + 12, c->SliceWidth);
  Put16(pps + 14, c->SliceChunkSize);
  Put16(pps + 16, c->InitialXmitDelay & 0x3FF);
  Put16(pps + 18, c->InitialDecDelay);
  pps[21] = (UINT8)(c->InitialScaleValue & 0x3F);
  Put16(pps + 22, c->ScaleIncrementInterval);
  Put16(pps + 24, c->ScaleDecrementInterval & 0xFFF);
  pps[27] = (UINT8)(c->FirstLineBpgOffset & 0x1F);
  Put16(pps + 28, c->NflBpgOffset);
  Put16(pps + 30, c->SliceBpgOffset);
  Put16(pps + 32, c->InitialOffset);
  Put16(pps + 34, c->FinalOffset);
  pps[36] = (UINT8)(c->FlatnessMinQp & 0x1F);
  pps[37] = (UINT8)(c->FlatnessMaxQp & 0x1F);
  Put16(pps + 38, kRcModelSize);
  pps[40] = (UINT8)kRcEdgeFactor;
  pps[41] = (UINT8)(c->RcQuantIncrLimit0 & 0x1F);
  pps[42] = (UINT8)(c->RcQuantIncrLimit1 & 0x1F);
  pps[43] = (UINT8)((kRcTargetOffsetHigh << 4) | kRcTargetOffsetLow);
  // The 14 thresholds fill bytes 44 to 57, right up to the first range at 58.
  for (UINTN i = 0; i < kDscRcBufThreshCount; ++i) pps[44 + i] = (UINT8)c->RcBufThresh[i];
  for (UINTN r = 0; r < kDscRcRangeCount; ++r) {
    // Minimum QP is in the top five bits, maximum QP in the next five and the offset in the low
    // six: {3, 8, -2} packs to 0x1A3E. The engine registers use another order, see RangeWord.
    const UINT32 v = ((c->RcRange[r][0] & 0x1F) << 11) | ((c->RcRange[r][1] & 0x1F) << 6) | (c->RcRange[r][2] & 0x3F);
    Put16(pps + 58 + 2 * r, v);
  }
}
