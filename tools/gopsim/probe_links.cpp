// Probe "links" (after the scripted events): what the simulated sinks and
// hardware observed of each link. "training": per DisplayPort and eDP
// display, every link training its sink took part in, as the sink saw it
// (link rate and lanes, equalization pattern, how it ended, lane-set writes,
// the drive each lane arrived with at the end, virtual time), and the link it
// is trained at now (null when none). "hdmi": per transcoder whose port
// function has scrambling or the 1/40 clock ratio on, those bits; per pipe
// whose AVI InfoFrame is on, the InfoFrame as the sink decodes it; per HDMI
// sink with SCDC, its TMDS configuration and whether it detects scrambling. "dsc": per transcoder whose PPS
// packet is on, the PPS fields the sink decodes and the engines of the pipe
// of the same index. "dsi": the packets each DSI port sent, in order.
#include <string>

#include "sim/display/dsi_host_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/machine/link_training_report.h"
#include "sim/sinks/ddc_devices.h"
#include "sim/sinks/display.h"
#include "sim/sinks/dsc_sink.h"
#include "sim/sinks/hdmi_link_view.h"
#include "tools/gopsim/probes.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

Json Hdmi(ProbeContext& c) {
  sim::RegisterBus& bus = c.machine.bus();
  Json out = {{"transcoders", Json::array()}, {"infoframes", Json::array()}, {"sinks", Json::array()}};
  for (unsigned t = 0; t < 4; ++t) {
    const uint32_t f = bus.inspect32(sim::hdmimap::kTransFuncCtl + sim::hdmimap::kTranscoderStride * t);
    if (f & (sim::hdmimap::kFuncScrambling | sim::hdmimap::kFuncHighTmdsRate))
      out["transcoders"].push_back({{"transcoder", t},
                                    {"scrambling", (f & sim::hdmimap::kFuncScrambling) != 0},
                                    {"tmds_ratio_1_40", (f & sim::hdmimap::kFuncHighTmdsRate) != 0}});
  }
  for (unsigned p = 0; p < 3; ++p) {
    const sim::AviInfoframeView v = sim::ReadAviInfoframe(bus, p);
    if (!v.enabled) continue;
    out["infoframes"].push_back({{"pipe", p},
                                 {"checksum_valid", v.checksumValid},
                                 {"version", v.version},
                                 {"vic", v.vic},
                                 {"picture_aspect", v.pictureAspect},
                                 {"color_space", v.colorSpace},
                                 {"colorimetry", v.colorimetry}});
  }
  for (int port = 0; port < 10; ++port) {
    const auto* hooked = c.controller.displays().find(port);
    if (hooked == nullptr || hooked->display == nullptr || hooked->display->scdc() == nullptr) continue;
    const uint8_t config = hooked->display->scdc()->get(sim::hdmimap::kScdcTmdsConfig);
    const bool detected = (hooked->display->scdc()->peek(sim::hdmimap::kScdcScramblerStatus) & 1) != 0;
    out["sinks"].push_back({{"port", port},
                            {"scrambling_enabled", (config & 1) != 0},
                            {"tmds_ratio_1_40", (config & 2) != 0},
                            {"scrambling_detected", detected}});
  }
  return out;
}

Json Dsc(ProbeContext& c) {
  sim::RegisterBus& bus = c.machine.bus();
  Json out = Json::array();
  for (unsigned t = 0; t < 3; ++t) {
    const sim::DscPpsPacket packet = sim::ReadDscPpsPacket(bus, t);
    if (!packet.sent) continue;
    const sim::DscPps d = sim::DecodeDscPps(packet.pps);
    out.push_back({{"transcoder", t},
                   {"version", std::to_string(d.versionMajor) + "." + std::to_string(d.versionMinor)},
                   {"picture", {d.picWidth, d.picHeight}},
                   {"slice", {d.sliceWidth, d.sliceHeight}},
                   {"slices_per_line", d.sliceWidth ? d.picWidth / d.sliceWidth : 0},
                   {"bits_per_pixel_x16", d.bitsPerPixelX16},
                   {"bits_per_component", d.bitsPerComponent},
                   {"chunk_size", d.chunkSize},
                   {"initial_offset", d.initialOffset},
                   {"final_offset", d.finalOffset},
                   {"engines_enabled", sim::ReadDscEngines(bus, t).size()}});
  }
  return out;
}

Json Dsi(ProbeContext& c) {
  Json out = Json::array();
  auto* host = c.machine.model<sim::DsiHostModel>("dsi_host");
  if (host == nullptr) return out;
  for (const sim::DsiPacketRecord& p : host->packets()) {
    std::string payload;
    static const char* hex = "0123456789abcdef";
    for (uint8_t b : p.payload) {
      payload += hex[b >> 4];
      payload += hex[b & 0xF];
    }
    out.push_back({{"time_us", p.time_us},
                   {"port", p.port},
                   {"type", p.dataType},
                   {"vc", p.virtualChannel},
                   {"long", p.longPacket},
                   {"low_power", p.lowPower},
                   {"payload", payload},
                   {"ecc_valid", p.eccValid},
                   {"checksum_valid", p.checksumValid},
                   {"io_powered", p.ioPowered}});
  }
  return out;
}

}  // namespace

void probeLinks(ProbeContext& context, Json& section) {
  section["training"] = sim::linkTrainingReport(context.controller.displays());
  section["hdmi"] = Hdmi(context);
  section["dsc"] = Dsc(context);
  section["dsi"] = Dsi(context);
}

}  // namespace gopsim
