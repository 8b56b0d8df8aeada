// What the HDMI and DVI probes learn from the sink side of a TMDS link: the
// EDID's audio (HDMI versus DVI), the DisplayPort dual-mode adaptor on a
// dual-mode connector and the TMDS clock it allows, the SCDC handshake of an
// HDMI 2.0 sink, and a protocol converter behind a DisplayPort port.
#pragma once
#include "edid/hdmi_forum.h"
#include "uefi/uefi.h"

struct DisplayOutput;
struct PortRecord;

// I2C targets on the DDC wires (7-bit addresses).
constexpr UINT8 kDdcEdidDevice = 0x50;
constexpr UINT8 kDualModeAdaptorDevice = 0x40;
constexpr UINT8 kScdcDevice = 0x54;

// EDID extension bytes read from the sink.
constexpr UINT8 kEdidExtensionTagOffset = 128;
constexpr UINT8 kEdidExtensionRevisionOffset = 129;
constexpr UINT8 kEdidExtensionDtdOffset = 130;
constexpr UINT8 kEdidExtensionBlocksOffset = 132;
constexpr UINT8 kCtaExtensionTag = 2;
constexpr UINT8 kCtaRevision3 = 3;
constexpr UINT8 kCtaAudioBlockTag = 1;

// Dual-mode adaptor identification block.
constexpr UINT32 kAdaptorIdBlockSize = 26;
constexpr UINT32 kAdaptorIdStringSize = 16;
constexpr UINT8 kAdaptorIdOffset = 16;
constexpr UINT8 kAdaptorIdType2 = 0xA0;
constexpr UINT8 kAdaptorMaxTmdsOffset = 0x1D;
constexpr UINT32 kAdaptorMaxTmdsUnitKHz = 2500;

enum AdaptorKind : UINT32 {
  kAdaptorNone = 1,      // nothing answered, or not a dual-mode adaptor
  kAdaptorDualMode = 2,  // identification string matches
  kAdaptorType2 = 3,     // string and type 2 adaptor ID
  kAdaptorHighRate = 4,  // the whole block of the high-rate type 2 adaptor
};

// TMDS clock limits in kHz.
constexpr UINT32 kTmdsDualModeLimitKHz = 165000;
constexpr UINT32 kTmdsType2LimitKHz = 300000;
constexpr UINT32 kTmdsHighRateLimitKHz = 600000;
constexpr UINT16 kHdmiRateTableVersion = 249;  // second column of rate codes

// SCDC registers.
constexpr UINT8 kScdcSinkVersion = 0x01;
constexpr UINT8 kScdcSourceVersion = 0x02;
constexpr UINT8 kScdcConfig0 = 0x30;

// HDMI Forum vendor-specific data block.
constexpr UINT8 kHfVsdbVersion1 = 1;

// Protocol converter DPCD.
constexpr UINT32 kDpcdDownstreamPortCaps = 0x082;  // bit 5: the converter runs the HDMI link
constexpr UINT32 kDpcdDscSupport = 0x060;
constexpr UINT32 kDpcdDscRevision = 0x061;
constexpr UINT32 kDpcdPconDscEncoder = 0x092;  // bit 0: DSC encoder
constexpr UINT32 kDpcdPconFrlControl = 0x305A;
constexpr UINT8 kDpcdDownstreamPresent = 0x01;
constexpr UINT8 kDpcdDownstreamTypeShift = 1;
constexpr UINT8 kDpcdDownstreamTypeMask = 0x3;
constexpr UINT8 kDpcdDownstreamTypeTmds = 2;
constexpr UINT8 kDpcdPconHdmiLink = 1u << 5;
constexpr UINT8 kDpcdPconFrlSourceControl = 1u << 3;

// TRUE when the sink's first EDID extension is a CTA extension (revision 3)
// with an audio data block. Reads the sink over the output's DDC pins; the
// cached EDID only says whether there is an extension.
BOOLEAN HdmiEdidHasAudio(const DisplayOutput* output);

// Identifies the adaptor on a dual-mode connector's DDC pins.
AdaptorKind HdmiIdentifyAdaptor(const PortRecord* port);

// The configured TMDS clock limit of an HDMI rate code, 0 outside the table.
UINT32 HdmiConfiguredTmdsLimit(UINT8 rateCode, UINT16 tableVersion);

// The output's TMDS clock limit in kHz (0 for a rate code outside the table).
UINT32 HdmiMaxTmdsClock(const DisplayOutput* output);

// With an HDMI 2.0 sink that announces SCDC: tells it the source's version.
VOID HdmiScdcProbe(const DisplayOutput* output);

// Sets PconHdmiLink and PconDscEncoder of a DP output with a downstream port
// (the HDMI Forum capabilities of the sink behind it are taken from the
// output's EDID on the way).
VOID PconProbe(DisplayOutput* output);
