// Probe "detection" (after Start): what display detection at Start did, read
// from the driver's state: the retry period and the passes it ran, per
// configured output whether it was probed, the probe's status and the
// maximum pixel clock of a detected one; the detected outputs with their
// link limits, the detected mask and the tile pairing; the child records
// with their pairs. The counter register is read in the simulator's map.
#include <string>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "edid/tile_identity.h"
#include "outputs/output_ids.h"
#include "sim/display/detection_counter_model.h"
#include "state/display_child.h"
#include "tools/gopsim/configured_outputs_scope.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probe_support.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

// Builds the "link" object from the output's kind-specific record. KindRecord is cast here without
// a type tag, so OutputKind or AcpiDisplayType picks the layout and KindRecordSize must cover that
// whole struct before any field is read. An output that passes neither test yields an empty
// object, as does one with no record.
Json LinkLimits(const DisplayOutput& o) {
  Json j = Json::object();
  if (o.KindRecord == nullptr) return j;
  if (o.OutputKind == kOutputKindEdp && o.KindRecordSize >= sizeof(PanelRecord)) {
    const auto& p = *static_cast<const PanelRecord*>(o.KindRecord);
    j["EdpRevision"] = p.EdpRevision;
    j["EdpDpcdRevision"] = p.EdpDpcdRevision;
    j["EdpMaxLinkRate"] = p.EdpMaxLinkRate;
    j["EdpLaneCaps"] = p.EdpLaneCaps;
    j["EdpSetPowerCapable"] = p.EdpSetPowerCapable;
    j["SegmentedPanel"] = p.SegmentedPanel;
    j["SegmentCount"] = p.SegmentCount;
    j["OwnEdidReadFailed"] = p.OwnEdidReadFailed;
    j["PanelTypeIndex"] = p.PanelTypeIndex;
  } else if (o.KindRecordSize >= sizeof(PortRecord) && o.AcpiDisplayType == kAcpiDisplayExternal) {
    // DisplayPort fields are reported for a DP output only; the else branch takes every other
    // external kind, so the key set tells which branch ran. AuxKind follows both.
    const auto& p = *static_cast<const PortRecord*>(o.KindRecord);
    if (o.OutputKind == kOutputKindDp) {
      j["LinkRate"] = p.LinkRate;
      j["SinkMaxRate"] = p.SinkMaxRate;
      j["SinkLaneCaps"] = p.SinkLaneCaps;
      j["DpLaneCaps"] = p.DpLaneCaps;
      j["FixedBitsPerPixel"] = p.FixedBitsPerPixel;
      j["BranchPresent"] = p.BranchPresent;
      j["PconHdmiLink"] = p.PconHdmiLink;
      j["PconDscEncoder"] = p.PconDscEncoder;
    } else {
      j["HdmiRateCode"] = p.HdmiRateCode;
      j["DualModeHdmi"] = p.DualModeHdmi;
      j["HfVsdbVersion"] = p.HfVsdbVersion;
      j["HfVsdbFlags"] = p.HfVsdbFlags;
    }
    j["AuxKind"] = p.AuxKind;
  }
  return j;
}

// Used for the detected list and again for each child's outputs, so the same output has the same
// fields in both places and the two can be matched by port.
Json OutputJson(const DisplayOutput& o) {
  Json j = {{"kind", OutputKindName(o.OutputKind)},
            {"port", o.PortNumber},
            {"display_index", o.DisplayIndex},
            {"output_bit", OutputBitOf(o.AcpiDisplayType, o.DisplayIndex)},
            {"HiddenTile", o.HiddenTile},
            {"TileMaster", o.TileMaster},
            {"EdidSize", o.EdidSize},
            {"EdidState", o.EdidState}};
  if (o.TilePartner != nullptr) j["partner_port"] = o.TilePartner->PortNumber;
  // The "tile" key appears only when ValidTileIdentity returns an identity. Two tiles side by side
  // give "tiles" as [2, 1].
  if (const TileIdentity* t = ValidTileIdentity(&o))
    j["tile"] = {{"tiles", {t->HorizontalTiles, t->VerticalTiles}},
                 {"location", {t->HorizontalLocation, t->VerticalLocation}},
                 {"behaviour_flag", t->BehaviourCode2}};
  j["link"] = LinkLimits(o);
  return j;
}

}  // namespace

void probeDetection(ProbeContext& context, Json& section) {
  // When a reason is returned, "skipped" is the section's only key, so a reader must test for it
  // before looking for the others.
  if (const char* reason = OutputsNotProbedReason()) {
    section["skipped"] = reason;
    return;
  }
  const OutputsState& state = driver_view::Outputs();
  section["retry_period_us"] = state.RetryPeriodUs;
  section["passes"] = state.DetectionPasses;
  section["counter_register"] = context.machine.bus().inspect32(sim::DetectionCounterModel::kCounter);

  Json configured = Json::array();
  // The second bound stops the index at kMaxConfiguredOutputs even if DetectionCount is larger.
  for (UINT32 i = 0; i < state.DetectionCount && i < kMaxConfiguredOutputs; ++i) {
    const DetectionRecord& r = state.Detection[i];
    Json j = {{"kind", OutputKindName(r.OutputKind)}, {"port", r.PortNumber}, {"probed", bool(r.Probed)}};
    // An output that was not probed gets no "status" or "detected" key, which keeps it distinct
    // from one that was probed and found absent ("detected" false).
    if (r.Probed) {
      j["status"] = statusName(r.Status);
      j["detected"] = bool(r.Detected);
      if (r.Detected) j["MaxPixelClockKHz"] = r.MaxPixelClockKHz;
    }
    configured.push_back(j);
  }
  section["configured"] = configured;

  Json detected = Json::array();
  Json pairs = Json::array();
  UINT16 mask = 0;
  for (const DisplayOutput* o : ListedOutputs(state.DetectedOutputList)) {
    detected.push_back(OutputJson(*o));
    // The mask is rebuilt from the list, leaving hidden tiles out: outputs with bits 1 and 2, the
    // second hidden, give 1. The cast is needed because the OR is done in int.
    if (!o->HiddenTile) mask = UINT16(mask | OutputBitOf(o->AcpiDisplayType, o->DisplayIndex));
    // Pairs are taken from the master's side, so a partner that is not itself marked TileMaster
    // adds no second entry.
    if (o->TileMaster && o->TilePartner != nullptr)
      pairs.push_back({{"master_port", o->PortNumber}, {"partner_port", o->TilePartner->PortNumber}});
  }
  section["detected"] = detected;
  section["detected_mask"] = mask;
  section["tile_pairs"] = pairs;

  Json children = Json::array();
  for (const DisplayChild* c : ListedChildren(state.DisplayChildList)) {
    Json j = {{"has_handle", c->Handle != nullptr}};
    // A child without a pair keeps only "has_handle".
    if (c->Pair != nullptr) {
      // Any kind other than kPairClone is reported as "single".
      j["pair"] = c->Pair->PairKind == kPairClone ? "clone" : "single";
      Json outputs = Json::array();
      // Either slot may be null, so "outputs" holds zero to two entries. A tile partner outside
      // these slots shows up only as its master's "partner_port".
      if (c->Pair->First != nullptr) outputs.push_back(OutputJson(*c->Pair->First));
      if (c->Pair->Second != nullptr) outputs.push_back(OutputJson(*c->Pair->Second));
      j["outputs"] = outputs;
    }
    children.push_back(j);
  }
  section["children"] = children;
}

}  // namespace gopsim
