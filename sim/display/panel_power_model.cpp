/*
 * Simulates two panel power sequencers in virtual time and judges, from the panel's side, the
 * delays between supply, video and backlight. Register writes and clock steps both run the phase
 * machine, which dates a transition when it was due, not when it was noticed. Phase changes feed
 * the outputs, whose edges are logged and timed against earlier ones. Signals from the rest of the
 * machine are sampled separately, so the checks use the last sample.
 */
#include "sim/display/panel_power_model.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "sim/machine/display_hookup.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

namespace {

uint64_t highField(uint32_t value) { return (value >> pps::kDelayHighShift) & pps::kDelayFieldMask; }

// The field is one more than the number of units: 6 gives 5 x 100000 = 500000 us. Zero is handled
// apart because 0 - 1 would wrap round to a huge unsigned delay.
uint64_t cycleDelayUs(uint32_t control) {
  const uint64_t field = (control & pps::kControlCycleMask) >> pps::kControlCycleShift;
  return field == 0 ? 0 : (field - 1) * pps::kCycleUnitUs;
}

std::string Ms(uint64_t us) { return fmt::format("{:g} ms", double(us) / 1000.0); }

}  // namespace

PanelPowerModel::PanelPowerModel(VirtualClock& clock) : clock_(clock) {}

PanelPowerModel& PanelPowerModel::attach(Machine& machine, DisplayHookup& displays) {
  auto& model = static_cast<PanelPowerModel&>(machine.addModel(
      "panel_power", std::make_unique<PanelPowerModel>(machine.clock()), pps::kBase[0],
      pps::kBase[0] + pps::kBlockBytes));
  machine.mapModel("panel_power", pps::kBase[1], pps::kBase[1] + pps::kBlockBytes);
  // The listener checks this token before it touches the raw hookup pointer, so a readiness change
  // after the hookup is gone is dropped.
  std::weak_ptr<bool> hookupAlive = displays.lifetime();
  DisplayHookup* hookup = &displays;
  model.onReadyChange([hookupAlive, hookup](unsigned panel, bool ready) {
    if (!hookupAlive.expired()) hookup->setPanelPower(panel, ready);
  });
  machine.registerSection("panel_power", [&model](const nlohmann::json& s, const ScenarioContext&) {
    model.configure(s);
  });
  model.setDiagnose([&machine](std::string message) { machine.bus().diagnose(std::move(message)); });
  // Sequences finish while the driver stalls, and the panel watches what it
  // is sent meanwhile. The clock outlives the machine's models.
  std::weak_ptr<bool> alive = model.alive_;
  PanelPowerModel* self = &model;
  machine.clock().addListener([alive, self](uint64_t now) {
    if (alive.expired()) return;
    self->advanceTo(now);
    self->observe();
  });
  machine.bus().addWriteListener([alive, self] {
    if (!alive.expired()) self->observe();
  });
  return model;
}

void PanelPowerModel::configure(const nlohmann::json& section) {
  scenarioCheckKeys(section, "panel_power", {"panels"});
  if (section.contains("panels")) {
    for (const nlohmann::json& p : section["panels"]) {
      scenarioCheckKeys(p, "panel_power.panels", {"index", "ready_after_us", "never_ready", "on_at_reset", "stuck",
                                                  "request_reads_clear", "t8_us", "t9_us", "t10_us", "t11_us",
                                                  "t12_us"});
      // at() throws when the index is missing. The result indexes seq_ unchecked, hence the limit
      // handed to the parser.
      const unsigned index = unsigned(scenarioUint(p.at("index"), "panel_power.panels.index", pps::kSequencers - 1));
      Sequencer& s = seq_[index];
      if (p.contains("ready_after_us")) s.readyAfterUs = scenarioUint(p["ready_after_us"], "ready_after_us");
      if (p.contains("never_ready")) s.neverReady = scenarioBool(p["never_ready"], "never_ready");
      if (p.contains("stuck")) s.stuck = scenarioBool(p["stuck"], "stuck");
      if (p.contains("request_reads_clear"))
        s.requestReadsClear = scenarioBool(p["request_reads_clear"], "request_reads_clear");
      const std::pair<const char*, uint64_t*> delays[] = {{"t8_us", &s.delays.t8},
                                                          {"t9_us", &s.delays.t9},
                                                          {"t10_us", &s.delays.t10},
                                                          {"t11_us", &s.delays.t11},
                                                          {"t12_us", &s.delays.t12}};
      for (const auto& [key, field] : delays)
        if (p.contains(key)) *field = scenarioUint(p[key], std::string("panel_power.panels.") + key);
      // Sets the powered state directly, so no SupplyOn event is logged and no delay is judged.
      // The request bit must be set too, or the next step would start a power-down.
      if (p.contains("on_at_reset") && scenarioBool(p["on_at_reset"], "on_at_reset")) {
        const uint64_t now = clock_.now();
        s.control |= pps::kControlPowerOn;
        s.phase = Phase::Powered;
        s.phaseStart = now;
        s.supply = true;
        s.supplyOnAt = now;
        s.readyAt = now;  // powered long ago: ready at once
      }
    }
  }
  // advanceTo reports only readiness that changed; publish then also sends the state of a panel
  // that is still not ready.
  advanceTo(clock_.now());
  publish();
}

void PanelPowerModel::publish() {
  if (!listener_) return;
  for (unsigned p = 0; p < pps::kSequencers; ++p) listener_(p, seq_[p].ready);
}

// Turns a bus offset into a panel and a register: 0xC7304 gives panel 1, register 0x4. Without a
// match the outputs stay untouched.
bool PanelPowerModel::locate(uint32_t offset, unsigned* panel, uint32_t* reg) {
  for (unsigned p = 0; p < pps::kSequencers; ++p) {
    if (offset >= pps::kBase[p] && offset < pps::kBase[p] + pps::kBlockBytes) {
      *panel = p;
      *reg = offset - pps::kBase[p];
      return true;
    }
  }
  return false;
}

uint32_t PanelPowerModel::read32(uint32_t offset) {
  unsigned p = 0;
  uint32_t reg = 0;
  if (!locate(offset, &p, &reg)) return 0;
  advanceTo(clock_.now());
  const Sequencer& s = seq_[p];
  switch (reg) {
    case pps::kStatus:
      switch (s.phase) {
        case Phase::Off: return 0;
        case Phase::PoweringUp: return pps::kStatusPoweringUp;
        case Phase::Powered: return pps::kStatusPowered;
        case Phase::PoweringDown: return pps::kStatusPowered | pps::kStatusPoweringDown;
        case Phase::CycleDelay: return pps::kStatusCycleDelay;
      }
      return 0;
    case pps::kControl: return s.requestReadsClear ? s.control & ~pps::kControlPowerOn : s.control;
    case pps::kOnDelays: return s.onDelays;
    case pps::kOffDelays: return s.offDelays;
  }
  return 0;
}

void PanelPowerModel::write32(uint32_t offset, uint32_t value) {
  unsigned p = 0;
  uint32_t reg = 0;
  if (!locate(offset, &p, &reg)) return;
  const uint64_t now = clock_.now();
  // Whatever was due before this write must happen under the old register values. The step after
  // the switch then acts on the new one at once.
  advanceTo(now);
  Sequencer& s = seq_[p];
  switch (reg) {
    case pps::kStatus: return;  // read-only
    case pps::kControl:
      s.control = value;
      s.controlWritten = now;
      break;
    case pps::kOnDelays: s.onDelays = value; break;
    case pps::kOffDelays: s.offDelays = value; break;
  }
  step(p, now);
  updateOutputs(p, now, now);
}

void PanelPowerModel::advanceTo(uint64_t now) {
  for (unsigned p = 0; p < pps::kSequencers; ++p) step(p, now);
}

// Books one transition at time `at`, which may lie before the current time. Events and timeline
// wait need the old phase and its start, so they come before both are overwritten.
void PanelPowerModel::enter(unsigned panel, Phase phase, uint64_t at) {
  Sequencer& s = seq_[panel];
  if (phase == Phase::Powered) record(at, panel, Event::Powered);
  if (phase == Phase::PoweringDown) record(at, panel, Event::PowerDownStart);
  if (phase == Phase::Off && s.phase == Phase::CycleDelay) record(at, panel, Event::CycleDone);
  // The sequencer's timed phases are the waits the panel imposes.
  const char* timed = s.phase == Phase::PoweringUp && phase == Phase::Powered     ? "power-on delay"
                      : s.phase == Phase::PoweringDown && phase == Phase::CycleDelay ? "power-off delay"
                      : s.phase == Phase::CycleDelay && phase == Phase::Off          ? "power-cycle delay"
                                                                                     : nullptr;
  if (timed != nullptr)
    clock_.timeline().wait("panel power " + std::to_string(panel),
                           "panel " + std::to_string(panel) + " " + timed, s.phaseStart, at);
  s.phase = phase;
  s.phaseStart = at;
  // Passing `at` twice dates the output edges at the transition itself, so a coarse clock step
  // does not stretch the delays measured from them.
  updateOutputs(panel, at, at);
}

// Runs as many transitions as are due by `now`, each dated on its own. Power-up begun at 1000000
// us with an on-delay field of 2000 ends at 1200000, even if the clock jumps to 1500000. The loop
// ends because a set request rests at Powered and a cleared one at Off, if nothing holds it
// earlier.
void PanelPowerModel::step(unsigned panel, uint64_t now) {
  for (;;) {
    Sequencer& s = seq_[panel];
    const bool request = (s.control & pps::kControlPowerOn) != 0;
    // A transition caused by the request bit needs both the phase and the write. A request written
    // at 4800000 during a cycle delay ending at 5000000 powers up from 5000000.
    const uint64_t changed = std::max(s.phaseStart, s.controlWritten);
    if (s.phase == Phase::Off) {
      if (!request) break;
      enter(panel, Phase::PoweringUp, changed);
    } else if (s.phase == Phase::PoweringUp) {
      const uint64_t end = s.phaseStart + highField(s.onDelays) * pps::kDelayUnitUs;
      // Clearing the request does not undo a power-up that had already finished. With a 200000 us
      // delay from 0, clearing at 150000 powers down from there; clearing at 250000 leaves Powered
      // at 200000 in place.
      if (!s.stuck && end <= now && (request || end <= s.controlWritten)) {
        enter(panel, Phase::Powered, end);
      } else if (!request) {
        enter(panel, Phase::PoweringDown, changed);
      } else {
        break;
      }
    } else if (s.phase == Phase::Powered) {
      if (request) break;
      enter(panel, Phase::PoweringDown, changed);
    } else if (s.phase == Phase::PoweringDown) {
      const uint64_t end = s.phaseStart + highField(s.offDelays) * pps::kDelayUnitUs;
      // A renewed request is not looked at here or in the cycle delay: a power-down once begun has
      // to run through to Off.
      if (s.stuck || end > now) break;
      enter(panel, Phase::CycleDelay, end);
    } else {
      const uint64_t end = s.phaseStart + cycleDelayUs(s.control);
      if (end > now) break;
      enter(panel, Phase::Off, end);
    }
  }
  // Needed even if no phase changed: readiness comes with time alone, and the force and backlight
  // bits act without a transition.
  updateOutputs(panel, now, now);
}

// `at`: when the supply or backlight changed; `now`: when readiness is judged.
// The panel sees its backlight go dark before its supply goes, and its
// supply come before its backlight.
void PanelPowerModel::updateOutputs(unsigned panel, uint64_t at, uint64_t now) {
  Sequencer& s = seq_[panel];
  const bool supply = s.phase == Phase::PoweringUp || s.phase == Phase::Powered || s.phase == Phase::PoweringDown ||
                      (s.control & pps::kControlForceSupply) != 0;
  // On a rising supply s.readyAt still belongs to an earlier supply, so the new time is worked out
  // before the edge is processed below.
  const uint64_t readyAt = supply && !s.supply ? at + s.readyAfterUs : s.readyAt;
  const bool ready = supply && !s.neverReady && now >= readyAt;
  // The AUX path needs a ready panel, so losing the supply darkens the backlight even while the
  // last sample still has auxBacklight set.
  const bool backlight = (s.phase == Phase::Powered && (s.control & pps::kControlBacklight) != 0) ||
                         (ready && s.seen.auxBacklight);
  if (!backlight && s.backlight) {
    s.backlight = false;
    record(at, panel, Event::BacklightOff);
    backlightEdge(panel, false, at);
  }
  if (supply != s.supply) {
    s.supply = supply;
    if (supply) s.readyAt = at + s.readyAfterUs;
    record(at, panel, supply ? Event::SupplyOn : Event::SupplyOff);
    supplyEdge(panel, supply, at);
  }
  if (ready != s.ready) {
    s.ready = ready;
    // Supply at 1000000 with 20000 us to ready is logged as Ready at 1020000, even if the clock
    // has jumped to 1500000.
    record(ready ? s.readyAt : at, panel, ready ? Event::Ready : Event::NotReady);
    if (ready)
      clock_.timeline().wait("panel power " + std::to_string(panel),
                             "panel " + std::to_string(panel) + " ready for AUX after its supply",
                             s.readyAt - std::min(s.readyAt, s.readyAfterUs), s.readyAt);
    if (listener_) listener_(panel, ready);
  }
  if (backlight && !s.backlight) {
    s.backlight = true;
    record(at, panel, Event::BacklightOn);
    backlightEdge(panel, true, at);
  }
}

void PanelPowerModel::observe() {
  if (!signals_) return;
  const uint64_t now = clock_.now();
  for (unsigned p = 0; p < pps::kSequencers; ++p) {
    Sequencer& s = seq_[p];
    s.seen = signals_(p);
    const bool video = s.seen.attached && s.seen.video;
    if (video != s.video) {
      s.video = video;
      record(now, p, video ? Event::VideoOn : Event::VideoOff);
      // Comes before updateOutputs, so videoEdge sees the backlight as it was before this sample.
      // If both go off in one sample, the backlight counts as still lit.
      videoEdge(p, video, now);
    }
    updateOutputs(p, now, now);
  }
}

void PanelPowerModel::fault(unsigned panel, std::string message) {
  seq_[panel].faults.push_back(message);
  if (diagnose_) diagnose_(std::move(message));
}

void PanelPowerModel::judgeDelay(unsigned panel, const char* name, const char* what, uint64_t measured,
                                 uint64_t minimum) {
  // Meeting the minimum exactly passes, and a minimum of 0, the default for T10, can never be
  // violated.
  if (measured >= minimum) return;
  fault(panel, fmt::format("panel {} {} ({}) of {}, the panel needs at least {}", panel, name, what, Ms(measured),
                           Ms(minimum)));
}

void PanelPowerModel::supplyEdge(unsigned panel, bool on, uint64_t at) {
  Sequencer& s = seq_[panel];
  if (on) {
    if (s.seen.attached && s.supplyOffAt) {
      const uint64_t off = at - *s.supplyOffAt;
      // T11 replaces the T12 report, so an edge gives one fault. With the defaults, 4000 us off
      // reports T11, 300000 us reports T12 and 500000 us passes.
      if (off < s.delays.t11)
        fault(panel, fmt::format("panel {} supply on again {} after it went off, within its rail's T11 fall time of {}: "
                                 "no clean power-on reset",
                                 panel, Ms(off), Ms(s.delays.t11)));
      else
        judgeDelay(panel, "T12", "supply off to supply on again", off, s.delays.t12);
    }
    s.supplyOnAt = at;
    return;
  }
  if (s.seen.attached) {
    // T10 is measured only if the video ended during this supply period; an older video end says
    // nothing about this power-down.
    if (s.video)
      fault(panel, fmt::format("panel {} supply off while valid video still arrives on {}", panel, s.seen.port));
    else if (s.videoOffAt && s.supplyOnAt && *s.videoOffAt >= *s.supplyOnAt)
      judgeDelay(panel, "T10", "end of valid video to supply off", at - *s.videoOffAt, s.delays.t10);
  }
  s.supplyOffAt = at;
}

void PanelPowerModel::backlightEdge(unsigned panel, bool on, uint64_t at) {
  Sequencer& s = seq_[panel];
  if (!on) {
    s.backlightOffAt = at;
    return;
  }
  s.backlightOnAt = at;
  if (!s.seen.attached) return;
  const bool overAux = !(s.phase == Phase::Powered && (s.control & pps::kControlBacklight) != 0);
  if (!s.video || !s.seen.picture)
    fault(panel, fmt::format("{}backlight of panel {} on while no pipe and plane run {}",
                             overAux ? "DPCD 0x720 " : "", panel, s.seen.port));
  else if (s.videoOnAt)
    judgeDelay(panel, "T8", "valid video to backlight on", at - *s.videoOnAt, s.delays.t8);
}

void PanelPowerModel::videoEdge(unsigned panel, bool on, uint64_t at) {
  Sequencer& s = seq_[panel];
  if (on) {
    s.videoOnAt = at;
    return;
  }
  // T9 is judged only if the backlight came on during this video period. Backlight off at 3000000
  // and video end at 3004000 measure 4000 us, short of the default 10000.
  if (s.backlight)
    fault(panel, fmt::format("the video on {} stopped (transcoder, pipe or port function off) while the backlight "
                             "of panel {} is lit: the backlight goes off first (T9)",
                             s.seen.port, panel));
  else if (s.backlightOffAt && s.backlightOnAt && s.videoOnAt && *s.backlightOnAt >= *s.videoOnAt)
    judgeDelay(panel, "T9", "backlight off to end of valid video", at - *s.backlightOffAt, s.delays.t9);
  s.videoOffAt = at;
}

// This and the queries below catch up first, so they can log events and call the readiness
// listener. The panel index is unchecked and must be below kSequencers.
PanelPowerModel::Phase PanelPowerModel::phase(unsigned panel) {
  advanceTo(clock_.now());
  return seq_[panel].phase;
}
bool PanelPowerModel::supplyOn(unsigned panel) {
  advanceTo(clock_.now());
  return seq_[panel].supply;
}
bool PanelPowerModel::panelReady(unsigned panel) {
  advanceTo(clock_.now());
  return seq_[panel].ready;
}
bool PanelPowerModel::backlightOn(unsigned panel) {
  advanceTo(clock_.now());
  return seq_[panel].backlight;
}

// The log is in order of recording, not strictly of time: one long step can log Powered at 1200000
// before Ready at 1020000. So the scan must not stop at the first later entry.
std::optional<uint64_t> PanelPowerModel::firstEvent(unsigned panel, Event::Kind kind, uint64_t from_us) const {
  for (const Event& e : events_)
    if (e.panel == panel && e.kind == kind && e.time_us >= from_us) return e.time_us;
  return std::nullopt;
}

}  // namespace sim
