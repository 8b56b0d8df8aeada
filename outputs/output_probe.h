// Output probing before a display is shown: whether something answers on an
// HDMI, DVI or DisplayPort output, the eDP panel's capabilities over its AUX
// channel, and the maximum pixel clock each output's link can carry.
#pragma once
#include "uefi/uefi.h"

struct DisplayOutput;

// Register 0x16C400 bit 29: port 4's alternate connector carries four lanes.
constexpr UINT32 kPort4PhyControl = 0x16C400;
constexpr UINT32 kPort4PhyFourLanes = 1u << 29;

// eDP DPCD.
constexpr UINT32 kDpcdEdpRevision = 0x700;
constexpr UINT32 kDpcdEdpCap1 = 0x701;
constexpr UINT32 kDpcdEdpSegments = 0x7A4;
constexpr UINT32 kDpcdEdpRateTable = 0x010;
constexpr UINT32 kDpcdEdpPsrVersion = 0x070;
constexpr UINT32 kDpcdEdpPsrCaps = 0x071;
constexpr UINT32 kDpcdReceiverAlpmCaps = 0x02E;
constexpr UINT32 kDpcdAuxFrameSyncCaps = 0x02F;
constexpr UINT32 kDpcdEdpSinkFeatures = 0x090;
constexpr UINT32 kDpcdSinkCount = 0x200;
constexpr UINT32 kDpcdExtendedSinkCount = 0x2002;
constexpr UINT8 kEdpCapSetPowerBit = 1u << 7;
constexpr UINT8 kEdpSegmentCountMask = 0x07;
constexpr UINT8 kEdpSegmentFlag = 1u << 3;
constexpr UINT8 kEdpSegmentCountUnsupported = 4;
constexpr UINT8 kEdpRevision3 = 3;  // DPCD 0x700 from which the rate table is used
constexpr UINT8 kEdpRevision4 = 4;  // DPCD 0x700 from which segments are described
constexpr UINT8 kEdpDpcdRevision14 = 0x14;
constexpr UINT8 kDpcdDownspreadSupported = 1u << 0;  // 0x003
constexpr UINT8 kDpcdFastTrainingCap = 1u << 6;      // 0x003
constexpr UINT8 kPsrVersion2 = 2;
constexpr UINT8 kPsrCapsY = 1u << 4;                // 0x071
constexpr UINT8 kAlpmCapable = 1u << 0;             // 0x02E
constexpr UINT8 kAuxFrameSyncCapable = 1u << 0;     // 0x02F
constexpr UINT8 kDownstreamAnalogMask = 0x07;       // 0x005: present, type 01 (analog)
constexpr UINT8 kDownstreamAnalog = 0x03;
constexpr UINT8 kSinkCountMask = 0xBF;              // 0x200 without the CP-ready bit

// Link rates in kHz per lane (as the link-rate codes name them) and the
// fixed limits.
constexpr UINT32 kDviMaxPixelClockKHz = 165000;
constexpr UINT32 kDsiWideLinkKHzBits = 20000000;
constexpr UINT32 kDsiLinkKHzBits = 10000000;
constexpr UINT32 kDsiDefaultBitsPerPixel = 24;
constexpr UINT32 kCoreClockPixelFactor = 2000;  // MHz of core clock to kHz of pixel clock

// Reads the output's EDID or DisplayID into the output (Edid, EdidSize,
// EdidState); the previous one is freed on success.
EFI_STATUS ReadOutputEdid(DisplayOutput* output);

// EFI_SUCCESS when a display of the output's kind answers (HDMI: a sink with
// audio; DVI: one without), with its EDID read.
EFI_STATUS ProbeHdmiDvi(DisplayOutput* output);
// EFI_SUCCESS when a DisplayPort sink answers and its capabilities are read.
EFI_STATUS ProbeDp(DisplayOutput* output);
// With the panel's AUX channel powered: revision, segments, rate and lanes;
// powers the AUX channel down at the end.
EFI_STATUS ReadEdpCaps(DisplayOutput* output);
// The eDP panel probe of child creation: link capabilities, PSR, DSC,
// luminance and backlight method.
EFI_STATUS ProbeEdpPanel(DisplayOutput* output);
VOID ReadEdpSinkCaps(DisplayOutput* output);
BOOLEAN CheckPsr2Support(UINT8 auxChannel);
VOID ClampEdpLinkLimits(DisplayOutput* output);
VOID ReadEdpLuminanceRange(DisplayOutput* output);
// A DisplayPort-to-analog converter with a sink behind it.
BOOLEAN HasAnalogBranchSink(DisplayOutput* output);

// The highest pixel clock in kHz the output's link and the boot core clock
// allow.
UINT32 MaxPixelClock(DisplayOutput* output);
