/*
 * Wires sinks to the display engine and port PHY through callbacks instead of copied state. The
 * hook listener gives a display's SCDC registers and its DisplayPort sink, where present, a
 * function that samples the source when called. In the other direction, engine and PHY listeners
 * tell the sink's training that its source has changed.
 */
#include "sim/scanout/main_link.h"

#include "sim/display/port_phy_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/machine/machine.h"
#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/engine_map.h"
#include "sim/sinks/hdmi_link_view.h"

namespace sim {

namespace {

// The codes do not follow the training pattern numbers: 4 is Tps3 and 5 is Tps4, because 2 and 3
// are idle and pixels. A missing or unlisted code counts as no pattern.
DpLinkTraining::Pattern patternOf(std::optional<uint32_t> code) {
  using P = DpLinkTraining::Pattern;
  if (!code) return P::None;
  switch (*code) {
    case 0: return P::Tps1;
    case 1: return P::Tps2;
    case 2: return P::Idle;
    case 3: return P::Pixels;
    case 4: return P::Tps3;
    case 5: return P::Tps4;
    default: return P::None;
  }
}

// What an HDMI sink sees of the TMDS link of the transcoder whose enabled
// port function drives `port`: nothing (no scrambling detected) when none does.
TmdsLinkView tmdsLinkAt(const DisplayEngineModel& engine, uint32_t port, uint8_t scdcConfig) {
  for (uint32_t t = 0; t < engine::kTranscoders; ++t) {
    const uint32_t func = engine.value(engine::kTransBlock + engine::kTransStride * t + engine::kFuncCtl);
    if (!(func & engine::kFuncEnable) ||
        ((func >> engine::kFuncPortShift) & engine::kFuncPortBits) != engine::kPortSelect[port])
      continue;
    const uint32_t bpc = engine::engineBpc((func >> engine::kFuncDepthShift) & engine::kFuncDepthBits);
    // The rate scales with colour depth: a 594000 kHz stream gives 742500 at 10 bits per colour
    // and stays 594000 at 8.
    return ObserveTmdsLink(scdcConfig, func, uint64_t(engine.streamClockKHz(t) * bpc / 8));
  }
  return ObserveTmdsLink(scdcConfig, 0, 0);
}

}  // namespace

// The callbacks hold references to all four arguments, so these must outlive any call made through
// them.
void joinMainLinks(Machine& machine, DisplayEngineModel& engine, PortPhyModel& phy, DisplayHookup& hookup) {
  hookup.setHookListener([&machine, &engine, &phy, &hookup](DisplayHookup::Hooked& h) {
    if (RegisterFileDevice* scdc = h.display->scdc(); scdc && h.port >= 0 && uint32_t(h.port) < engine::kPorts) {
      const uint32_t port = uint32_t(h.port);
      FollowScramblerStatus(*scdc, [&engine, scdc, port] {
        return tmdsLinkAt(engine, port, scdc->get(hdmimap::kScdcTmdsConfig));
      });
    }
    DpSink* sink = h.display->dpSink();
    if (sink == nullptr || h.port < 0 || uint32_t(h.port) >= engine::kPorts) return;
    const uint32_t port = uint32_t(h.port);
    const Display* display = h.display.get();
    sink->training().setTimelineLane("port " + std::to_string(port));
    sink->training().connect(machine.clock(), [&engine, &phy, &hookup, port, display] {
      DpLinkTraining::Signal s;
      // A sink sees its port's signal only while it is plugged in.
      if (!hookup.answering(display)) return s;
      const DisplayEngineModel::PortSignal p = engine.portSignal(port);
      s.on = p.on;
      s.symbol_khz = p.symbol_khz;
      s.lanes = p.lanes;
      s.pattern = patternOf(p.pattern);
      s.session = p.session;
      if (phy.registerDriven()) {
        std::array<std::optional<DpLinkTraining::Drive>, 4> drive{};
        for (uint32_t lane = 0; lane < PortPhyModel::kLanes; ++lane) {
          if (auto d = phy.drive(port, lane)) drive[lane] = DpLinkTraining::Drive{d->swing, d->pre_emphasis};
        }
        s.drive = drive;
      }
      return s;
    });
    // The listeners hold the sink by raw pointer and are not removed here, so they check this
    // token before touching it; once it has expired, a change is ignored.
    const std::weak_ptr<bool> alive = hookup.lifetime();
    auto changed = [alive, sink] {
      if (alive.lock()) sink->training().sourceChanged();
    };
    engine.addListener(changed);
    phy.addListener(changed);
  });
}

}  // namespace sim
