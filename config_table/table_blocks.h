// Typed decoders of the DisplayConfigTable blocks the driver reads. Each works
// on the block's data span (BlockData) with an explicit length: a field that
// does not lie wholly inside the block's data reads as absent (raw value 0),
// and the documented mapping is then applied to that 0. Panel indices above
// 15 and entry or record indices beyond their arrays are absent as well.
#pragma once
#include "common/byte_span.h"
#include "state/panel_record.h"
#include "uefi/uefi.h"

constexpr UINTN kPanelCount = 16;
constexpr UINTN kChildDeviceEntryCount = 10;
constexpr UINTN kChildDeviceEntrySize = 39;
constexpr UINTN kChildDeviceFirstEntry = 5;
constexpr UINTN kTimingRecordSize = 28;
constexpr UINTN kExternalTimingCount = 8;
constexpr UINTN kModeListEntrySize = 28;
constexpr UINTN kDsiConfigSize = 122;
constexpr UINTN kDsiPowerDelaysSize = 10;
constexpr UINTN kDsiSequenceDelaysSize = 4;
constexpr UINTN kDscRecordSize = 13;

// TableVersion thresholds of fields that exist only in newer layouts.
constexpr UINT16 kTableVersionPresets = 199;
constexpr UINT16 kTableVersionSegmentOverlap = 208;
constexpr UINT16 kTableVersionLaneLimits = 244;

// Maximum eDP link rate used when the table gives none (200 kHz units).
constexpr UINT16 kDefaultMaxLinkRate = 40500;

// ---------------------------------------------------------------- block 1
struct FeatureSettings {
  BOOLEAN FallbackOutput;    // data 1 bit 0
  UINT8 FeatureFlag;         // data 1 bit 6
  UINT8 HotPlugPolling;      // data 1 bit 7
  UINT8 SscAllowedDirect;    // data 4 bit 3
  UINT8 SscAllowedBranch;    // data 4 bit 5
  UINT32 DetectionWaitMs;    // data 5 bits 6..0 × 100 ms, capped at 10 s
};
FeatureSettings DecodeFeatureBlock(ByteSpan data);

// ---------------------------------------------------------------- block 2
// Device types of child-device entries.
constexpr UINT16 kDeviceTypeDsi = 0x1400;
constexpr UINT16 kDeviceTypeEdp = 0x1806;
constexpr UINT16 kDeviceTypeDp = 0x4846;
constexpr UINT16 kDeviceTypeHdmiDvi = 0x60D2;
constexpr UINT16 kDeviceTypeDpHdmiDvi = 0x60D6;
constexpr UINT16 kDeviceTypeDpAlt = 0x68C6;
constexpr UINT16 kDeviceTypeDvi = 0x68D2;
constexpr UINT16 kDeviceTypeDpDvi = 0x68D6;

// One decoded ChildDeviceEntry: the fields the driver reads, in entry order.
struct ChildDeviceEntry {
  UINT16 OutputBit;           // 0
  UINT16 DeviceType;          // 2; 0 describes no output
  UINT8 PortOption5High;      // 5 bit 6
  UINT8 PortOption5Low;       // 5 bits 5..0
  UINT8 PortOption6High;      // 6 bit 6
  UINT8 PortOption6Low;       // 6 bits 5..0
  UINT8 PortOption7;          // 7 bits 4..0
  UINT8 HdmiRateCode;         // 7 bits 7..5
  UINT8 NoDdc;                // 10 bit 0
  UINT8 ReadEdidToDetect;     // inverse of NoDdc
  UINT8 CompressionEnabled;   // 10 bit 1
  UINT8 PortCode;             // 16
  UINT8 PortNumber;           // PortCode mapped (MapPortCode)
  UINT8 DdcPinCode;           // 19
  UINT8 DdcPin;               // DdcPinCode mapped by PlatformVariant (MapDdcPin)
  UINT8 PortFlag0;            // 23 bit 0
  UINT8 LaneReversal;         // 23 bit 1
  UINT8 AdaptorHighRate;      // 23 bit 2
  UINT8 LaneLimit;            // 23 bits 7..6 → 1, 2, 4 (4 before TableVersion 244)
  UINT8 AuxChannel;           // 25
  UINT8 ConnectorFlagA;       // 33 bit 0, or set with flag B
  UINT8 ConnectorFlagB;       // 33 bit 1
  UINT8 RateLimitCode;        // 38 bits 2..0
};
ChildDeviceEntry DecodeChildDeviceEntry(ByteSpan childBlockData, UINTN entryIndex, UINT16 tableVersion,
                                        UINT32 platformVariant);
UINT8 MapPortCode(UINT8 portCode);
UINT8 MapDdcPin(UINT8 ddcPinCode, UINT32 platformVariant);
UINT8 LaneLimitFromCode(UINT8 laneCode, UINT16 tableVersion);

// ---------------------------------------------------------------- block 253
struct DisplayCombination {
  UINT16 FirstMask;
  UINT16 SecondMask;  // 0 for a single-display combination
};
UINT16 DisplayCombinationCount(ByteSpan data);
DisplayCombination DecodeDisplayCombination(ByteSpan data, UINTN combinationIndex);

// ---------------------------------------------------------------- block 40
constexpr UINT8 kPanelIndexByEdid = 0xFF;
struct PanelSelectSettings {
  UINT8 FirstPanelIndex;   // data 0
  UINT8 SecondPanelIndex;  // data 1
  UINT16 PanelFlags;       // data 8, bit per panel
  UINT32 RotationCodes;    // data 26, 2 bits per panel
};
PanelSelectSettings DecodePanelSelectBlock(ByteSpan data);
UINT8 PanelSelectFlag(const PanelSelectSettings& select, UINTN panel);
UINT32 PanelRotationDegrees(const PanelSelectSettings& select, UINTN panel);

// ---------------------------------------------------------------- block 27
struct EdpPanelSettings {
  UINT16 PowerOnWait;              // 10·a + 0 (100 µs units)
  UINT16 PowerOnToBacklight;       // 10·a + 2
  UINT16 BacklightOffToPowerOff;   // 10·a + 4
  UINT16 PowerDownDelay;           // 10·a + 6
  UINT16 PowerCycleDelay;          // 10·a + 8
  UINT32 BitsPerPixel;             // 160, 2 bits per panel → 18, 24, 30, 36
  UINT8 FastLaneCount;             // 164 + 2·a bits 7..4 → 1, 2, 4 or the code unchanged
  UINT8 FastPreEmphasis;           // bits 11..8
  UINT8 FastVoltageSwing;          // bits 15..12
  UINT8 PowerOnPoll;               // 202, bit per panel
  UINT8 PanelLinkCode;             // 204, 4 bits per panel
  UINT8 FastTrainingAllowed;       // 212, bit per panel
  UINT16 PwmOnToBacklightOn;       // 216 + 4·a
  UINT16 BacklightOffToPwmOff;     // 218 + 4·a
  UINT8 PresetValid;               // 280, bit per panel; 0 before TableVersion 199
  UINT8 PresetPreEmphasis;         // 282 + a bits 3..0
  UINT8 PresetVoltageSwing;        // 282 + a bits 7..4
  UINT16 FastTrainingRate;         // 748 + 2·a (200 kHz units)
  UINT16 MaxLinkRate;              // 780 + 2·a; 40500 before TableVersion 244 or when 0
};
EdpPanelSettings DecodeEdpPanel(ByteSpan data, UINTN panel, UINT16 tableVersion);

// ---------------------------------------------------------------- block 42
struct PanelIdentity {
  UINT8 EdidKey[kPanelEdidKeySize];                // 66·a + 56: expected EDID bytes 8..17
  UINT8 PanelParameters[kPanelParametersSize];     // 1056 + 13·a
  UINT8 SegmentOverlap;                            // 1282 + a from TableVersion 208, else 0
  UINT8 PanelBorders[4];                           // 1298 + 4·a .. 1301 + 4·a
  UINT8 SharedTimingOffAllowed;                    // 1362, bit per panel
};
PanelIdentity DecodePanelIdentity(ByteSpan data, UINTN panel, UINT16 tableVersion);

// ---------------------------------------------------------------- block 43
struct BacklightSettings {
  UINT8 BacklightControl;      // 1 + 6·a bits 1..0
  UINT8 BacklightPolarity;     // bit 2, as the value 4 or 0
  UINT16 PwmFrequencyHz;       // 2 + 6·a
  UINT8 BacklightMethod;       // 113 + a bits 3..0
  UINT8 PanelIndex;            // 113 + a bits 7..4 (power sequencer and PWM block)
  UINT32 BrightnessLevel;      // 129 + 4·a
  UINT32 BrightnessMin;        // 193 + 4·a
  UINT8 BrightnessBits;        // 257 + a bits 4..0
  UINT32 BrightnessMax;        // 2^BrightnessBits − 1
  UINT16 BacklightValue;       // 273 + 2·a, as stored (the panel record keeps it times 10)
};
BacklightSettings DecodeBacklight(ByteSpan data, UINTN panel);

// ---------------------------------------------------------------- block 52
struct DsiPanelConfig {
  UINT8 Config[kDsiConfigSize];                   // 122·b, copied whole
  UINT8 PowerDelays[kDsiPowerDelaysSize];         // 732 + 10·b
  UINT8 SequenceDelays[kDsiSequenceDelaysSize];   // 792 + 4·b
  BOOLEAN SequencesFromTable;  // first 16-bit word of Config is 0
  UINT32 BitsPerPixel;         // Config word at 2, bits 13..10 → 18, 24, 30, 36 (0 otherwise)
};
DsiPanelConfig DecodeDsiConfig(ByteSpan data, UINTN panel);

// ---------------------------------------------------------------- block 56
struct DscPanelParameters {
  UINT32 BufferSize;           // record 1 bits 1..0 → 8192, 32768, 131072, 524288
  UINT8 VersionMinor;          // record 2 + 1
  UINT8 SliceCount;            // record 3 (32 bits) → 4, 2, 1; 0 when no request (leave unchanged)
  UINT8 BitsPerComponent;      // record 7 + 8
  UINT8 PredictionFlag;        // record 8 bit 0
  UINT32 TargetBitsPerPixelX16;  // record 9 → 96, 128, 160, 192, 240 (0 for other codes)
  UINT32 SlicePerLine;         // record 10: bit 2 → 4, else bit 1 → 2, else 0 (leave unchanged)
  UINT16 SliceHeight;          // record 11
};
DscPanelParameters DecodeDscParameters(ByteSpan data, UINTN panel);

// ---------------------------------------------------------------- block 58
// Copies the 28-byte timing record of a panel (index 0..15) or of an external
// output (display index 0..7). An absent record is zero-filled; FALSE then.
BOOLEAN CopyPanelTimingRecord(ByteSpan data, UINTN panel, UINT8 record[kTimingRecordSize]);
BOOLEAN CopyExternalTimingRecord(ByteSpan data, UINTN displayIndex, UINT8 record[kTimingRecordSize]);

// ---------------------------------------------------------------- block 20
struct ModeListEntry {
  UINT8 Flags;        // entry 0; bit 2: the mode is offered
  UINT16 Width;       // entry 2..3
  UINT16 Height;      // entry 4..5
  UINT16 DeviceMask;  // entry 26..27
};
constexpr UINT8 kModeListEntryEnabled = 1u << 2;
UINT8 ModeListCount(ByteSpan data);
ModeListEntry DecodeModeListEntry(ByteSpan data, UINTN entryIndex);
