/*
 * Probes one output for a display and works out what its link and panel can carry. HDMI, DVI and
 * DP probes start with the hot-plug and connection test, unless the port is already lit, then read
 * or synthesize an EDID and store sink capabilities in the output's kind record. For eDP,
 * ReadEdpCaps supplies the revision, rate and lane bytes that ProbeEdpPanel later clamps and
 * extends, so it has to run first. MaxPixelClock turns the stored values into a limit. AUX power
 * is shared state across these steps, and each probe decides by lit state and relaxed mode whether
 * to raise or drop it.
 */
#include "outputs/output_probe.h"

#include "build_constants.h"
#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "core/display_core.h"
#include "core/register_access.h"
#include "edid/cta_blocks.h"
#include "edid/edid_hdr_metadata.h"
#include "edid/hdmi_forum.h"
#include "edid/panel_edid.h"
#include "edid/tile_identity.h"
#include "links/aux_channel.h"
#include "links/backlight.h"
#include "links/color_depth.h"
#include "links/dp_sink_probe.h"
#include "links/dpcd.h"
#include "links/dsc_caps.h"
#include "links/edid_acquire.h"
#include "links/hdmi_probe.h"
#include "links/hotplug.h"
#include "links/panel_power.h"
#include "links/port_function.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kRateUnitKHz = 200;  // eDP rate table entries
constexpr UINT8 kLaneCountMask = 0x1F;
constexpr UINT8 kLaneFlagsMask = 0xE0;
constexpr UINT32 kPort4 = 4;

struct RateCode {
  UINT16 Rate;  // 200 kHz units (MaxLinkRate, FastTrainingRate)
  UINT8 Code;
};
constexpr RateCode kFastTrainingCodes[] = {{8100, kDpRate162}, {13500, kDpRate270}, {27000, kDpRate540}};
constexpr RateCode kMaxRateCodes[] = {
    {8100, kDpRate162}, {13500, kDpRate270}, {27000, kDpRate540}, {40500, kDpRate810}};

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }
BOOLEAN VariantWithNativePort4() {
  const UINT32 v = gDriver.core.PlatformVariant;
  return v >= 2 && v <= 4;
}

BOOLEAN PortLit(const DisplayOutput* output) { return IsPortBufferEnabled(output->PortNumber); }

// Null means another output kind or a record too small to be a PortRecord, so callers can use a
// non-null result without further checks.
PortRecord* PortOf(DisplayOutput* output, UINT32 kind) {
  if (output == nullptr || output->OutputKind != kind || output->KindRecord == nullptr ||
      output->KindRecordSize < sizeof(PortRecord))
    return nullptr;
  return (PortRecord*)output->KindRecord;
}

PanelRecord* EdpOf(DisplayOutput* output) {
  if (output == nullptr || output->OutputKind != kOutputKindEdp) return nullptr;
  return PanelRecordOf(output);
}

EFI_STATUS EdpRead(const PanelRecord* panel, UINT32 address, UINT32 length, UINT8* buffer) {
  return AuxRead(panel->AuxChannel, address, kAuxRequestNative, length, 0, buffer);
}

EFI_STATUS PortRead(const PortRecord* port, UINT32 address, UINT8* value) {
  return AuxRead(port->AuxChannel, address, kAuxRequestNative, 1, port->AuxKind, value);
}

// kHz per lane of a link-rate code; 0 for a code without a rate.
UINT32 RateOfCode(UINT8 code) {
  switch (code) {
    case kDpRate162: return 1620000;
    case kDpRate270: return 2700000;
    case kDpRate540: return 5400000;
    case kDpRate810: return 8100000;
    default: return 0;
  }
}

UINT32 LinkLimit(UINT32 rate, UINT32 lanes, UINT32 bpp) {
  if (bpp == 0) return 0;
  // The factor 8/10 is the payload share of 8b/10b coding. With 2700000 kHz, 4 lanes and 24 bits
  // per pixel: 2700000 * 4 * 8 / 240 = 360000 kHz. At 8100000 kHz even 31 lanes, the largest
  // masked count, keep the product within 32 bits.
  return rate * lanes * 8 / (bpp * 10);
}

// After a failed eDP probe the panel supply is no longer forced.
VOID ReleaseForcedSupply(const PanelRecord* panel) {
  const PanelPowerSequencer* pps = PanelFindSequencer(panel->PanelIndex);
  if (pps != nullptr) RegClearBits32(pps->Control, kPpsControlForceSupply);
}

}  // namespace

EFI_STATUS ReadOutputEdid(DisplayOutput* output) {
  UINT8* buffer = nullptr;
  UINT32 size = 0;
  EFI_STATUS status = AcquireDisplayIdentification(output, &buffer, &size);
  if (EFI_ERROR(status)) return status;
  // The old EDID is freed only after a successful read, so a failure leaves the output's earlier
  // EDID in place. The output then owns the new buffer.
  PoolFree(output->Edid);
  output->Edid = buffer;
  output->EdidSize = size;
  return EFI_SUCCESS;
}

EFI_STATUS ProbeHdmiDvi(DisplayOutput* output) {
  PortRecord* port = PortOf(output, kOutputKindHdmi);
  // One probe serves both kinds; the kind matters again only when the sink type is compared below.
  if (port == nullptr) port = PortOf(output, kOutputKindDvi);
  if (port == nullptr) return EFI_INVALID_PARAMETER;

  EFI_STATUS status = EFI_SUCCESS;
  if (PortLit(output)) {
    if (VariantWithNativePort4() && output->PortNumber == kPort4) port->AuxKind = kAuxKindNative;
  } else {
    // Only an unlit port is tested for a connection; a lit one is taken as connected.
    EnableHotPlugDetect(output);
    status = IsPortConnected(output);
    if (EFI_ERROR(status)) return status;
    if (!Relaxed() && VariantWithNativePort4() && port->AuxKind == kAuxKindNative) {
      EFI_STATUS aux = PowerUpAux(output);
      if (EFI_ERROR(aux)) return aux;
    }
  }

  if (port->ReadEdidToDetect) {
    // Here the EDID is the proof of a display, so every read error is reported as not found.
    if (EFI_ERROR(ReadOutputEdid(output))) return EFI_NOT_FOUND;
  } else {
    SynthesizePanelEdid(output);
  }

  if (!Relaxed()) {
    // HDMI is told by the HDMI vendor-specific data block; a DVI sink lacks it.
    const BOOLEAN hdmiSink = CtaHasHdmiVsdb(output->Edid, output->EdidSize);
    // HDMI and DVI outputs of one entry share a port, and this check lets only the kind matching
    // the sink pass. Relaxed mode skips it, so the first of them to be probed successfully takes
    // the port.
    if ((output->OutputKind == kOutputKindHdmi) != (hdmiSink != FALSE)) return EFI_NOT_FOUND;
  }
  ExtractHdmiForumCapabilities(output);
  HdmiScdcProbe(output);
  return status;
}

// Lets ProbeDp accept a display whose EDID cannot be read, provided the branch device reports an
// analog downstream port and at least one sink. A failed read counts as no such sink.
BOOLEAN HasAnalogBranchSink(DisplayOutput* output) {
  PortRecord* port = PortOf(output, kOutputKindDp);
  if (port == nullptr) return FALSE;
  UINT8 downstream = 0;
  // When the sink has extended capabilities, the same fields are read from their extended
  // addresses, here and for the sink count.
  if (EFI_ERROR(PortRead(port, port->ExtendedCapsPresent ? kDpcdExtendedDownstreamPortPresent : kDpcdDownstreamPortPresent,
                         &downstream)))
    return FALSE;
  if ((downstream & kDownstreamAnalogMask) != kDownstreamAnalog) return FALSE;
  UINT8 sinks = 0;
  if (EFI_ERROR(PortRead(port, port->ExtendedCapsPresent ? kDpcdExtendedSinkCount : kDpcdSinkCount, &sinks)))
    return FALSE;
  return (sinks & kSinkCountMask) >= 1;
}

EFI_STATUS ProbeDp(DisplayOutput* output) {
  PortRecord* port = PortOf(output, kOutputKindDp);
  if (port == nullptr) return EFI_INVALID_PARAMETER;
  const BOOLEAN lit = PortLit(output);
  if (!lit) {
    EnableHotPlugDetect(output);
    EFI_STATUS connected = IsPortConnected(output);
    if (EFI_ERROR(connected)) return connected;
    if (!Relaxed()) {
      EFI_STATUS aux = PowerUpAux(output);
      if (EFI_ERROR(aux)) return aux;
    }
  }

  EFI_STATUS status = EFI_SUCCESS;
  if (EFI_ERROR(DpProbeSink(output))) {
    status = EFI_NOT_FOUND;
  } else {
    // There are three ways to succeed: the table does not ask for an EDID read and one is
    // synthesized, the read works, or it fails but an analog sink is attached. Tile topology is
    // parsed only from an EDID that was really read.
    if (!port->ReadEdidToDetect) {
      SynthesizePanelEdid(output);
    } else if (!EFI_ERROR(ReadOutputEdid(output))) {
      ParseTileTopology(output);
    } else if (!HasAnalogBranchSink(output)) {
      status = EFI_NOT_FOUND;
    }
    if (status == EFI_SUCCESS) {
      if (port->BranchPresent) PconProbe(output);
      port->FixedBitsPerPixel = ChooseBitsPerPixel(output);
      if (gDriver.core.PlatformVariant == 1 && output->PortNumber == kPort4 && port->AuxKind == kAuxKindAlternate) {
        // On this port the PHY setting caps the lanes at 4 or 2. Sink caps of 0x84 with a two-lane
        // PHY become 0x82: the lane count is lowered and the flag bits in the top three bits are
        // kept.
        const UINT8 limit = (RegRead32(kPort4PhyControl) & kPort4PhyFourLanes) ? 4 : 2;
        UINT8 lanes = port->SinkLaneCaps & kLaneCountMask;
        if (lanes > limit) lanes = limit;
        port->DpLaneCaps = (UINT8)((port->SinkLaneCaps & kLaneFlagsMask) | lanes);
      } else if (output->PortNumber == kPort4 && VariantWithNativePort4()) {
        status = EFI_DEVICE_ERROR;
      } else {
        port->DpLaneCaps = port->SinkLaneCaps;
      }
    }
  }

  // AUX power is dropped only if this probe raised it, that is, with an unlit port outside relaxed
  // mode. On platform variants 2 to 4, a successful probe with the native AUX kind leaves it on.
  if (!Relaxed() && !lit &&
      !(VariantWithNativePort4() && port->AuxKind == kAuxKindNative && !EFI_ERROR(status)))
    PowerDownAux(output);
  return status;
}

EFI_STATUS ReadEdpCaps(DisplayOutput* output) {
  PanelRecord* panel = EdpOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  // Each read runs only if those before it succeeded, so the first error is the one returned.
  EFI_STATUS status = EdpRead(panel, kDpcdEdpRevision, 1, &panel->EdpRevision);
  if (!EFI_ERROR(status)) status = EdpRead(panel, kDpcdEdpCap1, 1, &panel->EdpGeneralCap1);
  if (!EFI_ERROR(status)) status = EdpRead(panel, kDpcdRevision, 1, &panel->EdpDpcdRevision);
  if (!EFI_ERROR(status)) {
    panel->EdpSetPowerCapable = (panel->EdpGeneralCap1 & kEdpCapSetPowerBit) ? 1 : 0;
    // The segment fields are cleared first, so a panel below revision 4, or one reporting a count
    // of 0, is treated as not segmented.
    panel->SegmentedPanel = 0;
    panel->SegmentCount = 0;
    panel->SegmentFlag = 0;
    if (panel->EdpRevision >= kEdpRevision4) {
      UINT8 segments = 0;
      status = EdpRead(panel, kDpcdEdpSegments, 1, &segments);
      if (!EFI_ERROR(status) && (segments & kEdpSegmentCountMask) != 0) {
        panel->SegmentedPanel = 1;
        panel->SegmentCount = segments & kEdpSegmentCountMask;
        panel->SegmentFlag = (segments & kEdpSegmentFlag) ? 1 : 0;
      }
    }
  }
  if (!EFI_ERROR(status)) {
    // DetectionPass releases an output refused here. This early exit needs its own power-down,
    // since it skips the one at the end.
    if (panel->SegmentedPanel && (panel->SegmentFlag || panel->SegmentCount == kEdpSegmentCountUnsupported)) {
      PowerDownAux(output);
      return EFI_UNSUPPORTED;
    }
    status = EdpRead(panel, kDpcdMaxLinkRate, 1, &panel->EdpMaxLinkRate);
    if (!EFI_ERROR(status)) status = EdpRead(panel, kDpcdMaxLaneCount, 1, &panel->EdpLaneCaps);
  }
  PowerDownAux(output);
  return status;
}

// Support needs ALPM plus either the PSR capability bit or AUX frame sync. Any failed read counts
// as unsupported.
BOOLEAN CheckPsr2Support(UINT8 auxChannel) {
  UINT8 psr = 0, alpm = 0, sync = 0;
  if (EFI_ERROR(AuxRead(auxChannel, kDpcdEdpPsrCaps, kAuxRequestNative, 1, 0, &psr))) return FALSE;
  if (EFI_ERROR(AuxRead(auxChannel, kDpcdReceiverAlpmCaps, kAuxRequestNative, 1, 0, &alpm))) return FALSE;
  if (EFI_ERROR(AuxRead(auxChannel, kDpcdAuxFrameSyncCaps, kAuxRequestNative, 1, 0, &sync))) return FALSE;
  return (alpm & kAlpmCapable) && ((psr & kPsrCapsY) || (sync & kAuxFrameSyncCapable));
}

VOID ReadEdpSinkCaps(DisplayOutput* output) {
  PanelRecord* panel = EdpOf(output);
  if (panel == nullptr) return;
  // The decoded DSC data is collected here and copied to the panel at the end, so a panel that is
  // not asked, or fails to answer, gets zeros and not values from an earlier probe.
  DscConfig scratch;
  MemSet(&scratch, sizeof(scratch), 0);
  panel->PsrVersion = 0;
  UINT8 features = 0;
  if (panel->EdpDpcdRevision >= kEdpDpcdRevision14 &&
      !EFI_ERROR(EdpRead(panel, kDpcdEdpSinkFeatures, 1, &features)) && panel->EdpRevision >= kEdpRevision3) {
    BOOLEAN go = TRUE;
    if (panel->PsrAllowed == 1) {
      UINT8 version = 0;
      if (EFI_ERROR(EdpRead(panel, kDpcdEdpPsrVersion, 1, &version))) {
        // A failed PSR version read also skips the DSC read below.
        go = FALSE;
      } else {
        panel->PsrVersion = version;
        // Version 2 or later that cannot be used turns PSR off with 0; it does not fall back to
        // version 1.
        if (version >= kPsrVersion2 &&
            (gDriver.core.PlatformVariant == 1 || !CheckPsr2Support(panel->AuxChannel)))
          panel->PsrVersion = 0;
      }
    }
    UINT8 caps[kDpcdDscCapsSize] = {};
    if (go && !EFI_ERROR(EdpRead(panel, kDpcdDscCaps, sizeof(caps), caps))) DscDecodeEdpSinkCaps(caps, &scratch);
  }
  panel->Dsc = scratch;
}

VOID ClampEdpLinkLimits(DisplayOutput* output) {
  PanelRecord* panel = EdpOf(output);
  if (panel == nullptr) return;
  if (panel->EdpRevision < kEdpRevision3) {
    // A table rate without an entry in kMaxRateCodes gives the lowest code. With 13500 the code is
    // kDpRate270, so a panel reporting kDpRate540 is lowered to it. The comparison relies on codes
    // rising with the rate.
    UINT8 code = kDpRate162;
    for (const RateCode& r : kMaxRateCodes)
      if (r.Rate == panel->MaxLinkRate) code = r.Code;
    if (code < panel->EdpMaxLinkRate) panel->EdpMaxLinkRate = code;
  }
  // Only the low five bits hold the count: lane caps 0xC4 with a limit of 2 become 0xC2, flags
  // intact.
  UINT8 lanes = panel->EdpLaneCaps & kLaneCountMask;
  if (lanes > panel->LaneLimit) lanes = panel->LaneLimit;
  panel->EdpLaneCaps = (UINT8)((panel->EdpLaneCaps & kLaneFlagsMask) | lanes);
  if (panel->FastLaneCount > panel->LaneLimit) panel->FastLaneCount = panel->LaneLimit;
  if (panel->FastTrainingRate > panel->MaxLinkRate) panel->FastTrainingRate = panel->MaxLinkRate;
}

VOID ReadEdpLuminanceRange(DisplayOutput* output) {
  PanelRecord* panel = EdpOf(output);
  if (panel == nullptr) return;
  // Cleared before the EDID is looked at, so a panel without HDR luminance data keeps no values
  // from an earlier probe.
  panel->LuminanceOption = 0;
  panel->MaxLuminance = 0;
  panel->PeakLuminance = 0;
  panel->FrameAverageLuminance = 0;
  panel->MinLuminance = 0;
  HdrLuminance range;
  EdidHdrLuminance(output->Edid, output->EdidSize, &range);
  if (!range.Found) return;
  panel->PeakLuminance = range.MaxNits;
  panel->FrameAverageLuminance = range.FrameAverageNits;
  panel->MinLuminance = range.MinNits;
  panel->MaxLuminance = range.FrameAverageNits * kMilliUnitsPerUnit;
  // Both sides use the same scale, so the option is 1 only when the frame average is above the
  // minimum.
  panel->LuminanceOption = panel->MaxLuminance > range.MinNits * kMilliUnitsPerUnit ? 1 : 0;
}

namespace {

// Steps of the panel probe between powering the AUX channel and the end; a
// return is the probe's status.
EFI_STATUS ProbeEdpPanelCaps(DisplayOutput* output, PanelRecord* panel, BOOLEAN lit) {
  ReadEdpSinkCaps(output);

  panel->EdpRateCount = 0;
  panel->DownspreadEnabled = 0;
  UINT8 spread = 0;
  if (panel->PanelFlag) {
    EFI_STATUS status = EdpRead(panel, kDpcdMaxDownspread, 1, &spread);
    // With PanelFlag set, a failed downspread read fails the probe. The later read for fast
    // training ignores its result, since spread is zeroed first and a failure then means no fast
    // training.
    if (EFI_ERROR(status)) return status;
    if (spread & kDpcdDownspreadSupported) panel->DownspreadEnabled = 1;
  }
  spread = 0;
  EdpRead(panel, kDpcdMaxDownspread, 1, &spread);
  panel->FastTraining = ((spread & kDpcdFastTrainingCap) && panel->FastTrainingAllowed == 1) ? 1 : 0;

  ClampEdpLinkLimits(output);
  // This must follow the clamping, which lowers both lane counts to the table's limit. Fast
  // training skips negotiation, so it cannot use more lanes than the panel has.
  if (panel->FastTraining && panel->FastLaneCount > (panel->EdpLaneCaps & kLaneCountMask)) return EFI_DEVICE_ERROR;

  EFI_STATUS status = EFI_SUCCESS;
  // Below revision 3 the rate is a single code; from revision 3 on, the panel lists its rates in a
  // table.
  if (panel->EdpRevision < kEdpRevision3) {
    if (panel->FastTraining) {
      BOOLEAN known = FALSE;
      for (const RateCode& r : kFastTrainingCodes)
        if (r.Rate == panel->FastTrainingRate) {
          panel->EdpLinkRate = r.Code;
          known = TRUE;
        }
      if (!known) return EFI_DEVICE_ERROR;
    } else {
      panel->EdpLinkRate = panel->EdpMaxLinkRate;
    }
  } else {
    // A failed read ends the table: the rates read before it are the
    // panel's, and the probe goes on with them (delays, luminance, the
    // backlight); with none read the panel offers no rate and is refused.
    for (UINT32 i = 0; i < kEdpRateTableSize; ++i) {
      UINT8 bytes[2] = {0, 0};
      EFI_STATUS read = EdpRead(panel, kDpcdEdpRateTable + 2 * i, 2, bytes);
      if (EFI_ERROR(read)) break;
      // Entries are little-endian: bytes 0xA4, 0x1F give 8100, which is 1620000 kHz in units of
      // 200 kHz.
      const UINT16 rate = (UINT16)(bytes[0] | bytes[1] << 8);
      panel->EdpRateTable[i] = rate;
      // EdpRateCount can therefore be smaller than the number of stored entries, and a reader of
      // the table must skip the same entries, as MaxPixelClock does.
      if (rate > panel->MaxLinkRate) continue;  // stored, not offered
      if (rate == 0) break;
      ++panel->EdpRateCount;
    }
  }
  if ((panel->EdpRevision < kEdpRevision3 && panel->EdpMaxLinkRate == 0) || panel->EdpLaneCaps == 0 ||
      (panel->EdpRevision >= kEdpRevision3 && panel->EdpRateCount == 0))
    return EFI_UNSUPPORTED;
  if (EFI_ERROR(status)) return status;

  ReadEdpLuminanceRange(output);
  // A lit panel is already running, so its delays are not reprogrammed and the source OUI is not
  // written again.
  if (!lit) {
    PanelProgramDelays(output);
    RegSetBits32(kDisplayControl, kDisplayControlEdpProbed);
    AuxWrite(panel->AuxChannel, kDpcdSourceOui, kAuxRequestNative, sizeof(build::kDpSourceOui), 0,
             build::kDpSourceOui);
  }
  EdpProbeLuminance(output);
  if (panel->BacklightMethod == kBacklightMethodAux) {
    status = EdpProbeAuxBacklight(output);
    // Only a panel whose backlight is driven over AUX fails the probe for this reason.
    if (EFI_ERROR(status)) return status;
  }
  panel->BitsPerPixel = ChooseBitsPerPixel(output);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ProbeEdpPanel(DisplayOutput* output) {
  PanelRecord* panel = EdpOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  if (!Relaxed()) {
    EFI_STATUS aux = PowerUpAux(output);
    if (EFI_ERROR(aux)) return aux;
  }
  // The lit state is sampled once, so the panel set-up and the power-down below act on the same
  // answer.
  const BOOLEAN lit = PortLit(output);
  const EFI_STATUS status = ProbeEdpPanelCaps(output, panel, lit);
  if (!Relaxed() && !lit) PowerDownAux(output);
  if (EFI_ERROR(status)) ReleaseForcedSupply(panel);
  return status;
}

// Computes the limit of the link by output kind, then caps it with the core clock. An unknown kind
// or a missing record leaves the limit at 0, and so the result.
UINT32 MaxPixelClock(DisplayOutput* output) {
  if (output == nullptr) return 0;
  UINT32 limit = 0;
  switch (output->OutputKind) {
    case kOutputKindEdp: {
      const PanelRecord* panel = PanelRecordOf(output);
      if (panel == nullptr) break;
      UINT32 rate = 0;
      if (panel->EdpRevision >= kEdpRevision3) {
        UINT32 highest = 0;
        UINT32 counted = 0;
        // Walks the table by the rule that filled it. For 8100, 13500, 27000 with MaxLinkRate
        // 13500, EdpRateCount is 2, so the walk stops after two entries with 13500 as the highest,
        // or 2700000 kHz.
        for (UINT32 i = 0; i < kEdpRateTableSize && counted < panel->EdpRateCount; ++i) {
          const UINT16 entry = panel->EdpRateTable[i];
          if (entry > panel->MaxLinkRate) continue;
          ++counted;
          if (entry > highest) highest = entry;
        }
        rate = highest * kRateUnitKHz;
      } else {
        rate = RateOfCode(panel->EdpMaxLinkRate);
      }
      limit = LinkLimit(rate, panel->EdpLaneCaps & kLaneCountMask, ChooseBitsPerPixel(output));
      break;
    }
    case kOutputKindHdmi:
      limit = HdmiMaxTmdsClock(output);
      break;
    case kOutputKindDp: {
      const PortRecord* port = PortOf(output, kOutputKindDp);
      if (port == nullptr) break;
      limit = LinkLimit(RateOfCode(port->LinkRate), port->DpLaneCaps & kLaneCountMask, port->FixedBitsPerPixel);
      break;
    }
    case kOutputKindDvi:
      limit = kDviMaxPixelClockKHz;
      break;
    case kOutputKindDsi: {
      PanelRecord* panel = PanelRecordOf(output);
      if (panel == nullptr) break;
      // The default is written back to the panel record, and it keeps the division below from
      // dividing by zero.
      if (panel->BitsPerPixel == 0) panel->BitsPerPixel = kDsiDefaultBitsPerPixel;
      const BOOLEAN wide = panel->DsiConfig != nullptr && (panel->DsiConfig[6] & 0x3) != 0;
      limit = (wide ? kDsiWideLinkKHzBits : kDsiLinkKHzBits) / panel->BitsPerPixel;
      break;
    }
    default:
      break;
  }
  // The core clock at boot bounds every kind, including the fixed DVI limit.
  const UINT32 core = gDriver.core.Clock.BootCoreClockMHz * kCoreClockPixelFactor;
  return core < limit ? core : limit;
}
