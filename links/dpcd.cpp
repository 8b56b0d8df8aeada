/*
 * Stateless lookups and bit tests that reduce sink capability bytes and a board limit code to link
 * settings.
 */
#include "links/dpcd.h"

UINT8 DpRateLimit(UINT8 code, UINT16 tableVersion) {
  static constexpr UINT8 kBefore230[] = {kDpRate810, kDpRate540, kDpRate270, kDpRate162};
  static constexpr UINT8 kFrom230[] = {kDpRate810, kDpRate162, kDpRate270, kDpRate540};
  if (code > 3) return kDpRate810;
  // Code 1 gives 20 before table version 230 but 6 from it on.
  return tableVersion >= kRateLimitTableVersion ? kFrom230[code] : kBefore230[code];
}

UINT32 DpEqPatternFor(UINT8 revision, UINT8 maxDownspread, UINT8 maxLaneCount) {
  // A TPS4 bit at revision 0x12 or below is ignored and the TPS3 test decides.
  if (revision > kDpcdRevision12 && (maxDownspread & kDpcdTps4Supported) != 0) return kDpEqPattern4;
  if (revision > kDpcdRevision11 && (maxLaneCount & kDpcdTps3Supported) != 0) return kDpEqPattern3;
  return kDpEqPattern2;
}

UINT8 DpLimitLaneCaps(UINT8 maxLaneCount, UINT8 laneLimit) {
  UINT8 lanes = maxLaneCount & kDpcdLaneCountMask;
  if (lanes > laneLimit) lanes = laneLimit & kDpcdLaneCountMask;
  // 0xC4 with limit 2 becomes 0xC2.
  return (UINT8)((maxLaneCount & ~kDpcdLaneCountMask) | lanes);
}
