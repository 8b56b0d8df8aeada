// Probe "modes" (after Start): for each display the scenario plugged in, the
// timing its output would run and the mode list of a pair of that one
// output. The probe builds each single-output pair itself from a copy of the
// output detection found at Start; for an output detection did not find it
// copies the configured output and reads the display data as the output
// probes do (IsPortConnected, PowerUpAux, DpProbeSink,
// AcquireDisplayIdentification, PowerDownAux, ParseTileTopology for
// DisplayPort, ExtractHdmiForumCapabilities for HDMI and DVI). Then it runs
// ChooseTiming and BuildModeList, and releases the copy.
#include <string>

#include "common/efi_lib.h"
#include "config_table/port_records.h"
#include "include/driver_state.h"
#include "links/dp_sink_probe.h"
#include "links/tile_identity.h"
#include "modes/edid_acquire.h"
#include "modes/hdmi_forum.h"
#include "modes/mode_list.h"
#include "modes/timing_choice.h"
#include "modeset/hotplug.h"
#include "outputs/output_records.h"
#include "sim/machine/display_hookup.h"
#include "tools/gopsim/configured_outputs_scope.h"
#include "tools/gopsim/probe_support.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

std::string SourceName(EFI_STATUS status, const TimingChoice& choice) {
  switch (choice.Source) {
    case TimingSource::DisplayId: return "DisplayID";
    case TimingSource::DisplayIdFallback: return "built-in (DisplayID VESA timings)";
    case TimingSource::Descriptor: return "descriptor " + std::to_string(choice.DescriptorIndex);
    case TimingSource::EstablishedStandard: return "built-in (established/standard timings)";
    case TimingSource::None: break;
  }
  return status == EFI_DEVICE_ERROR ? "panel (the board's timing; no display data)" : "none";
}

Json TileJson(const TileIdentity& t) {
  return Json{{"SingleEnclosure", t.SingleEnclosure},
              {"HorizontalTiles", t.HorizontalTiles},
              {"VerticalTiles", t.VerticalTiles},
              {"HorizontalLocation", t.HorizontalLocation},
              {"VerticalLocation", t.VerticalLocation},
              {"TileWidth", t.TileWidthMinus1 + 1},
              {"TileHeight", t.TileHeightMinus1 + 1},
              {"VendorId", HexBytes(t.VendorId, sizeof(t.VendorId))},
              {"ProductCode", HexBytes(t.ProductCode, sizeof(t.ProductCode))},
              {"SerialNumber", HexBytes(t.SerialNumber, sizeof(t.SerialNumber))}};
}

// The display data of the output, read as the output probes read it.
Json ReadDisplayData(DisplayOutput* copy) {
  const bool relaxed = gDriver.lifecycle.RelaxedHardwareMode != FALSE;
  const UINT32 kind = copy->OutputKind;
  Json calls = Json::array();
  auto call = [&calls](const char* name, EFI_STATUS status) {
    calls.push_back({{"call", name}, {"status", statusName(status)}});
    return status;
  };
  if (kind != kOutputKindEdp && kind != kOutputKindDsi && EFI_ERROR(call("IsPortConnected", IsPortConnected(copy))))
    return calls;
  const bool usesAux = kind == kOutputKindDp || kind == kOutputKindEdp;
  if (usesAux && !relaxed && EFI_ERROR(call("PowerUpAux", PowerUpAux(copy)))) return calls;
  if (kind == kOutputKindDp) call("DpProbeSink", DpProbeSink(copy));
  UINT8* buffer = nullptr;
  UINT32 size = 0;
  if (!EFI_ERROR(call("AcquireDisplayIdentification", AcquireDisplayIdentification(copy, &buffer, &size)))) {
    PoolFree(copy->Edid);
    copy->Edid = buffer;
    copy->EdidSize = size;
  }
  if (usesAux && !relaxed) call("PowerDownAux", PowerDownAux(copy));
  return calls;
}

// The output detection found at Start for the configured output, or NULL.
const DisplayOutput* DetectedFor(const DisplayOutput* configured) {
  LIST_ENTRY* head = &gDriver.outputs.DetectedOutputList;
  if (head->ForwardLink == nullptr) return nullptr;
  for (LIST_ENTRY* n = head->ForwardLink; n != head; n = n->ForwardLink) {
    const DisplayOutput* o = CHECKED_CONTAINER_OF(n, DisplayOutput, Link, kDisplayOutputSignature);
    if (o != nullptr && o->OutputKind == configured->OutputKind && o->PortNumber == configured->PortNumber) return o;
  }
  return nullptr;
}

// `detected`: the copy is of an output detection probed (its display data
// and link limits are read already).
Json ModesOf(DisplayOutput* copy, bool detected) {
  Json entry;
  if (detected) {
    entry["output"] = "detected at Start";
  } else {
    entry["output"] = "configured, not detected: display data read by the probe";
    entry["calls"] = ReadDisplayData(copy);
    if (copy->OutputKind == kOutputKindDp && copy->Edid != nullptr) ParseTileTopology(copy);
    if (copy->OutputKind == kOutputKindHdmi || copy->OutputKind == kOutputKindDvi) ExtractHdmiForumCapabilities(copy);
  }

  TimingChoice choice{};
  const EFI_STATUS status = ChooseTiming(copy, &choice);
  entry["choose_timing"] = statusName(status);
  entry["timing_source"] = SourceName(status, choice);
  entry["max_pixel_clock_khz"] = choice.MaxPixelClockKHz;
  entry["aspect_code"] = copy->Timing.AspectRatioCode;
  entry["timing"] = TimingJson(copy->Timing);
  if (const TileIdentity* tile = ValidTileIdentity(copy)) entry["tile_identity"] = TileJson(*tile);
  if (copy->KindRecord != nullptr && (copy->OutputKind == kOutputKindHdmi || copy->OutputKind == kOutputKindDvi)) {
    const PortRecord* port = static_cast<const PortRecord*>(copy->KindRecord);
    const Json all = PortRecordJson(*port);
    Json forum;
    for (const char* key : {"HfVsdbOui", "HfVsdbVersion", "HfVsdbMaxTmdsRate", "HfVsdbFlags", "HfVsdbFrl"})
      forum[key] = all.at(key);
    entry["hdmi_forum"] = forum;
  }

  OutputPair pair{};
  pair.PairKind = kPairSingle;
  pair.First = copy;
  const EFI_STATUS built = BuildModeList(&pair);
  entry["build_mode_list"] = statusName(built);
  entry["pair_mask"] = hex(PairMask(&pair), 4);
  // The list's timing is the one native-size rules leave (the PLL rule of
  // HDMI and DVI may replace the chosen one).
  entry["native_timing"] = TimingJson(copy->Timing);
  Json modes = Json::array();
  for (UINT32 i = 0; i < pair.ModeCount; ++i) {
    const ModeEntry& m = pair.ModeList[i];
    modes.push_back({{"mode", i},
                     {"width", m.Width},
                     {"height", m.Height},
                     {"bits_per_pixel", m.BitsPerPixel},
                     {"arrangement", m.Arrangement}});
  }
  entry["mode_list"] = modes;
  ReleaseModeList(&pair);
  return entry;
}

}  // namespace

void probeModes(ProbeContext& context, Json& section) {
  if (const char* reason = OutputsNotProbedReason()) {
    section["skipped"] = reason;
    return;
  }
  ConfiguredOutputsScope scope;
  section["source"] = std::string(scope.source()) +
                      "; each display's pair is a single-output pair the probe builds from a copy of its output "
                      "(the detected one when detection found it)";
  Json list = Json::array();
  for (const sim::DisplayHookup::Hooked& h : context.controller.displays().displays()) {
    Json entry{{"port", h.port}, {"kind", sim::Display::kindName(h.display->kind())}, {"name", h.display->name()}};
    DisplayOutput* output = OutputForDisplay(scope, h);
    if (output == nullptr || !h.wired) {
      entry["note"] = output == nullptr ? "the table configures no output of this kind on this port" : "not present";
      list.push_back(entry);
      continue;
    }
    const DisplayOutput* detected = DetectedFor(output);
    DisplayOutput* copy = CopyOutput(detected != nullptr ? detected : output);
    if (copy == nullptr) {
      entry["note"] = "no memory for a copy of the output";
    } else {
      entry.update(ModesOf(copy, detected != nullptr));
      ReleaseOutput(copy);
    }
    list.push_back(entry);
  }
  section["displays"] = list;
}

}  // namespace gopsim
