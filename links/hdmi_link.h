// The HDMI link at mode set: the TMDS character rate, HDMI 2.0 scrambling
// through the sink's SCDC, the AVI InfoFrame, and bringing up the HDMI link
// of a DisplayPort-to-HDMI protocol converter.
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

// SCDC registers the enable and disable sequences use.
constexpr UINT8 kScdcTmdsConfig = 0x20;
constexpr UINT8 kScdcTmdsScrambling = 1u << 0;
constexpr UINT8 kScdcTmdsClockRatio40 = 1u << 1;
constexpr UINT8 kScdcScramblerStatus = 0x21;
constexpr UINT8 kScdcScramblingDetected = 1u << 0;
constexpr UINT32 kScdcStatusChecks = 2002;
constexpr UINT32 kScdcStatusPauseUs = 100;

// Above this TMDS character rate (kHz) the link scrambles with the 1/40
// clock ratio.
constexpr UINT32 kTmdsHighRateKHz = 340000;

// Transcoder port function register (modeset's kTransFuncCtl) bits.
constexpr UINT32 kTransFuncScrambling = 1u << 0;
constexpr UINT32 kTransFuncHighTmdsRate = 1u << 4;

// Video InfoFrame control and the AVI InfoFrame data words, per pipe.
constexpr UINT32 kVideoInfoframeControl = 0x60200;
constexpr UINT32 kInfoframeAviEnable = 1u << 12;
constexpr UINT32 kAviInfoframeData = 0x60220;
constexpr UINT32 kAviInfoframeWords = 8;

// DPCD of a protocol converter's HDMI link.
constexpr UINT32 kDpcdPconLinkConfig = 0x305A;
constexpr UINT8 kPconLinkConfigStart = 0x08;
constexpr UINT8 kPconLinkConfigEnable = 0x80;
constexpr UINT32 kDpcdPconLinkStatus = 0x303B;
constexpr UINT8 kPconLinkReady = 1u << 1;
constexpr UINT8 kPconLinkActive = 1u << 0;
constexpr UINT32 kDpcdPconLinkResult = 0x3036;
constexpr UINT32 kPconStartSettleUs = 10000;
constexpr UINT32 kPconReadyChecks = 1000;
constexpr UINT32 kPconActiveChecks = 25;
constexpr UINT32 kPconActivePauseUs = 10000;

// Pixel clock (kHz) x bits per pixel / 24.
UINT32 HdmiTmdsCharacterRate(const DisplayOutput* output);
// The sink declares HDMI 2.0 (HDMI Forum block version 1) and the rate is
// above 340 Mcsc or the sink asks for scrambling at low rates.
BOOLEAN HdmiScramblingNeeded(const DisplayOutput* output);
// Enable sequence, after the transcoder is programmed: the sink's TMDS
// configuration over SCDC, then the transcoder's scrambling and rate bits.
// EFI_DEVICE_ERROR when the SCDC write fails. Nothing to do (EFI_SUCCESS)
// when scrambling is not needed.
EFI_STATUS HdmiSetScrambling(const DisplayOutput* output);
// End of the enable sequence: waits (up to about 200 ms) for the sink to
// report that it sees a scrambled stream; the outcome is not judged.
VOID HdmiWaitScrambled(const DisplayOutput* output);
// Disable sequence: the sink's TMDS configuration cleared and the
// transcoder's bits cleared.
VOID HdmiClearScrambling(const DisplayOutput* output);

// Builds the 32-byte AVI InfoFrame for `timing` (header, checksum, data
// bytes; RGB, and the CTA-861 video format code and picture aspect when the
// timing is one of the formats below, else none).
VOID HdmiBuildAviInfoframe(const DisplayTiming* timing, UINT8 frame[32]);
// Writes the AVI InfoFrame of `timing` on the current pipe and enables it.
VOID HdmiSendAviInfoframe(const DisplayTiming* timing);
// The HDMI disable sequence's first step: the AVI InfoFrame off.
VOID HdmiStopAviInfoframe();

// Starts the converter's HDMI link after DisplayPort training. Returns the
// status of the last AUX access; an AUX failure at once.
EFI_STATUS PconStartHdmiLink(const DisplayOutput* output);
