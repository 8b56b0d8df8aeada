// The displays plugged into the controller's connectors, wired the way the
// board wires each port: a DisplayPort or eDP display's sink answers on the
// AUX channel engine of the port's AUX channel code, an HDMI or DVI
// display's DDC wires hang on the I2C bus controller's pin pair of the port.
// A display answers only while it is present on its connector (the "ports"
// timeline): a connector with a list of displays has the one the timeline
// says plugged in answering on its AUX channel or DDC pins, the others
// wait unplugged. An AUX channel carries messages only while its AUX power
// well is on.
//
// attach() adds the AUX engines, the I2C bus controller and the hot-plug
// logic to a machine and takes the "ports" section (ports.h) and the
// "hotplug" section (hotplug_model.h). Per attachment:
//   "display": "displays/x.json" (relative to the scenario) or an inline
//              description (sim/sinks/README.md); its kind must be the
//              attachment's kind ("displays": each of the list; the first
//              of the attachment's kind, the others any monitor kind on an
//              external connector and the attachment's kind on a panel's)
//   "aux_channel": AUX channel code (default by port: 0 0x40, 1 0x10,
//              2 0x20, 3 0x30, 4 0x60, 5 0x70, 6 0x80, 7 0x90)
//   "ddc_pin": pin pair (default: port + 1)
// An eDP panel's AUX answers only while its panel power sequencer has its
// supply on (setPanelPower; "panel_power" in panel_power_model.h): a panel
// the earlier firmware left on is "on_at_reset" there.
// EDID files named by a description resolve against its directory, then
// against the real-EDID directory outside the repository (the build option
// GOP_EDID_DIR; the environment variable GOP_EDID_DIR overrides it). A file
// in neither place while that directory is missing throws
// RealEdidDirMissing (sim/sinks/edid_json.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/ports.h"
#include "sim/sinks/display.h"

namespace sim {

class Machine;
struct ScenarioContext;
class AuxChannelModel;
class AuxPowerModel;
class HotPlugModel;
class I2cControllerModel;

class DisplayHookup {
 public:
  struct Hooked {
    int port = 0;
    Connector connector = Connector::Native;
    size_t index = 0;  // in the connector's list of displays
    std::unique_ptr<Display> display;
    std::string source;  // the description file, or "inline"
    uint8_t auxChannel = 0;              // code (DP and eDP displays)
    std::optional<unsigned> auxEngine;   // engine index of the code
    std::optional<uint8_t> ddcPin;       // HDMI and DVI displays
    bool wired = false;                  // answering now (present)
  };

  // Adds the models to `machine` and registers the sections. The AUX
  // engines take their power from `auxPower`.
  static std::unique_ptr<DisplayHookup> attach(Machine& machine, AuxPowerModel& auxPower);
  ~DisplayHookup();
  DisplayHookup(const DisplayHookup&) = delete;
  DisplayHookup& operator=(const DisplayHookup&) = delete;

  const std::vector<Hooked>& displays() const { return hooked_; }
  // The display answering on the connector now, else the first of its list.
  const Hooked* find(int port, Connector connector = Connector::Native) const;
  // Whether `display` is plugged in and answering now.
  bool answering(const Display* display) const;
  HotPlugModel& hotplug() { return hotplug_; }
  AuxChannelModel& aux() { return aux_; }
  I2cControllerModel& i2c() { return i2c_; }

  // Supply of the eDP panels on panel power sequencer `sequencer` (the n-th
  // eDP attachment in port order is on sequencer n): their AUX answers only
  // while it is on.
  void setPanelPower(unsigned sequencer, bool powered);
  // The port of the eDP panels on sequencer `sequencer`; none without one.
  std::optional<int> panelPort(unsigned sequencer) const;
  // Runs for each display as it is hooked (after the controller's models
  // exist, so they can be joined to it).
  void setHookListener(std::function<void(Hooked&)> listener) { on_hook_ = std::move(listener); }
  // Expires when the hookup is destroyed (for callers that may outlive it).
  std::weak_ptr<bool> lifetime() const { return alive_; }

  // The board's wiring defaults.
  static std::optional<uint8_t> defaultAuxChannel(int port);
  static uint8_t defaultDdcPin(int port) { return uint8_t(port + 1); }

 private:
  DisplayHookup(Machine& machine, HotPlugModel& hotplug, AuxChannelModel& aux, I2cControllerModel& i2c);
  void configure(const nlohmann::json& section, const ScenarioContext& context);
  void hook(int port, Connector connector, size_t index, const PortAttachment& attachment,
            const nlohmann::json& display, const PortWiring& wiring, const ScenarioContext& context);
  // Connects or disconnects each display as its presence at `now_us` says.
  void sync(uint64_t now_us);

  Machine& machine_;
  HotPlugModel& hotplug_;
  AuxChannelModel& aux_;
  I2cControllerModel& i2c_;
  std::vector<Hooked> hooked_;
  std::optional<uint64_t> synced_us_;  // the time sync() last looked at
  std::function<void(Hooked&)> on_hook_;
  // The clock outlives the hookup; its listener checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
