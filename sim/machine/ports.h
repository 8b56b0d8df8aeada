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
//                 {"port": 1, "kind": "hdmi",
//                  "displays": ["displays/a.json", "displays/b.json"]} ],
//     "events": [ {"at_us": 1500000, "port": 2, "action": "plug"},
//                 {"at_us": 3000000, "port": 2, "action": "unplug"},
//                 {"at_us": 4000000, "port": 1, "action": "pulse"},
//                 {"at_us": 5000000, "port": 1, "action": "pulse",
//                  "duration_us": 3000},
//                 {"at_us": 6000000, "port": 1, "action": "replace",
//                  "display": 1, "gap_us": 500000} ]
//   }
// "kind" is one of edp, dp, hdmi, dvi, dsi (the kind of the display present
// at power-on); "present" defaults to true; "connector" is native (default)
// or alternate (port 4 only); port 4 may have one display on each.
// "display" names the one monitor of a connector; "displays" lists the
// monitors that may be plugged into it in turn (the first is there at
// power-on): an external connector (dp, hdmi, dvi) takes any external
// monitor, an internal panel's connector (edp, dsi) only panels of its kind.
// An event names the port and, for port 4's alternate connector,
// "connector": "alternate". "plug" plugs the monitor the connector last had
// (the first one at first), or the one "display" names: an index into
// "displays", or a description (a file name or an object, added to the
// connector's list); a plug while a monitor is present changes nothing.
// "replace" pulls the present monitor and plugs the one "display" names
// "gap_us" later (default 500000): the hot-plug line goes low when the
// cable comes out and high again when the other monitor's cable is in, so
// the hot-plug logic sees an unplug and a plug, and during the gap neither
// monitor answers. A swap by hand, or by a switch box in front of the
// connector, keeps the line low for a few hundred milliseconds; a longer
// swap is a longer "gap_us". "pulse" is a low pulse on the hot-plug line of
// a present display (no change of presence), 1000 us long unless
// "duration_us" says otherwise (the hot-plug logic tells short from long
// pulses by it). Events at time 0 count as the state at power-on.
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
  // The displays' descriptions, each a file name (string) or an object; the
  // first is the one present at power-on. Empty: nothing answers.
  std::vector<nlohmann::json> displays;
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
  // Plug: the index of the display plugged in (none: the one last plugged).
  std::optional<size_t> display;
  // The unplug and the plug a "replace" became.
  bool replace = false;
};

constexpr uint64_t kDefaultReplaceGapUs = 500000;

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
  // The index of the display present then, in the connector's "displays".
  std::optional<size_t> presentDisplay(int port, Connector connector, uint64_t now_us) const;
  // Events with from_us < at_us <= to_us, in order.
  std::vector<PortEvent> eventsBetween(uint64_t from_us, uint64_t to_us) const;
  bool anyEventBetween(uint64_t from_us, uint64_t to_us) const;

  // Keyed by (port, connector).
  const std::map<std::pair<int, Connector>, PortAttachment>& attachments() const { return attached_; }
  const std::vector<PortEvent>& events() const { return events_; }
  // The wiring an attachment in the section gave, keyed like attachments().
  const std::map<std::pair<int, Connector>, PortWiring>& wiring() const { return wiring_; }

 private:
  std::map<std::pair<int, Connector>, PortAttachment> attached_;
  std::vector<PortEvent> events_;
  std::map<std::pair<int, Connector>, PortWiring> wiring_;
  // Per connector the times its display changes and the display from then
  // on (built from events_ when first asked after a change).
  using Timeline = std::vector<std::pair<uint64_t, std::optional<size_t>>>;
  const Timeline& timeline(int port, Connector connector) const;
  mutable std::map<std::pair<int, Connector>, Timeline> timelines_;
  mutable bool timelinesValid_ = false;
};

}  // namespace sim
