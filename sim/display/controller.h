// The simulated display controller: every register model of the controller,
// attached to one machine's register bus with its scenario section. Each
// model joins with one line in the constructor.
//
// Scenario section "controller" (all optional):
//   { "relaxed_indicator": "0x80000000" }  the hardware-mode indicator
//   register (bits 31 and 29 mark hardware that skips handshakes).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/display/device_wake_model.h"
#include "sim/display/graphics_page_table.h"

namespace sim {

class PanelI2cHosts;

class Machine;
class DisplayHookup;
class DisplayEngineModel;

namespace ctl {
constexpr uint32_t kRelaxedIndicator = 0x180F08;
}

class DisplayController {
 public:
  // Attach before the machine is configured from a scenario.
  explicit DisplayController(Machine& machine);
  ~DisplayController();
  DisplayController(const DisplayController&) = delete;
  DisplayController& operator=(const DisplayController&) = delete;

  DeviceWakeModel& deviceWake() { return *wake_; }
  GraphicsPageTable& pageTable() { return *page_table_; }
  // Transcoders, pipes, planes, scalers, port functions and port buffers.
  DisplayEngineModel& engine() { return *engine_; }
  // The displays on the ports and the AUX / I2C / hot-plug models they use.
  DisplayHookup& displays() { return *displays_; }
  // The board's panel I2C host controllers (scenario section "panel_i2c").
  PanelI2cHosts& panelI2c() { return *panel_i2c_; }

  // Every block of the controller still switched on, in words: the
  // display engine's (DisplayEngineModel::blocksOn), the power domains
  // requested, the data buffer banks, the core PLL, the panels' supplies
  // and backlights and the backlight PWM generators. Empty once a driver
  // has switched everything off. The AUX power wells are left out: they
  // feed hot-plug detection, which may stay on.
  std::vector<std::string> blocksOn(Machine& machine);

 private:
  DeviceWakeModel* wake_ = nullptr;
  GraphicsPageTable* page_table_ = nullptr;
  DisplayEngineModel* engine_ = nullptr;
  std::unique_ptr<DisplayHookup> displays_;
  std::unique_ptr<PanelI2cHosts> panel_i2c_;
};

}  // namespace sim
