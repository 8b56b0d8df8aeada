// Probe "displays" (after Start): for each display the scenario plugged in,
// what the driver reads from it over its output's channel, with the driver's
// own functions in the order its output probes use them: the live state
// (IsPortConnected) for external ports, the AUX power well up for DisplayPort
// and eDP, the sink capability probe (DpProbeSink) for DisplayPort, the EDID
// or DisplayID acquisition, the AUX power well down. The configured outputs
// are built for the probe and released after it.
#include <string>

#include "common/efi_lib.h"
#include "config_table/port_records.h"
#include "include/driver_state.h"
#include "links/dp_sink_probe.h"
#include "modes/edid_acquire.h"
#include "modes/edid_integrity.h"
#include "modeset/hotplug.h"
#include "sim/machine/display_hookup.h"
#include "tools/gopsim/configured_outputs_scope.h"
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

Json Identification(DisplayOutput* output) {
  UINT8* buffer = nullptr;
  UINT32 size = 0;
  const EFI_STATUS status = AcquireDisplayIdentification(output, &buffer, &size);
  Json j{{"status", statusName(status)}, {"EdidState", output->EdidState}, {"size", size}};
  if (buffer == nullptr) return j;
  Json sums = Checksums(buffer, size, output->EdidState);
  bool allGood = !sums.empty();
  for (const auto& ok : sums) allGood = allGood && ok.get<bool>();
  j["blocks"] = sums.size();
  j["checksums"] = sums;
  j["checksum_state"] = allGood ? "valid" : "bad";
  j["bytes"] = HexBytes(buffer, size);
  PoolFree(buffer);
  return j;
}

void ProbeDisplay(DisplayOutput* output, Json& entry) {
  const bool relaxed = gDriver.lifecycle.RelaxedHardwareMode != FALSE;
  const UINT32 kind = output->OutputKind;
  const bool usesAux = kind == kOutputKindDp || kind == kOutputKindEdp;
  Json calls = Json::array();
  auto call = [&calls](const char* name, EFI_STATUS status) {
    calls.push_back({{"call", name}, {"status", statusName(status)}});
    return status;
  };

  if (kind != kOutputKindEdp && kind != kOutputKindDsi) {
    if (EFI_ERROR(call("IsPortConnected", IsPortConnected(output)))) {
      entry["calls"] = calls;
      return;
    }
  }
  bool powered = false;
  if (usesAux && !relaxed) {
    if (EFI_ERROR(call("PowerUpAux", PowerUpAux(output)))) {
      entry["calls"] = calls;
      return;
    }
    powered = true;
  }
  if (kind == kOutputKindDp) {
    const EFI_STATUS status = call("DpProbeSink", DpProbeSink(output));
    Json probe = DpProbeFields(*static_cast<const PortRecord*>(output->KindRecord));
    probe["status"] = statusName(status);
    entry["dp_probe"] = probe;
  }
  calls.push_back({{"call", "AcquireDisplayIdentification"}});
  entry["identification"] = Identification(output);
  if (powered) call("PowerDownAux", PowerDownAux(output));
  entry["calls"] = calls;
}

}  // namespace

void probeDisplays(ProbeContext& context, Json& section) {
  if (const char* reason = OutputsNotProbedReason()) {
    section["skipped"] = reason;
    return;
  }
  ConfiguredOutputsScope scope;
  section["source"] = std::string(scope.source()) +
                      "; per display: IsPortConnected, PowerUpAux, DpProbeSink, AcquireDisplayIdentification, "
                      "PowerDownAux as its output kind needs";
  Json list = Json::array();
  const uint64_t began = context.machine.clock().now();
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
    // Port 4's alternate connector is reached through port 4's output too.
    DisplayOutput* output = OutputForDisplay(scope, h);
    if (output == nullptr) {
      entry["output"] = nullptr;
      entry["note"] = "the table configures no output of this kind on this port";
    } else {
      entry["output"] = {{"OutputKind", output->OutputKind},
                         {"PortNumber", output->PortNumber},
                         {"DisplayIndex", output->DisplayIndex}};
      const uint64_t began = context.machine.clock().now();
      ProbeDisplay(output, entry);
      entry["time_us"] = context.machine.clock().now() - began;
    }
    list.push_back(entry);
  }
  section["displays"] = list;
  section["time_us"] = context.machine.clock().now() - began;
}

}  // namespace gopsim
