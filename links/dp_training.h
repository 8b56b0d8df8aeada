// DisplayPort and eDP main-link training: clock recovery with training
// pattern 1, channel equalization with pattern 2, 3 or 4, the transmitter
// drive levels the sink asks for, eDP fast training without AUX handshake,
// and the fallback to lower link rates and lane counts that the enable
// sequences apply when a link will not train.
#pragma once
#include "links/dpcd.h"
#include "uefi/uefi.h"

struct DisplayOutput;
struct PortRecord;
struct PanelRecord;

// DPCD registers of the link configuration and the link status.
constexpr UINT32 kDpcdLinkBwSet = 0x100;
constexpr UINT32 kDpcdLaneCountSet = 0x101;
constexpr UINT32 kDpcdTrainingPatternSet = 0x102;
constexpr UINT32 kDpcdTrainingLaneSet = 0x103;  // one byte per lane
constexpr UINT32 kDpcdLinkRateSet = 0x115;      // eDP: index into the link-rate table
constexpr UINT32 kDpcdLaneStatus = 0x202;       // 0x202..0x203, a nibble per lane
constexpr UINT32 kDpcdLaneAlignStatus = 0x204;
constexpr UINT32 kDpcdAdjustRequest = 0x206;  // 0x206..0x207, a nibble per lane
constexpr UINT32 kDpcdEdpRevision = 0x700;

constexpr UINT8 kDpcdEnhancedFramingSet = 0x80;          // in 0x101
constexpr UINT8 kDpcdPatternTps1 = 0x21;                 // pattern 1, scrambling disabled
constexpr UINT8 kDpcdPatternTps2 = 0x22;                 // pattern 2, scrambling disabled
constexpr UINT8 kDpcdPatternTps3 = 0x23;                 // pattern 3, scrambling disabled
constexpr UINT8 kDpcdPatternTps4 = 0x07;                 // pattern 4, scrambled
constexpr UINT8 kDpcdPatternTps4Keep = 0xD7;             // bits kept when selecting pattern 4
constexpr UINT8 kDpcdPatternBitsBelow14 = 0x03;          // pattern select below DPCD 1.4
constexpr UINT8 kDpcdPatternBitsFrom14 = 0x0F;           // and from DPCD 1.4 on
constexpr UINT8 kDpcdPatternOffKeepBelow14 = 0xDC;       // training off: pattern and scrambling cleared
constexpr UINT8 kDpcdPatternOffKeepFrom14 = 0xD0;
constexpr UINT8 kDpcdLaneSetMaxSwing = 0x04;             // in each lane-set byte
constexpr UINT8 kDpcdLaneSetPreEmphasisShift = 3;
constexpr UINT8 kDpcdLaneSetMaxPreEmphasis = 0x20;
constexpr UINT8 kDpcdInterlaneAligned = 0x01;            // in 0x204
constexpr UINT8 kDpcdRateIndexBits = 0x07;               // in 0x115
constexpr UINT8 kDpcdRevision13 = 0x13;
constexpr UINT8 kDpcdRevision14 = 0x14;
constexpr UINT8 kEdpRevisionRateTable = 3;               // eDP revision with a link-rate table

// Per-lane status bits of 0x202..0x203 that count as done.
constexpr UINT16 kLaneClockRecoveryMask1 = 0x0001, kLaneClockRecoveryMask2 = 0x0011, kLaneClockRecoveryMask4 = 0x1111;
constexpr UINT16 kLaneEqualizedMask1 = 0x0007, kLaneEqualizedMask2 = 0x0077, kLaneEqualizedMask4 = 0x7777;

// Pattern codes of the transport control's pattern field (bits 10..8).
constexpr UINT32 kTransportSendsTps1 = 0;
constexpr UINT32 kTransportSendsTps2 = 1;
constexpr UINT32 kTransportSendsIdle = 2;
constexpr UINT32 kTransportSendsPixels = 3;
constexpr UINT32 kTransportSendsTps3 = 4;
constexpr UINT32 kTransportSendsTps4 = 5;

// Transmitter lane drive of the port PHY (platform variant 1): ports 0..4,
// lanes 0..3, three 6-bit fields; the other bits belong to the PHY.
constexpr UINT32 kPhyLaneDrive = 0x168300;
constexpr UINT32 kPhyLaneDrivePortStride = 0x1000;
constexpr UINT32 kPhyLaneDriveLaneStride = 0x10;
constexpr UINT32 kPhyLaneDrivePorts = 5;
constexpr UINT32 kPhyLanes = 4;
constexpr UINT32 kPhyDriveLevelShift = 18;
constexpr UINT32 kPhyDeEmphasisShift = 10;
constexpr UINT32 kPhyPreShootShift = 2;
constexpr UINT32 kPhyFieldBits = 0x3F;
constexpr UINT32 kPhyLaneDriveFields =
    (kPhyFieldBits << kPhyDriveLevelShift) | (kPhyFieldBits << kPhyDeEmphasisShift) | (kPhyFieldBits << kPhyPreShootShift);

// Fixed waits of the training steps.
constexpr UINT32 kTrainingEndSettleUs = 1000;
constexpr UINT32 kLateAlignmentWaitUs = 220000;
constexpr UINT32 kFastTrainingDriveSettleUs = 400;
constexpr UINT32 kFastTrainingPatternUs = 600;
constexpr UINT32 kClockRecoveryIterations = 10;
constexpr UINT32 kClockRecoveryRepeatLimit = 5;
constexpr UINT32 kEqualizationAdjustLimit = 6;  // the 6th request ends it: 5 adjustments, 6 checks
constexpr UINT8 kDpMaxDriveLevel = 3;

// DpTrainLink results.
constexpr UINT32 kDpTrainClockRecoveryFailed = 0;
constexpr UINT32 kDpTrainClockRecoveryLost = 1;
constexpr UINT32 kDpTrainEqualizationFailed = 2;
constexpr UINT32 kDpTrainLinkTrained = 3;
constexpr UINT32 kDpTrainAuxFailure = 4;  // also an unusable rate code or lane count

// Channel-equalization pattern numbers.
constexpr UINT32 kDpPattern2 = 2, kDpPattern3 = 3, kDpPattern4 = 4;

// The rate index that names no entry of the eDP link-rate table.
constexpr UINT8 kEdpNoRateIndex = 8;

// Highest voltage swing allowed with a pre-emphasis level (VS + PE <= 3).
UINT8 MaxSwingForPreEmphasis(UINT8 preEmphasis);
// Sink's wait codes (DPCD 0x00E bits 6..0) in microseconds.
UINT32 ClockRecoveryWaitUs(UINT8 intervalCode);
UINT32 EqualizationWaitUs(UINT8 intervalCode);

// Full handshake training of a DP or eDP output, after its port buffer is
// enabled; on kDpTrainLinkTrained the transport sends the idle pattern.
UINT32 DpTrainLink(DisplayOutput* output);
// eDP training without AUX handshake at the panel's configured drive levels;
// leaves the transport sending pixel data.
EFI_STATUS DpFastTrainLink(DisplayOutput* output);

// The two phases; `adjustWord` carries the last adjust request from clock
// recovery into equalization.
UINT32 DpClockRecovery(DisplayOutput* output, UINT8 channel, UINT32 laneCount, UINT8 intervalCode, UINT16* adjustWord);
UINT32 DpChannelEqualize(DisplayOutput* output, UINT8 channel, UINT32 laneCount, UINT8 intervalCode,
                         UINT16 adjustWord, UINT32 pattern);

// DPCD 0x206..0x207 as one word (0x206 low); 0 when the read fails.
UINT16 DpReadAdjustRequest(UINT8 channel, UINT32 auxKind);
// Largest requested swing and pre-emphasis over the lanes that count (lanes
// 0 and 1 always, 2 and 3 with four lanes), swing limited by pre-emphasis.
VOID DpMaxDriveLevels(UINT16 adjustWord, UINT32 laneCount, UINT8* voltageSwing, UINT8* preEmphasis);
EFI_STATUS DpWriteLaneSet(UINT8 channel, UINT32 laneCount, UINT8 voltageSwing, UINT8 preEmphasis, BOOLEAN maxSwing,
                          BOOLEAN maxPreEmphasis, UINT32 auxKind);
// A failed status read counts as not done; an unusable lane count is never
// done. A DP output keeps the failing status in LaneStatusAtFailure.
BOOLEAN DpClockRecoveryDone(DisplayOutput* output, UINT32 laneCount, UINT8 channel, UINT32 auxKind);
BOOLEAN DpChannelEqDone(UINT32 laneCount, UINT8 channel, UINT32 auxKind);
// Programs the port PHY's lane drive for (VS, PE) on lanes 0..laneCount - 1.
VOID PhySetDriveLevels(const DisplayOutput* output, UINT32 laneCount, UINT8 voltageSwing, UINT8 preEmphasis);

// Fallback. DpLowerLinkRate: 30 -> 20 -> 10 -> 6; below 6 the rate becomes 0
// and the result is EFI_DEVICE_ERROR.
EFI_STATUS DpLowerLinkRate(UINT8* rate);
// DisplayPort lanes 4 -> 2 -> 1; at 1 lane the starting lane count comes
// back with the next lower rate (EFI_DEVICE_ERROR at 1.62 Gbit/s).
EFI_STATUS DpLowerLaneCount(PortRecord* port, UINT8 startLanes);
// The DisplayPort enable's next link after a failed training with `result`:
// EFI_SUCCESS with LinkRate and LaneCount set for the next pass, or
// EFI_DEVICE_ERROR with both back at their starting values.
EFI_STATUS DpFallbackAfterTraining(PortRecord* port, UINT32 result, UINT8 startRate, UINT8 startLanes);
// The eDP enable's next link after a failed training: a failed fast training
// (FastTraining set) clears it and starts full training at the panel's
// highest rate, or at `rechosenIndex` with a link-rate table; a failed full
// training takes the next lower rate or table entry. Result 4 and a rate
// below 1.62 Gbit/s end with EFI_DEVICE_ERROR.
EFI_STATUS EdpFallbackAfterTraining(PanelRecord* panel, UINT32 result, UINT8 rechosenIndex);
