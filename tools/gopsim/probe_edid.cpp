// Probe "displays" (after Start) and "displays_after_events": for each
// display the scenario plugged in, what the driver's last detection (at
// Start, or the hot-plug tick that re-ran it) did with it, read from the
// driver's state: the detection record of its configured output, the
// detected output's identification and, for DisplayPort, the capabilities
// its probe recorded. Beside that, what the display's own side saw (the
// EDID blocks its memory served, the DPCD reads its sink answered) and the
// EDID protocols a firmware consumer finds on the child handles that show
// it. Nothing here calls the driver.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config_table/port_records.h"
#include "edid/edid_integrity.h"
#include "sim/display/aux_channel_model.h"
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

bool SumIsZero(const UINT8* p, size_t n) {
  UINT8 sum = 0;
  for (size_t i = 0; i < n; ++i) sum = UINT8(sum + p[i]);
  return sum == 0;
}

// Checksum of every 128-byte EDID block, or of every DisplayID section
// (header byte 1 gives the payload length; header, payload and checksum
// make 5 more bytes).
Json Checksums(const UINT8* bytes, UINT32 size, UINT32 edidState) {
  Json list = Json::array();
  if (edidState == kEdidStatePresent) {
    for (UINT32 at = 0; at + kEdidBlockSize <= size; at += kEdidBlockSize)
      list.push_back(SumIsZero(bytes + at, kEdidBlockSize));
  } else if (edidState == kEdidStateDisplayIdOnly && size >= 4) {
    const UINT32 sections = UINT32(bytes[3]) + 1;
    UINT32 at = 0;
    for (UINT32 s = 0; s < sections && at + 2 <= size; ++s) {
      const UINT32 length = UINT32(bytes[at + 1]) + 5;
      if (at + length > size) break;
      list.push_back(SumIsZero(bytes + at, length));
      at += length;
    }
  }
  return list;
}

// The identification the detected output holds, beside what the display
// serves on its DDC wires.
Json Identification(const DisplayOutput& output, const sim::Display& display) {
  Json j{{"EdidState", output.EdidState}, {"size", output.EdidSize}, {"overridden", output.EdidOverridden != 0}};
  if (output.Edid == nullptr) return j;
  Json sums = Checksums(output.Edid, output.EdidSize, output.EdidState);
  bool allGood = !sums.empty();
  for (const auto& ok : sums) allGood = allGood && ok.get<bool>();
  j["blocks"] = sums.size();
  j["checksums"] = sums;
  j["checksum_state"] = allGood ? "valid" : "bad";
  const std::vector<uint8_t>& served = display.identification();
  j["matches_display"] =
      served.size() == output.EdidSize && std::equal(served.begin(), served.end(), output.Edid);
  j["bytes"] = HexBytes(output.Edid, output.EdidSize);
  return j;
}

// What the display's EDID memory served over the whole run so far.
Json Served(const sim::Display& display) {
  const sim::EddcEeprom& memory = display.eeprom();
  return {{"blocks", memory.servedBlocks()}, {"bytes", memory.bytesServed()}};
}

// The native AUX reads the sink answered with an ACK over the whole run so
// far: how many, and every DPCD address they covered, in address order.
Json DpcdReadsSeen(sim::DisplayController& controller, const sim::DisplayHookup::Hooked& h) {
  std::set<uint32_t> addresses;
  unsigned reads = 0;
  if (h.auxEngine)
    for (const sim::AuxChannelModel::Transaction& t : controller.displays().aux().log(*h.auxEngine)) {
      if (t.outcome != sim::AuxChannelModel::Transaction::Replied || !t.decoded || !t.decoded->native() ||
          !t.decoded->read() || t.reply.empty() || (t.reply[0] >> 4) != 0)
        continue;
      ++reads;
      for (unsigned i = 0; i < t.decoded->length; ++i) addresses.insert(t.decoded->address + i);
    }
  Json list = Json::array();
  for (uint32_t a : addresses) list.push_back(hex(a, 5));
  return {{"native_reads", reads}, {"dpcd_read", list}};
}

Json ChildrenShowing(sim::Firmware& firmware, const DisplayOutput& output) {
  Json list = Json::array();
  for (const DisplayChild* c : ChildrenDriving(output.OutputKind, output.PortNumber)) {
    Json j{{"handle", c->Handle != nullptr ? Json(firmware.handleSerial(c->Handle)) : Json(nullptr)},
           {"pair", c->Pair->PairKind == kPairClone ? "clone" : "single"},
           {"shown", c == driver_view::ActiveChild()}};
    if (PairOutput(*c, output.OutputKind, output.PortNumber) == nullptr) j["as"] = "tile partner";
    j["edid_discovered"] = EdidProtocolOn(firmware, c->Handle, false, output.Edid, output.EdidSize);
    Json active = EdidProtocolOn(firmware, c->Handle, true, output.Edid, output.EdidSize);
    if (!active.is_null()) j["edid_active"] = active;
    list.push_back(j);
  }
  return list;
}

}  // namespace

void probeDisplays(ProbeContext& context, Json& section) {
  if (const char* reason = OutputsNotProbedReason()) {
    section["skipped"] = reason;
    return;
  }
  section["source"] =
      "the driver's last detection (configured and detected outputs, detection records, child records); the "
      "EDID protocols on the child handles; the displays' own logs (EDID bytes served, DPCD reads answered)";
  const std::vector<const DisplayOutput*> configured = ListedOutputs(driver_view::Outputs().ConfiguredOutputList);
  Json list = Json::array();
  for (const sim::DisplayHookup::Hooked& h : context.controller.displays().displays()) {
    Json entry{{"port", h.port},
               {"connector", ConnectorName(h.connector)},
               {"kind", sim::Display::kindName(h.display->kind())},
               {"name", h.display->name()},
               {"source", h.source},
               {"present", h.wired}};
    if (h.auxEngine) entry["aux_channel"] = hex(h.auxChannel, 2);
    if (h.ddcPin) entry["ddc_pin"] = *h.ddcPin;
    entry["attached_size"] = h.display->identification().size();
    entry["served"] = Served(*h.display);
    // Port 4's alternate connector is reached through port 4's output too.
    const DisplayOutput* output = OutputForDisplay(configured, h);
    if (output == nullptr) {
      entry["output"] = nullptr;
      entry["note"] = "the table configures no output of this kind on this port";
    } else {
      entry["output"] = {{"OutputKind", output->OutputKind},
                         {"PortNumber", output->PortNumber},
                         {"DisplayIndex", output->DisplayIndex}};
      if (const DetectionRecord* r = DetectionFor(output->OutputKind, output->PortNumber)) {
        Json d{{"probed", bool(r->Probed)}};
        if (r->Probed) d["status"] = statusName(r->Status);
        entry["detection"] = d;
      }
    }
    const DisplayOutput* found = ReportDetected(h, entry);
    if (found == nullptr) {
      if (output != nullptr) entry["note"] = "not detected: the driver holds no display data for it";
      list.push_back(entry);
      continue;
    }
    if (found->OutputKind == kOutputKindDp && found->KindRecord != nullptr &&
        found->KindRecordSize >= sizeof(PortRecord)) {
      Json probe = DpProbeFields(*static_cast<const PortRecord*>(found->KindRecord));
      probe.update(DpcdReadsSeen(context.controller, h));
      entry["dp_probe"] = probe;
    }
    entry["identification"] = Identification(*found, *h.display);
    entry["children"] = ChildrenShowing(context.firmware, *found);
    list.push_back(entry);
  }
  section["displays"] = list;
}

}  // namespace gopsim
