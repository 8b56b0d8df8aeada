// The kind record of a built-in panel (eDP or MIPI DSI): what the board's
// configuration table says about the panel, its power sequencing, backlight
// and link, and for DSI the panel's configuration and command sequences.
#pragma once
#include "state/dsc_config.h"
#include "state/dsi_sequence_set.h"
#include "uefi/uefi.h"

constexpr UINTN kPanelParametersSize = 13;
constexpr UINTN kPanelEdidKeySize = 10;
constexpr UINTN kPanelBorderCount = 4;  // top, bottom, left, right
constexpr UINT8 kBacklightMethodPwm = 2;
constexpr UINTN kEdpRateTableSize = 8;
constexpr UINTN kEdpRateTableBytes = 16;  // DPCD 0x010..0x01F: eight 16-bit rates

// Compression parameters of a DSI panel, converted from the table's
// compression record.
struct DsiCompressionParams {
  UINT8 VersionMajor;
  UINT8 VersionMinor;
  UINT32 BufferSizeBits;  // 8192, 32768, 131072 or 524288
  UINT8 SliceCount;       // 1, 2 or 4
  UINT8 BitsPerComponent;
  UINT32 SlicePerLine;     // 4 or 2 (0 when not configured)
  UINT32 BitsPerPixelX16;  // 96, 128, 160, 192 or 240
  UINT16 SliceHeight;
  UINT8 PredictionEnabled;
  UINT8 RgbInput;  // always 1
};

struct PanelRecord {
  UINT8 FeatureFlag;
  UINT32 Rotation;  // degrees: 0, 90, 180, 270
  UINT8 LaneReversal;
  UINT8 PanelFlag;
  UINT8 AuxChannel;  // eDP only
  UINT8 PanelParameters[kPanelParametersSize];
  UINT8 SegmentOverlap;
  UINT32 BitsPerPixel;
  UINT8 PanelEdidKey[kPanelEdidKeySize];  // expected EDID bytes 8..17
  UINT32 AuxBacklightState;
  UINT8 AuxBacklightFlag;
  UINT8 BacklightControl;
  UINT8 BacklightPolarity;  // 4 or 0
  UINT8 BacklightMethod;
  UINT8 PanelIndex;  // panel power sequencer and PWM block
  UINT32 PwmFrequencyHz;
  UINT32 BrightnessLevel;
  UINT32 BrightnessMin;
  UINT32 BrightnessMax;
  UINT32 BacklightValue;

  // eDP power sequencing (100 µs units) and link.
  UINT8 PowerOnPoll;
  UINT32 PowerOnWait;
  UINT32 PowerOnToBacklight;
  UINT32 BacklightOffToPowerOff;
  UINT32 PowerDownDelay;
  UINT32 PowerCycleDelay;
  UINT32 PwmOnToBacklightOn;
  UINT32 BacklightOffToPwmOff;
  UINT8 PanelLinkCode;
  UINT8 FastTrainingAllowed;
  UINT16 FastTrainingRate;  // units of 200 kHz
  UINT8 FastLaneCount;
  UINT8 FastPreEmphasis;
  UINT8 FastVoltageSwing;
  UINT8 PresetValid;
  UINT8 PresetPreEmphasis;
  UINT8 PresetVoltageSwing;
  UINT16 MaxLinkRate;  // units of 200 kHz
  UINT8 LaneLimit;

  // MIPI DSI. The four buffers belong to the configured output; copies of
  // the output share them.
  UINT8 CompressionEnabled;
  DsiCompressionParams Compression;
  UINT8* DsiConfig;             // kDsiConfigSize bytes
  UINT16* DsiPowerDelays;       // kDsiPowerDelaysSize bytes
  UINT16* DsiSequenceDelays;    // kDsiSequenceDelaysSize bytes
  DsiSequenceSet* DsiSequences;  // NULL when the panel has none
  UINT32 DsiLinkClockKHz;        // computed at each enable

  UINT8 PanelTypeIndex;  // 0..15, or kPanelIndexByEdid until resolved
  UINT8 SharedTimingOffAllowed;
  UINT8 PanelBorders[kPanelBorderCount];
  UINT8 PsrAllowed;
  UINT8 OwnEdidReadFailed;

  // eDP sink capabilities, read when the panel is probed.
  UINT8 EdpRevision;      // DPCD 0x700
  UINT8 EdpGeneralCap1;   // DPCD 0x701 copy
  UINT8 EdpDpcdRevision;  // DPCD 0x000
  // eDP panels made of segments (DPCD 0x7A4): each segment's EDID and
  // DisplayID timing describes one segment; overlapping columns are in
  // SegmentOverlap.
  UINT8 SegmentedPanel;
  UINT8 SegmentCount;
  UINT8 SegmentFlag;
  UINT8 EdpMaxLinkRate;  // link-rate code, limited by MaxLinkRate
  UINT8 EdpLaneCaps;     // bits 4:0 lanes (limited by LaneLimit), bit 7 enhanced framing
  UINT8 DownspreadEnabled;
  UINT8 FastTraining;
  UINT8 EdpLinkRate;  // link-rate code (eDP revision below 3)
  UINT16 EdpRateTable[kEdpRateTableSize];  // units of 200 kHz (eDP revision 3 or later)
  UINT8 EdpRateCount;
  UINT8 PsrVersion;
  DscConfig Dsc;

  // Backlight over AUX (chosen by the backlight probes) and the luminance
  // range from the EDID's HDR static metadata.
  UINT8 AuxBacklightEnable;   // switched by DPCD 0x720 bit 0
  UINT8 AuxBrightnessSet;     // brightness written to DPCD 0x722
  UINT8 AuxFrequencySet;      // divider written to DPCD 0x728
  UINT8 AuxPwmBits;
  UINT8 AuxBrightnessAlign;   // DPCD 0x703 bits 2..1
  UINT8 AuxFrequencyDivider;
  UINT8 LuminanceOption;      // try the luminance method
  UINT32 MaxLuminance;        // thousandths of a nit at the maximum level
  UINT32 PeakLuminance;       // nits
  UINT32 FrameAverageLuminance;  // nits
  UINT32 MinLuminance;        // nits
  UINT8 EdpSetPowerCapable;   // DPCD 0x701 bit 7
  // The link the eDP enable settles on: an index into the panel's link-rate
  // table (eDP revision 3 on); low 3 bits select DPCD 0x010 + 2 x index.
  UINT8 EdpRateIndex;
};
