// What the scenario plugs into the controller's connectors: per port the kind
// of display attached, whether it is present, through which connector it is
// reached, and a timeline of plug and unplug events in virtual time.
//
// Scenario section "ports":
//   {
//     "attach": [ {"port": 2, "kind": "hdmi", "present": false,
//                  "display": "displays/hdmi_real_1080p.json"},
//                 {"port": 4, "kind": "dp", "connector": "alternate",
//                  "display": {"kind": "dp", "edid": {"file": "x.bin"}},
//                  "aux_channel": "0x60"} ],
//     "events": [ {"at_us": 1500000, "port": 2, "action": "plug"},
//                 {"at_us": 3000000, "port": 2, "action": "unplug"},
//                 {"at_us": 4000000, "port": 1, "action": "pulse"},
//                 {"at_us": 5000000, "port": 1, "action": "pulse",
//                  "duration_us": 3000} ]
//   }
// "kind" is one of edp, dp, hdmi, dvi, dsi; "present" defaults to true;
// "connector" is native (default) or alternate (port 4 only); port 4 may
// have one display on each. An event names the port and, for port 4's
// alternate connector, "connector": "alternate". "pulse" is a low pulse on
// the hot-plug line of a present display (no change of presence), 1000 us
// long unless "duration_us" says otherwise (the hot-plug logic tells short
// from long pulses by it). Events at time 0 count as the state at power-on.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/scenario_values.h"

namespace sim {

enum class DisplayKind { Edp, Dp, Hdmi, Dvi, Dsi };
enum class Connector { Native, Alternate };

const char* displayKindName(DisplayKind kind);

struct PortAttachment {
  DisplayKind kind = DisplayKind::Dp;
  Connector connector = Connector::Native;
  bool present = true;  // at time 0
};

// What answers on a connector and how the board wires it (all optional).
struct PortWiring {
  // The display's description: a file name (string), an object, or null.
  nlohmann::json display;
  std::optional<uint8_t> auxChannel;  // AUX channel code
  std::optional<uint8_t> ddcPin;      // DDC pin pair
};

struct PortEvent {
  enum Action { Plug, Unplug, Pulse };
  uint64_t at_us = 0;
  int port = 0;
  Connector connector = Connector::Native;
  Action action = Plug;
  uint64_t duration_us = 1000;  // how long a pulse holds the line low
};

class PortsConfigError : public ScenarioError {
 public:
  using ScenarioError::ScenarioError;
};

class Ports {
 public:
  static constexpr int kMaxPort = 9;

  void attach(int port, PortAttachment attachment);
  // Events are kept in time order (stable for equal times).
  void schedule(PortEvent event);

  // Reads the "ports" section; throws PortsConfigError with a clear message.
  void configure(const nlohmann::json& section);

  std::optional<PortAttachment> attachment(int port, Connector connector = Connector::Native) const;
  // Whether a display is present on `port` through `connector` at `now_us`
  // (events at exactly now_us have happened).
  bool connected(int port, Connector connector, uint64_t now_us) const;
  // Events with from_us < at_us <= to_us, in order.
  std::vector<PortEvent> eventsBetween(uint64_t from_us, uint64_t to_us) const;

  // Keyed by (port, connector).
  const std::map<std::pair<int, Connector>, PortAttachment>& attachments() const { return attached_; }
  const std::vector<PortEvent>& events() const { return events_; }
  // The wiring an attachment in the section gave, keyed like attachments().
  const std::map<std::pair<int, Connector>, PortWiring>& wiring() const { return wiring_; }

 private:
  std::map<std::pair<int, Connector>, PortAttachment> attached_;
  std::vector<PortEvent> events_;
  std::map<std::pair<int, Connector>, PortWiring> wiring_;
};

}  // namespace sim
