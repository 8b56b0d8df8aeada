// A DisplayPort monitor or an eDP panel on a port, whose simulated sink
// trains as its channel description says, and the link part of the enable
// sequences around the driver's training: PLL at the link's symbol clock,
// port power and clock, port function, transport, lanes and port buffer,
// torn down again between attempts, with the fallback the DisplayPort
// enable applies between passes.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "config_table/panel_records.h"
#include "core/register_access.h"
#include "links/aux_channel.h"
#include "links/dp_training.h"
#include "links/dpcd.h"
#include "modeset/modeset_rig.h"
#include "sim/display/aux_channel_model.h"

namespace trainingtest {

using modesettest::json;
using modesettest::ModesetMachine;
using modesettest::TestOutput;

constexpr uint32_t kSymbolKHzPerCode = 27000;

// A DisplayPort monitor's description: capabilities and channel.
inline json DpMonitor(json dp) {
  const sim::VideoTiming t = *sim::standardTiming("1920x1080@60");
  json d = modesettest::DisplayOffering("dp", t);
  d["dp"] = std::move(dp);
  return d;
}

// An eDP panel's description (answers on AUX while powered).
inline json EdpPanel(json dp) {
  const sim::VideoTiming t = *sim::standardTiming("1920x1080@60");
  json d = modesettest::DisplayOffering("edp", t);
  d["dp"] = std::move(dp);
  return d;
}

class TrainingMachine {
 public:
  TrainingMachine(int port, const char* kind, json display, uint32_t variant = 1, json extra = json::object())
      : port_(port), m_(variant, Attach(port, kind, std::move(display)), PanelLeftOn(kind, std::move(extra))) {}

  ModesetMachine& machine() { return m_; }
  uint64_t now() { return m_.core().now(); }
  sim::DpSink& sink() {
    return *m_.core().controller().displays().find(port_)->display->dpSink();
  }
  std::optional<sim::DpLinkTraining::Link> trained() { return sink().training().trained(); }

  // AUX requests the sink received since the last call of clearAux().
  std::vector<sim::AuxRequest> auxRequests() {
    std::vector<sim::AuxRequest> out;
    const unsigned channel = *m_.core().controller().displays().find(port_)->auxEngine;
    for (const auto& t : m_.core().controller().displays().aux().log(channel))
      if (t.decoded) out.push_back(*t.decoded);
    return out;
  }
  size_t count(uint32_t address, bool read) {
    size_t n = 0;
    for (const sim::AuxRequest& r : auxRequests()) n += r.native() && r.address == address && r.read() == read;
    return n;
  }
  void clearAux() {
    m_.core().controller().displays().aux().clearLog(*m_.core().controller().displays().find(port_)->auxEngine);
  }

  // The link part of the enable for `out` at `symbolKHz` on `lanes`.
  static void LinkUp(DisplayOutput* out, UINT8 laneByte, UINT32 symbolKHz, UINT32 lanes) {
    ModesetMachine::SetCurrent(out);
    ResetTransport();
    EXPECT_EQ(DisplayPllEnable(out, symbolKHz), EFI_SUCCESS);
    EXPECT_EQ(PowerUpPort(out->PortNumber), EFI_SUCCESS);
    SelectTranscoderClock(out);
    ProgramPortFunction(out, lanes);
    EnableTransport(laneByte);
    SetPortLanes(out->PortNumber, lanes, FALSE);
    EnablePortBuffer(out->PortNumber);
  }
  // What the enable undoes before the next attempt.
  static void LinkDown(DisplayOutput* out) {
    DisablePortBuffer(out->PortNumber);
    RegClearBits32(TransportRegister(out->Transcoder), 1u << 31);
    EXPECT_TRUE(WaitPortBufferIdle(out->PortNumber));
    DisablePortFunction();
    DeselectTranscoderClock();
    PowerDownPort(out->PortNumber);
    EXPECT_EQ(DisplayPllDisable(out), EFI_SUCCESS);
  }

 private:
  static json Attach(int port, const char* kind, json display) {
    return json::array({json{{"port", port}, {"kind", kind}, {"display", std::move(display)}}});
  }
  // An eDP panel powered by its sequencer, as earlier firmware leaves it.
  static json PanelLeftOn(const char* kind, json extra) {
    if (std::string(kind) == "edp") extra["panel_power"]["panels"] = json::array({{{"index", 0}, {"on_at_reset", true}}});
    return extra;
  }
  int port_;
  ModesetMachine m_;
};

// A DisplayPort output whose record holds what the sink probe reads from
// the sink's capability bytes, through the driver's own decisions.
struct DpOutput {
  TestOutput o;
  DpOutput(UINT32 port, sim::DpSink& sink) : o(kOutputKindDp, port, DisplayTiming{}) {
    PortRecord& r = o.port;
    r.AuxChannel = *sim::DisplayHookup::defaultAuxChannel(int(port));
    r.DpcdRevision = sink.dpcd(0x000);
    r.TrainingInterval = r.DpcdRevision >= kDpcdRevision12 ? (sink.dpcd(0x00E) & kDpcdTrainingIntervalMask) : 0;
    r.EqPattern = DpEqPatternFor(r.DpcdRevision, sink.dpcd(0x003), sink.dpcd(0x002));
    r.SinkLaneCaps = r.DpLaneCaps = DpLimitLaneCaps(sink.dpcd(0x002), 4);
    r.SinkMaxRate = r.LinkRate = sink.dpcd(0x001);
    r.LaneCount = r.DpLaneCaps & kDpcdLaneCountMask;
  }
  DisplayOutput* out() { return &o.output; }
  PortRecord& port() { return o.port; }
};

// A DisplayPort monitor on port 2 whose port is lit at `symbolKHz` on
// `lanes` with its AUX powered, ready to train.
struct LitDp {
  static constexpr int kPort = 2;
  TrainingMachine m;
  DpOutput dp;
  LitDp(json caps, UINT32 symbolKHz, UINT32 lanes, uint32_t variant = 1, json extra = json::object())
      : m(kPort, "dp", DpMonitor(std::move(caps)), variant, std::move(extra)), dp(kPort, m.sink()) {
    EXPECT_EQ(PowerUpAux(dp.out()), EFI_SUCCESS);
    TrainingMachine::LinkUp(dp.out(), dp.port().DpLaneCaps, symbolKHz, lanes);
  }
};

// One pass of the DisplayPort enable's training loop.
struct Pass {
  UINT8 rate;
  UINT8 lanes;
  UINT32 result;
  bool operator==(const Pass&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Pass& p) {
  return os << "{rate " << int(p.rate) << ", " << int(p.lanes) << " lanes, result " << p.result << "}";
}

// Trains, falls back and trains again as the DisplayPort enable does, until
// the link trains or a rule ends it (`status`). A pass limit guards the test.
inline std::vector<Pass> TrainWithFallback(DpOutput& dp, EFI_STATUS* status) {
  PortRecord& r = dp.port();
  const UINT8 startRate = r.LinkRate;
  const UINT8 startLanes = r.DpLaneCaps & kDpcdLaneCountMask;
  r.LaneCount = startLanes;
  std::vector<Pass> passes;
  *status = EFI_DEVICE_ERROR;
  EXPECT_EQ(PowerUpAux(dp.out()), EFI_SUCCESS);
  for (int i = 0; i < 32; ++i) {
    TrainingMachine::LinkUp(dp.out(), r.DpLaneCaps, r.LinkRate * kSymbolKHzPerCode, r.LaneCount);
    const UINT32 result = DpTrainLink(dp.out());
    passes.push_back({r.LinkRate, r.LaneCount, result});
    if (result == kDpTrainLinkTrained) {
      *status = EFI_SUCCESS;
      return passes;
    }
    TrainingMachine::LinkDown(dp.out());
    *status = DpFallbackAfterTraining(&r, result, startRate, startLanes);
    if (*status != EFI_SUCCESS) return passes;
  }
  ADD_FAILURE() << "the fallback did not end";
  return passes;
}

}  // namespace trainingtest
