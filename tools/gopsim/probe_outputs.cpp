// Probe "outputs" (after Start): every configured output Start built from the
// board's table (kind, port, display index, ACPI display type, output bit,
// its kind record's members and its timing), and per port what the driver's
// detection recorded for its outputs (probed, status, detected, and the
// AuxKind the detected output's record holds) beside what the scenario has
// plugged in. Read from the driver's state only.
#include <map>
#include <string>
#include <vector>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "outputs/output_ids.h"
#include "sim/display/hotplug_model.h"
#include "sim/machine/display_hookup.h"
#include "tools/gopsim/configured_outputs_scope.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probe_support.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

// Numbers come out in decimal, one array element per byte. Starting from an explicit array means a
// zero count gives [] and not null.
Json Bytes(const UINT8* p, size_t n) {
  Json a = Json::array();
  for (size_t i = 0; i < n; ++i) a.push_back(p[i]);
  return a;
}

// Spells out the whole record as one flat object, with the compression settings nested. The
// DsiConfig, DsiPowerDelays and DsiSequenceDelays pointers are reported only as present or not;
// their targets are not read.
Json PanelRecordJson(const PanelRecord& p) {
  const DsiCompressionParams& c = p.Compression;
  // Stays null when the record points to no sequences, so that case reads differently from
  // sequences whose lengths are all zero.
  Json dsiSequences = nullptr;
  if (p.DsiSequences != nullptr) {
    Json lengths = Json::array();
    for (UINT32 length : p.DsiSequences->SequenceLength) lengths.push_back(length);
    dsiSequences = {{"Version", p.DsiSequences->Version}, {"SequenceLength", lengths}};
  }
  // The JSON library turns a braced list into an object only if every element is a pair that
  // starts with a string. One entry of another shape would turn the whole result into an array.
  return {{"FeatureFlag", p.FeatureFlag},
          {"Rotation", p.Rotation},
          {"LaneReversal", p.LaneReversal},
          {"PanelFlag", p.PanelFlag},
          {"AuxChannel", hex(p.AuxChannel, 2)},
          {"PanelParameters", HexBytes(p.PanelParameters, kPanelParametersSize)},
          {"SegmentOverlap", p.SegmentOverlap},
          {"BitsPerPixel", p.BitsPerPixel},
          {"PanelEdidKey", HexBytes(p.PanelEdidKey, kPanelEdidKeySize)},
          {"AuxBacklightState", p.AuxBacklightState},
          {"AuxBacklightFlag", p.AuxBacklightFlag},
          {"BacklightControl", p.BacklightControl},
          {"BacklightPolarity", p.BacklightPolarity},
          {"BacklightMethod", p.BacklightMethod},
          {"PanelIndex", p.PanelIndex},
          {"PwmFrequencyHz", p.PwmFrequencyHz},
          {"BrightnessLevel", p.BrightnessLevel},
          {"BrightnessMin", p.BrightnessMin},
          {"BrightnessMax", p.BrightnessMax},
          {"BacklightValue", p.BacklightValue},
          {"PowerOnPoll", p.PowerOnPoll},
          {"PowerOnWait", p.PowerOnWait},
          {"PowerOnToBacklight", p.PowerOnToBacklight},
          {"BacklightOffToPowerOff", p.BacklightOffToPowerOff},
          {"PowerDownDelay", p.PowerDownDelay},
          {"PowerCycleDelay", p.PowerCycleDelay},
          {"PwmOnToBacklightOn", p.PwmOnToBacklightOn},
          {"BacklightOffToPwmOff", p.BacklightOffToPwmOff},
          {"PanelLinkCode", p.PanelLinkCode},
          {"FastTrainingAllowed", p.FastTrainingAllowed},
          {"FastTrainingRate", p.FastTrainingRate},
          {"FastLaneCount", p.FastLaneCount},
          {"FastPreEmphasis", p.FastPreEmphasis},
          {"FastVoltageSwing", p.FastVoltageSwing},
          {"PresetValid", p.PresetValid},
          {"PresetPreEmphasis", p.PresetPreEmphasis},
          {"PresetVoltageSwing", p.PresetVoltageSwing},
          {"MaxLinkRate", p.MaxLinkRate},
          {"LaneLimit", p.LaneLimit},
          {"CompressionEnabled", p.CompressionEnabled},
          {"Compression",
           {{"VersionMajor", c.VersionMajor},
            {"VersionMinor", c.VersionMinor},
            {"BufferSizeBits", c.BufferSizeBits},
            {"SliceCount", c.SliceCount},
            {"BitsPerComponent", c.BitsPerComponent},
            {"SlicePerLine", c.SlicePerLine},
            {"BitsPerPixelX16", c.BitsPerPixelX16},
            {"SliceHeight", c.SliceHeight},
            {"PredictionEnabled", c.PredictionEnabled},
            {"RgbInput", c.RgbInput}}},
          {"DsiConfig", p.DsiConfig != nullptr},
          {"DsiPowerDelays", p.DsiPowerDelays != nullptr},
          {"DsiSequenceDelays", p.DsiSequenceDelays != nullptr},
          {"DsiSequences", dsiSequences},
          {"PanelTypeIndex", p.PanelTypeIndex},
          {"SharedTimingOffAllowed", p.SharedTimingOffAllowed},
          {"PanelBorders", Bytes(p.PanelBorders, kPanelBorderCount)},
          {"PsrAllowed", p.PsrAllowed},
          {"OwnEdidReadFailed", p.OwnEdidReadFailed}};
}

// KindRecord is an untyped pointer, so the output's kind decides which record type it is read as
// and KindRecordSize decides whether it is read at all.
Json OutputJson(const DisplayOutput& o) {
  Json j{{"kind", OutputKindName(o.OutputKind)},
         {"OutputKind", o.OutputKind},
         {"PortNumber", o.PortNumber},
         {"DisplayIndex", o.DisplayIndex},
         {"AcpiDisplayType", o.AcpiDisplayType},
         {"output_bit", OutputBit(&o)},
         {"EdidState", o.EdidState},
         {"EdidSize", o.EdidSize}};
  // eDP and DSI outputs are read as PanelRecord. Every other kind, including one OutputKindName
  // calls "unknown", is read as PortRecord.
  const bool panel = o.OutputKind == kOutputKindEdp || o.OutputKind == kOutputKindDsi;
  // Three results are possible: a null "record" when there is no record, "record_type" with the
  // members when the record is large enough, and neither key when it is smaller than the type it
  // would be read as. The size tests keep the casts from reading past the record's end.
  if (o.KindRecord == nullptr) {
    j["record"] = nullptr;
  } else if (panel && o.KindRecordSize >= sizeof(PanelRecord)) {
    j["record_type"] = "PanelRecord";
    j["record"] = PanelRecordJson(*static_cast<const PanelRecord*>(o.KindRecord));
  } else if (!panel && o.KindRecordSize >= sizeof(PortRecord)) {
    j["record_type"] = "PortRecord";
    j["record"] = PortRecordJson(*static_cast<const PortRecord*>(o.KindRecord));
  }
  j["Timing"] = TimingJson(o.Timing);
  return j;
}

// What the scenario has on the port's connectors now.
Json Plugged(sim::DisplayHookup& hookup, int port) {
  Json list = Json::array();
  for (const auto& [key, attachment] : hookup.hotplug().ports().attachments()) {
    // The key pairs a port with a connector, so one port can contribute more than one entry, for
    // example both its native and its alternate connector.
    if (key.first != port) continue;
    // "present" is asked of the hot-plug model separately from the attachment, so a display can be
    // listed here with "present" false.
    list.push_back({{"connector", ConnectorName(key.second)},
                    {"kind", sim::displayKindName(attachment.kind)},
                    {"present", hookup.hotplug().live(port, key.second)}});
  }
  return list;
}

}  // namespace

// Walks the configured list once, both to report each output and to group the outputs by port,
// then builds one entry per port from that grouping.
void probeOutputs(ProbeContext& context, Json& section) {
  // This has to come before any read of the driver's lists; when a reason is given, "skipped" is
  // the only key this function writes.
  if (const char* reason = OutputsNotProbedReason()) {
    section["skipped"] = reason;
    return;
  }
  section["source"] = "driver: ConfiguredOutputList and the detection records Start built";
  Json outputs = Json::array();
  // Holds borrowed pointers into the driver's own records, so it is good only while those stay in
  // place. The map's ordering lists ports in ascending number, and a port with no configured
  // output gets no entry even if a display is plugged in there.
  std::map<UINT32, std::vector<const DisplayOutput*>> byPort;
  for (const DisplayOutput* o : ListedOutputs(driver_view::Outputs().ConfiguredOutputList)) {
    outputs.push_back(OutputJson(*o));
    byPort[o->PortNumber].push_back(o);
  }
  section["count"] = outputs.size();
  section["configured"] = outputs;

  // Collected once for all ports; the loop below picks out each port's own outputs.
  const std::vector<const DisplayOutput*> detected = ListedOutputs(driver_view::Outputs().DetectedOutputList);
  Json ports = Json::array();
  for (const auto& [port, onPort] : byPort) {
    Json p{{"port", port}};
    Json detection = Json::array();
    for (const DisplayOutput* o : onPort) {
      Json d{{"kind", OutputKindName(o->OutputKind)}};
      const DetectionRecord* r = DetectionFor(o->OutputKind, o->PortNumber);
      // A missing detection record and one not marked probed both give false, and then "status"
      // and "detected" are left out. An HDMI output without a record yields just kind "hdmi" and
      // probed false.
      d["probed"] = r != nullptr && r->Probed;
      if (r != nullptr && r->Probed) {
        d["status"] = statusName(r->Status);
        // The conversion makes the value print as true or false; the firmware's BOOLEAN is a byte
        // and would print as a number.
        d["detected"] = bool(r->Detected);
      }
      detection.push_back(d);
    }
    p["detection"] = detection;
    // The AuxKind detection recorded (port 4 samples which connector is in use).
    p["AuxKind"] = nullptr;
    // Panel kinds are skipped because their record has no PortRecord layout, and the size test
    // guards the cast as in OutputJson. If several detected outputs on the port qualify, the last
    // in list order wins; if none does, the null set above remains.
    for (const DisplayOutput* o : detected)
      if (o->PortNumber == port && o->OutputKind != kOutputKindEdp && o->OutputKind != kOutputKindDsi &&
          o->KindRecord != nullptr && o->KindRecordSize >= sizeof(PortRecord))
        p["AuxKind"] = static_cast<const PortRecord*>(o->KindRecord)->AuxKind;
    p["plugged"] = Plugged(context.controller.displays(), int(port));
    ports.push_back(p);
  }
  section["ports"] = ports;
}

}  // namespace gopsim
