/*
 * Assembles the display controller by attaching its register models to one machine, passing
 * earlier models to the later ones that depend on them, and then tying register blocks to the
 * power domains that feed them. The constructor's order matters, since the hookup needs the AUX
 * wells, the panels need the hookup, and the engine needs the PLLs and port wells. Once running,
 * the panels fetch their video and backlight signals through a callback into the engine and the
 * hookup. blocksOn() asks the same models what is still switched on.
 */
#include "sim/display/controller.h"

#include "sim/display/aux_power_model.h"
#include "sim/display/backlight_pwm_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/display_core_registers.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/core_clock_model.h"
#include "sim/display/display_pll_model.h"
#include "sim/display/power_domains_model.h"
#include "sim/display/dsi_host_model.h"
#include "sim/pci/panel_i2c_host.h"
#include "sim/display/hotplug_model.h"
#include "sim/display/detection_counter_model.h"
#include "sim/display/panel_control_model.h"
#include "sim/display/panel_power_model.h"
#include "sim/display/power_supplies.h"
#include "sim/machine/display_hookup.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"
#include "sim/display/port_phy_model.h"
#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/engine_map.h"
#include "sim/scanout/main_link.h"
#include "sim/sinks/dsc_sink.h"

namespace sim {

namespace {

// The hardware-mode indicator is plain storage the platform presets.
void AttachRelaxedIndicator(Machine& machine) {
  // The callback runs when the section is configured, not here, and without the key it leaves the
  // register alone.
  machine.registerSection("controller", [&machine](const nlohmann::json& s, const ScenarioContext&) {
    scenarioCheckKeys(s, "controller", {"relaxed_indicator"});
    if (s.contains("relaxed_indicator")) {
      machine.bus().poke(ctl::kRelaxedIndicator,
                         uint32_t(scenarioUint(s["relaxed_indicator"], "relaxed_indicator", 0xFFFFFFFF)));
    }
  });
}

// The display engine's blocks by the domain they sit in (power_supplies.h).
void gateEngineBlocks(Machine& machine) {
  using namespace engine;
  RegisterBus& bus = machine.bus();
  // Transcoders 0..2 and pipes 0..2 on the pipe side; transcoder 3 (its
  // block and its configuration register in the fourth pipe block) on
  // domain 5.
  bus.requirePower(kTransBlock, kTransBlock + kTransStride * kPipes, powerDomain(machine, kPipeDomain));
  bus.requirePower(kPipeBlock, kPipeBlock + kPipeStride * kPipes, powerDomain(machine, kPipeDomain));
  // The two ranges below start where the pipe-side ranges end and must cover exactly one block
  // each. With more transcoders, the extra ones would silently land on the spare transcoder's
  // domain as well.
  static_assert(kTranscoders == kPipes + 1);
  bus.requirePower(kTransBlock + kTransStride * kPipes, kTransBlock + kTransStride * kTranscoders,
                   powerDomain(machine, kSpareTranscoderDomain));
  bus.requirePower(kPipeBlock + kPipeStride * kPipes, kPipeBlock + kPipeStride * kTranscoders,
                   powerDomain(machine, kSpareTranscoderDomain));
  bus.requirePower(kScalerBlock, kScalerBlock + kScalerStride * 4, powerDomain(machine, kPipeDomain));
  // Each port buffer is gated as a single 32-bit register; the DSC engines below share the same
  // domain.
  for (uint32_t buffer : kPortBuffer) bus.requirePower(buffer, buffer + 4, powerDomain(machine, kPortBufferDomain));
  bus.requirePower(dscmap::kEngineBase, dscmap::kEngineBase + dscmap::kPipeStride * kPipes,
                   powerDomain(machine, kPortBufferDomain));
}

// The display core's clocked logic on domain 0 (power_supplies.h).
void gateDisplayCore(Machine& machine) {
  RegisterBus& bus = machine.bus();
  const PowerSupply core = powerDomain(machine, kDisplayCoreDomain);
  // The data buffer is gated as a whole model by name, the clock and tuning registers one at a
  // time. The core clock model's two strap registers are not in the list, so no gate is put on
  // them here.
  machine.requirePower(kDataBufferName, core);
  for (uint32_t r : {CoreClockModel::kControl, CoreClockModel::kWaveform, CoreClockModel::kPll, core_regs::kCoreEnable,
                     core_regs::kDerivedTimerNumerator, core_regs::kDerivedTimerDenominator})
    bus.requirePower(r, r + 4, core);
  for (uint32_t r : core_regs::kDataBufferTuning) bus.requirePower(r, r + 4, core);
}

}  // namespace

// One line per model; each attach adds the model to the bus and registers its
// scenario section.
DisplayController::DisplayController(Machine& machine) {
  AttachRelaxedIndicator(machine);
  wake_ = &DeviceWakeModel::attach(machine);
  page_table_ = &GraphicsPageTable::attach(machine);
  addDisplayCoreModels(machine);
  gateDisplayCore(machine);
  DisplayPllModel& plls = DisplayPllModel::attach(machine);
  AuxPowerModel& auxPower = AuxPowerModel::attach(machine);
  PanelControlModel::attach(machine);
  DetectionCounterModel::attach(machine);
  // The hookup takes the AUX power model, so that one is attached first; the panel model in turn
  // takes the finished hookup.
  displays_ = DisplayHookup::attach(machine, auxPower);
  PanelPowerModel& panels = PanelPowerModel::attach(machine, *displays_);
  BacklightPwmModel::attach(machine);
  DsiHostModel::attach(machine);
  panel_i2c_ = PanelI2cHosts::attach(machine);
  PortPowerModel& ports = PortPowerModel::attach(machine);

  // The power each block needs (see power_supplies.h).
  machine.requirePower("aux_channels", powerDomain(machine, kAuxEngineDomain));
  machine.requirePower("i2c_controller", powerDomain(machine, kI2cControllerDomain));
  machine.requirePower("display_pll", powerDomain(machine, kPortPllDomain));

  // engine_ has to be set before the panel callback below is first called, because the callback
  // dereferences it.
  engine_ = &DisplayEngineModel::attach(machine, plls, ports);
  gateEngineBlocks(machine);
  // What each panel sees: valid video while a transcoder runs the panel's
  // port (a picture when a plane feeds its pipe), and its own DPCD backlight
  // enable.
  panels.setSignals([this](unsigned panel) {
    PanelPowerModel::Signals seen;
    const std::optional<int> port = displays_->panelPort(panel);
    // A panel without a port, or with a negative port number, gets the default signals. The test
    // also protects the casts below, where -1 would turn into port 4294967295.
    if (!port || *port < 0) return seen;
    seen.attached = true;
    seen.port = "port " + std::to_string(*port);
    seen.video = engine_->streamRunning(uint32_t(*port));
    seen.picture = engine_->pictureRunning(uint32_t(*port));
    // auxBacklight keeps its default when nothing is hooked to the port or the display has no
    // DisplayPort sink.
    if (const DisplayHookup::Hooked* h = displays_->find(*port))
      if (const DpSink* sink = h->display->dpSink()) seen.auxBacklight = sink->auxBacklightEnabled();
    return seen;
  });
  // Comes last because it needs the engine and the hookup, both of which exist only by now.
  joinMainLinks(machine, *engine_, PortPhyModel::attach(machine), *displays_);
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
DisplayController::~DisplayController() = default;

// Pass the machine the controller was built on: the engine's entries come from the stored engine_,
// the others are looked up on the argument, so another machine would give a mixed list. A model
// that is not found adds nothing.
std::vector<std::string> DisplayController::blocksOn(Machine& machine) {
  std::vector<std::string> on = engine_->blocksOn();
  const DisplayCoreModels core = displayCoreModels(machine);
  // A domain is listed while it is requested or still powered, so one that was released but has
  // not yet gone down still shows. The data buffer banks below go by their request alone.
  if (core.powerDomains != nullptr)
    for (unsigned d = 0; d < PowerDomainsModel::kDomains; ++d)
      if (core.powerDomains->requested(d) || core.powerDomains->powered(d)) on.push_back("power domain " + std::to_string(d));
  if (core.dataBuffer != nullptr)
    for (unsigned b = 0; b < DataBufferModel::kBank.size(); ++b)
      if (core.dataBuffer->requested(b)) on.push_back("data buffer bank " + std::to_string(b));
  // Goes by the enable, not the lock: a PLL that is enabled but has not locked is listed.
  if (core.coreClock != nullptr && core.coreClock->pllEnabled()) on.push_back("core PLL");
  if (auto* panels = machine.model<PanelPowerModel>("panel_power")) {
    for (unsigned p = 0; p < pps::kSequencers; ++p) {
      if (panels->supplyOn(p)) on.push_back("panel " + std::to_string(p) + " supply");
      if (panels->backlightOn(p)) on.push_back("panel " + std::to_string(p) + " backlight");
    }
  }
  // A generator counts as on when its control bit 31 is set, whatever its period and duty.
  if (auto* pwms = machine.model<BacklightPwmModel>("backlight_pwm"))
    for (unsigned g = 0; g < pwm::kGenerators; ++g)
      if (pwms->enabled(g)) on.push_back("backlight PWM " + std::to_string(g));
  return on;
}

}  // namespace sim
