#include "links/hdmi_link.h"

#include "config_table/port_records.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/port_registers.h"
#include "edid/hdmi_forum.h"
#include "links/aux_channel.h"
#include "links/color_depth.h"
#include "links/hdmi_probe.h"
#include "links/i2c_bus.h"
#include "state/driver_state.h"

namespace {

constexpr UINT8 kAviHeader[3] = {0x82, 0x02, 0x0D};  // AVI InfoFrame, version 2, 13 bytes
constexpr UINTN kAviChecksumIndex = 4;               // PB0 follows a zero pad byte
constexpr UINTN kAviDataIndex = 5;                   // PB1..PB13
constexpr UINT8 kAviDefaultPb2 = 0x03;
constexpr UINT8 kAviAspect4x3 = 1u << 4;
constexpr UINT8 kAviAspect16x9 = 2u << 4;

// CTA-861 formats an HDMI sink expects identified by their code.
struct VideoFormat {
  UINT32 Width, Height, PixelClockKHz;
  UINT8 Code;
  UINT8 Aspect;
};
// Size alone is not unique: 1920x1080 is listed at two clocks, and the clock decides between codes
// 16 and 34.
constexpr VideoFormat kFormats[] = {
    {640, 480, 25175, 1, kAviAspect4x3},      {1280, 720, 74250, 4, kAviAspect16x9},
    {1920, 1080, 148500, 16, kAviAspect16x9}, {1920, 1080, 74250, 34, kAviAspect16x9},
    {3840, 2160, 297000, 95, kAviAspect16x9}, {3840, 2160, 594000, 97, kAviAspect16x9},
};

// The size check keeps a smaller record of another kind from being read as a PortRecord.
const PortRecord* PortOf(const DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || output->KindRecordSize < sizeof(PortRecord))
    return nullptr;
  return (const PortRecord*)output->KindRecord;
}

BOOLEAN ScdcPresent(const PortRecord* port) { return (port->HfVsdbFlags & kHfScdcPresent) != 0; }

EFI_STATUS ScdcWrite(const PortRecord* port, UINT8 offset, UINT8 value) {
  return I2cRegisterWrite(kScdcDevice, port->DdcPin, offset, &value);
}

// Returns 0 for a transcoder out of range, which callers take as no register to program.
UINT32 PortFunctionRegister(const DisplayOutput* output) {
  return output->Transcoder < kTranscoderCount ? kTransFuncCtl + kTranscoderStride * output->Transcoder : 0;
}

const VideoFormat* FormatOf(const DisplayTiming* t) {
  for (const VideoFormat& f : kFormats) {
    // Within 0.5 % of the format's clock (the 1000/1001 variants included).
    const UINT32 tolerance = f.PixelClockKHz / 200;
    // For 148500 kHz the tolerance is 742, so 147758 to 149242 match, including 148352. Adding it
    // on either side avoids unsigned subtraction.
    if (t->HorizontalActive == f.Width && t->VerticalActive == f.Height && t->PixelClockKHz + tolerance >= f.PixelClockKHz &&
        t->PixelClockKHz <= f.PixelClockKHz + tolerance)
      return &f;
  }
  return nullptr;
}

EFI_STATUS ReadDpcd(const PortRecord* port, UINT32 address, UINT8* value) {
  return AuxRead(port->AuxChannel, address, kAuxRequestNative, 1, port->AuxKind, value);
}

EFI_STATUS WriteDpcd(const PortRecord* port, UINT32 address, UINT8 value) {
  return AuxWrite(port->AuxChannel, address, kAuxRequestNative, 1, port->AuxKind, &value);
}

}  // namespace

UINT32 HdmiTmdsCharacterRate(const DisplayOutput* output) {
  // Relaxed mode assumes 24 bits, which makes the rate equal the pixel clock. At 30 bits, 148500
  // kHz becomes 185625.
  const UINT32 bpp = gDriver.lifecycle.RelaxedHardwareMode ? 24 : ChooseBitsPerPixel(output);
  return output->Timing.PixelClockKHz * bpp / 24;
}

BOOLEAN HdmiScramblingNeeded(const DisplayOutput* output) {
  const PortRecord* port = PortOf(output);
  if (port == nullptr || port->HfVsdbVersion != kHfVsdbVersion1 || port->HfVsdbOui != kHdmiForumOui) return FALSE;
  return HdmiTmdsCharacterRate(output) > kTmdsHighRateKHz || (port->HfVsdbFlags & kHfScramblingBelow340) != 0;
}

EFI_STATUS HdmiSetScrambling(const DisplayOutput* output) {
  if (!HdmiScramblingNeeded(output)) return EFI_SUCCESS;
  const PortRecord* port = PortOf(output);
  // One flag drives both the sink's clock ratio and the transcoder's rate bit, because the two
  // ends must agree.
  const BOOLEAN high = HdmiTmdsCharacterRate(output) > kTmdsHighRateKHz;
  if (ScdcPresent(port)) {
    const UINT8 config = high ? (kScdcTmdsScrambling | kScdcTmdsClockRatio40) : kScdcTmdsScrambling;
    // The sink is configured first, so a failed write returns with the transcoder untouched.
    if (EFI_ERROR(ScdcWrite(port, kScdcTmdsConfig, config))) return EFI_DEVICE_ERROR;
  }
  const UINT32 reg = PortFunctionRegister(output);
  if (reg == 0) return EFI_SUCCESS;
  RegSetBits32(reg, kTransFuncScrambling);
  // The rate bit is written either way, since an earlier mode may have left it set.
  if (high) RegSetBits32(reg, kTransFuncHighTmdsRate);
  else RegClearBits32(reg, kTransFuncHighTmdsRate);
  return EFI_SUCCESS;
}

VOID HdmiWaitScrambled(const DisplayOutput* output) {
  if (!HdmiScramblingNeeded(output)) return;
  const PortRecord* port = PortOf(output);
  if (!ScdcPresent(port)) return;
  for (UINT32 check = 0; check < kScdcStatusChecks; ++check) {
    Stall(kScdcStatusPauseUs);
    UINT8 status = 0;
    // A failed read counts as not yet scrambled and uses up one check.
    if (!EFI_ERROR(I2cRead((UINT8)(kScdcDevice << 1), port->DdcPin, kScdcScramblerStatus, 1, &status)) &&
        (status & kScdcScramblingDetected) != 0)
      return;
  }
}

VOID HdmiClearScrambling(const DisplayOutput* output) {
  if (!HdmiScramblingNeeded(output)) return;
  const PortRecord* port = PortOf(output);
  // A sink that no longer answers must not keep the transcoder bits from being cleared, so the
  // result is dropped.
  if (ScdcPresent(port)) (void)ScdcWrite(port, kScdcTmdsConfig, 0);
  const UINT32 reg = PortFunctionRegister(output);
  if (reg != 0) RegClearBits32(reg, kTransFuncScrambling | kTransFuncHighTmdsRate);
}

VOID HdmiBuildAviInfoframe(const DisplayTiming* timing, UINT8 frame[32]) {
  for (UINTN i = 0; i < 32; ++i) frame[i] = 0;
  frame[0] = kAviHeader[0];
  frame[1] = kAviHeader[1];
  frame[2] = kAviHeader[2];
  // With this base, pb[1] is PB2 and pb[3] is PB4, where the format code goes.
  UINT8* pb = frame + kAviDataIndex;  // pb[0] is PB1
  pb[1] = kAviDefaultPb2;
  if (const VideoFormat* f = timing != nullptr ? FormatOf(timing) : nullptr) {
    pb[1] = (UINT8)(f->Aspect | 0x08);  // picture aspect, active format as the picture
    pb[3] = f->Code;
  }
  UINT8 sum = (UINT8)(kAviHeader[0] + kAviHeader[1] + kAviHeader[2]);
  // Header, checksum and data must add up to 0 modulo 256. Without a known format the sum is 0x91
  // + 0x03 = 0x94 and the checksum 0x6C; 1920x1080 at 148500 kHz gives 0xC9 and 0x37.
  for (UINTN i = 0; i < kAviHeader[2]; ++i) sum = (UINT8)(sum + pb[i]);
  frame[kAviChecksumIndex] = (UINT8)(0x100 - sum);
}

VOID HdmiSendAviInfoframe(const DisplayTiming* timing) {
  const UINT32 pipe = gDriver.modeset.CurrentPipe;
  if (pipe >= kPipeCount) return;
  UINT8 frame[32];
  HdmiBuildAviInfoframe(timing, frame);
  const UINT32 control = kVideoInfoframeControl + kPipeStride * pipe;
  // The frame is switched off while its words are replaced, so that a mix of old and new data is
  // not sent.
  RegClearBits32(control, kInfoframeAviEnable);
  for (UINT32 w = 0; w < kAviInfoframeWords; ++w) {
    const UINT8* p = frame + 4 * w;
    RegWrite32(kAviInfoframeData + kPipeStride * pipe + 4 * w,
               (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24));
  }
  RegSetBits32(control, kInfoframeAviEnable);
}

VOID HdmiStopAviInfoframe() {
  const UINT32 pipe = gDriver.modeset.CurrentPipe;
  if (pipe < kPipeCount) RegClearBits32(kVideoInfoframeControl + kPipeStride * pipe, kInfoframeAviEnable);
}

// Requests the start, waits for ready, sets the enable bit and waits for the link to become
// active. The two waits are bounded, and running out of checks is not an error in itself.
EFI_STATUS PconStartHdmiLink(const DisplayOutput* output) {
  const PortRecord* port = PortOf(output);
  if (port == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = WriteDpcd(port, kDpcdPconLinkConfig, kPconLinkConfigStart);
  if (EFI_ERROR(status)) return status;
  Stall(kPconStartSettleUs);
  UINT8 value = 0;
  for (UINT32 check = 0; check < kPconReadyChecks; ++check) {
    status = ReadDpcd(port, kDpcdPconLinkStatus, &value);
    if (EFI_ERROR(status)) return status;
    // If ready never shows, the sequence still goes on after the last check.
    if (value & kPconLinkReady) break;
    Stall(1);
  }
  status = ReadDpcd(port, kDpcdPconLinkConfig, &value);
  if (EFI_ERROR(status)) return status;
  // The value just read is written back with the enable bit added, which keeps the other
  // configuration bits.
  status = WriteDpcd(port, kDpcdPconLinkConfig, (UINT8)(value | kPconLinkConfigEnable));
  if (EFI_ERROR(status)) return status;
  BOOLEAN active = FALSE;
  for (UINT32 check = 0; check < kPconActiveChecks && !active; ++check) {
    status = ReadDpcd(port, kDpcdPconLinkStatus, &value);
    if (EFI_ERROR(status)) return status;
    active = (value & kPconLinkActive) != 0;
    if (!active) Stall(kPconActivePauseUs);
  }
  // The last read succeeded here, so an inactive link returns EFI_SUCCESS after about 250 ms of
  // pauses.
  if (!active) return status;
  return ReadDpcd(port, kDpcdPconLinkResult, &value);
}
