// DPCD addresses the sink probe uses and the pure decisions it takes from
// their bytes (link-rate limit, equalization pattern, lane capabilities).
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kDpcdRevision = 0x000;
constexpr UINT32 kDpcdMaxLinkRate = 0x001;
constexpr UINT32 kDpcdMaxLaneCount = 0x002;
constexpr UINT32 kDpcdMaxDownspread = 0x003;
constexpr UINT32 kDpcdDownstreamPortPresent = 0x005;
constexpr UINT32 kDpcdTrainingAuxInterval = 0x00E;
constexpr UINT32 kDpcdMstmCap = 0x021;
constexpr UINT32 kDpcdMstmCtrl = 0x111;
constexpr UINT32 kDpcdSourceOui = 0x300;
constexpr UINT32 kDpcdSetPower = 0x600;
constexpr UINT32 kDpcdExtendedRevision = 0x2200;
constexpr UINT32 kDpcdExtendedMaxLinkRate = 0x2201;
constexpr UINT32 kDpcdExtendedDownstreamPortPresent = 0x2205;
constexpr UINT32 kDpcdRepeaterCaps = 0xF0000;  // revision, max rate, count, mode, max lanes
constexpr UINT32 kDpcdRepeaterCapsSize = 5;
constexpr UINT32 kDpcdRepeaterMode = 0xF0003;

constexpr UINT8 kDpcdExtendedCapsPresent = 0x80;  // in 0x00E
constexpr UINT8 kDpcdTrainingIntervalMask = 0x7F;  // in 0x00E
constexpr UINT8 kDpcdMstCapable = 0x01;            // in 0x021
constexpr UINT8 kDpcdBranchPresent = 0x01;         // in 0x005
constexpr UINT8 kDpcdTps4Supported = 0x80;         // in 0x003
constexpr UINT32 kDpcdMainLinkChannelCodingSet = 0x108;
constexpr UINT8 kDpcdChannelCoding8b10b = 0x01;
constexpr UINT8 kDpcdTps3Supported = 0x40;         // in 0x002
constexpr UINT8 kDpcdLaneCountMask = 0x1F;         // in 0x002
constexpr UINT8 kDpcdSetPowerD0 = 0x01;
constexpr UINT8 kDpcdRepeaterTransparent = 0x55;
constexpr UINT8 kDpcdRevision11 = 0x11;
constexpr UINT8 kDpcdRevision12 = 0x12;
constexpr UINT8 kDpcdRepeaterRevision14 = 0x14;

// Link-rate codes per lane.
constexpr UINT8 kDpRate162 = 6;
constexpr UINT8 kDpRate270 = 10;
constexpr UINT8 kDpRate540 = 20;
constexpr UINT8 kDpRate810 = 30;

// Equalization patterns (PortRecord EqPattern).
constexpr UINT32 kDpEqPattern2 = 1;
constexpr UINT32 kDpEqPattern3 = 2;
constexpr UINT32 kDpEqPattern4 = 3;

// Configuration tables from this version on use the second code column.
constexpr UINT16 kRateLimitTableVersion = 230;

// The board's link-rate limit for RateLimitCode `code`. Codes without a
// meaning (above 3) impose no limit below the highest rate.
UINT8 DpRateLimit(UINT8 code, UINT16 tableVersion);

// The channel-equalization pattern the sink supports best.
UINT32 DpEqPatternFor(UINT8 revision, UINT8 maxDownspread, UINT8 maxLaneCount);

// DPCD 0x002 with its lane count limited to `laneLimit`, other bits kept.
UINT8 DpLimitLaneCaps(UINT8 maxLaneCount, UINT8 laneLimit);
