#include "sim/display/panel_power_model.h"

#include <algorithm>
#include <memory>

#include "sim/machine/display_hookup.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

namespace {

uint64_t highField(uint32_t value) { return (value >> pps::kDelayHighShift) & pps::kDelayFieldMask; }

uint64_t cycleDelayUs(uint32_t control) {
  const uint64_t field = (control & pps::kControlCycleMask) >> pps::kControlCycleShift;
  return field == 0 ? 0 : (field - 1) * pps::kCycleUnitUs;
}

}  // namespace

PanelPowerModel::PanelPowerModel(VirtualClock& clock) : clock_(clock) {}

PanelPowerModel& PanelPowerModel::attach(Machine& machine, DisplayHookup& displays) {
  auto& model = static_cast<PanelPowerModel&>(machine.addModel(
      "panel_power", std::make_unique<PanelPowerModel>(machine.clock()), pps::kBase[0],
      pps::kBase[0] + pps::kBlockBytes));
  machine.mapModel("panel_power", pps::kBase[1], pps::kBase[1] + pps::kBlockBytes);
  std::weak_ptr<bool> hookupAlive = displays.lifetime();
  DisplayHookup* hookup = &displays;
  model.onReadyChange([hookupAlive, hookup](unsigned panel, bool ready) {
    if (!hookupAlive.expired()) hookup->setPanelPower(panel, ready);
  });
  machine.registerSection("panel_power", [&model](const nlohmann::json& s, const ScenarioContext&) {
    model.configure(s);
  });
  // Sequences finish while the driver stalls.
  // The clock outlives the machine's models.
  std::weak_ptr<bool> alive = model.alive_;
  PanelPowerModel* self = &model;
  machine.clock().addListener([alive, self](uint64_t now) {
    if (!alive.expired()) self->advanceTo(now);
  });
  return model;
}

void PanelPowerModel::configure(const nlohmann::json& section) {
  scenarioCheckKeys(section, "panel_power", {"panels"});
  if (section.contains("panels")) {
    for (const nlohmann::json& p : section["panels"]) {
      scenarioCheckKeys(p, "panel_power.panels",
                        {"index", "ready_after_us", "never_ready", "on_at_reset", "stuck", "request_reads_clear"});
      const unsigned index = unsigned(scenarioUint(p.at("index"), "panel_power.panels.index", pps::kSequencers - 1));
      Sequencer& s = seq_[index];
      if (p.contains("ready_after_us")) s.readyAfterUs = scenarioUint(p["ready_after_us"], "ready_after_us");
      if (p.contains("never_ready")) s.neverReady = scenarioBool(p["never_ready"], "never_ready");
      if (p.contains("stuck")) s.stuck = scenarioBool(p["stuck"], "stuck");
      if (p.contains("request_reads_clear"))
        s.requestReadsClear = scenarioBool(p["request_reads_clear"], "request_reads_clear");
      if (p.contains("on_at_reset") && scenarioBool(p["on_at_reset"], "on_at_reset")) {
        const uint64_t now = clock_.now();
        s.control |= pps::kControlPowerOn;
        s.phase = Phase::Powered;
        s.phaseStart = now;
        s.supply = true;
        s.readyAt = now;  // powered long ago: ready at once
      }
    }
  }
  advanceTo(clock_.now());
  publish();
}

void PanelPowerModel::publish() {
  if (!listener_) return;
  for (unsigned p = 0; p < pps::kSequencers; ++p) listener_(p, seq_[p].ready);
}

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
  updateOutputs(panel, at, at);
}

void PanelPowerModel::step(unsigned panel, uint64_t now) {
  for (;;) {
    Sequencer& s = seq_[panel];
    const bool request = (s.control & pps::kControlPowerOn) != 0;
    const uint64_t changed = std::max(s.phaseStart, s.controlWritten);
    if (s.phase == Phase::Off) {
      if (!request) break;
      enter(panel, Phase::PoweringUp, changed);
    } else if (s.phase == Phase::PoweringUp) {
      const uint64_t end = s.phaseStart + highField(s.onDelays) * pps::kDelayUnitUs;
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
      if (s.stuck || end > now) break;
      enter(panel, Phase::CycleDelay, end);
    } else {
      const uint64_t end = s.phaseStart + cycleDelayUs(s.control);
      if (end > now) break;
      enter(panel, Phase::Off, end);
    }
  }
  updateOutputs(panel, now, now);
}

// `at`: when the supply or backlight changed; `now`: when readiness is judged.
void PanelPowerModel::updateOutputs(unsigned panel, uint64_t at, uint64_t now) {
  Sequencer& s = seq_[panel];
  const bool supply = s.phase == Phase::PoweringUp || s.phase == Phase::Powered || s.phase == Phase::PoweringDown ||
                      (s.control & pps::kControlForceSupply) != 0;
  if (supply != s.supply) {
    s.supply = supply;
    if (supply) s.readyAt = at + s.readyAfterUs;
    record(at, panel, supply ? Event::SupplyOn : Event::SupplyOff);
  }
  const bool backlight = s.phase == Phase::Powered && (s.control & pps::kControlBacklight) != 0;
  if (backlight != s.backlight) {
    s.backlight = backlight;
    record(at, panel, backlight ? Event::BacklightOn : Event::BacklightOff);
    if (backlight && backlight_check_) backlight_check_(panel);
  }
  const bool ready = s.supply && !s.neverReady && now >= s.readyAt;
  if (ready != s.ready) {
    s.ready = ready;
    record(ready ? s.readyAt : at, panel, ready ? Event::Ready : Event::NotReady);
    if (ready)
      clock_.timeline().wait("panel power " + std::to_string(panel),
                             "panel " + std::to_string(panel) + " ready for AUX after its supply",
                             s.readyAt - std::min(s.readyAt, s.readyAfterUs), s.readyAt);
    if (listener_) listener_(panel, ready);
  }
}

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

std::optional<uint64_t> PanelPowerModel::firstEvent(unsigned panel, Event::Kind kind, uint64_t from_us) const {
  for (const Event& e : events_)
    if (e.panel == panel && e.kind == kind && e.time_us >= from_us) return e.time_us;
  return std::nullopt;
}

}  // namespace sim
