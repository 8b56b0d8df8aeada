/*
 * Keeps the displays attached to each port connector and the scheduled hot-plug events, and
 * answers which display is present at a given time. configure parses the section into attached_,
 * wiring_ and the time-sorted events_. attach and schedule mark the cached timelines stale, and
 * timeline rebuilds them by replaying the events when presence is next asked for. The two
 * "between" queries search events_ directly. Within a section, attachments are handled before
 * events, because an event on a connector without one is rejected.
 */
#include "sim/machine/ports.h"

#include <algorithm>

namespace sim {

namespace {

// The inverse of displayKindName; a new kind needs an entry in both.
DisplayKind parseKind(const std::string& s) {
  if (s == "edp") return DisplayKind::Edp;
  if (s == "dp") return DisplayKind::Dp;
  if (s == "hdmi") return DisplayKind::Hdmi;
  if (s == "dvi") return DisplayKind::Dvi;
  if (s == "dsi") return DisplayKind::Dsi;
  throw PortsConfigError("ports: unknown display kind \"" + s + "\" (edp, dp, hdmi, dvi, dsi)");
}

int parsePort(const nlohmann::json& item, const char* where) {
  if (!item.is_object() || !item.contains("port") || !item["port"].is_number_integer())
    throw PortsConfigError(std::string("ports.") + where + ": \"port\" must be an integer");
  int port = item["port"].get<int>();
  // Negative integers pass the type check above and are caught here. The message spells out 0..9,
  // so it has to follow kMaxPort if that changes.
  if (port < 0 || port > Ports::kMaxPort)
    throw PortsConfigError(std::string("ports.") + where + ": port " + std::to_string(port) + " outside 0..9");
  return port;
}

// A display description: a file name or an object.
const nlohmann::json& parseDescription(const nlohmann::json& d, const std::string& where) {
  // Only the outer shape is checked; the description is kept as JSON. The result refers to the
  // argument, and callers copy it into the wiring's list.
  if (!d.is_string() && !d.is_object())
    throw PortsConfigError(where + ": a display is a file name or a display description");
  return d;
}

Connector parseConnector(const nlohmann::json& item, const char* where) {
  if (!item.contains("connector")) return Connector::Native;
  const auto& c = item["connector"];
  // Comparing a JSON value of another type with a string is simply false, so a number or null
  // falls through to the error.
  if (c == "native") return Connector::Native;
  if (c == "alternate") return Connector::Alternate;
  throw PortsConfigError(std::string("ports.") + where + ": connector must be native or alternate");
}

// The display an event plugs in: an index into the connector's list, or a
// description added to it.
size_t eventDisplay(const nlohmann::json& d, PortWiring& wiring) {
  // A negative number is not unsigned, so it goes on to parseDescription and is rejected there.
  if (d.is_number_unsigned()) {
    const size_t index = d.get<size_t>();
    if (index >= wiring.displays.size())
      throw PortsConfigError("ports.events: display " + std::to_string(index) + " is not in the connector's list of " +
                             std::to_string(wiring.displays.size()));
    return index;
  }
  // Appending leaves earlier indices unchanged. With two displays listed, the new one gets index
  // 2, and later events may name it by that number.
  wiring.displays.push_back(parseDescription(d, "ports.events.display"));
  return wiring.displays.size() - 1;
}

}  // namespace

const char* displayKindName(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::Edp: return "edp";
    case DisplayKind::Dp: return "dp";
    case DisplayKind::Hdmi: return "hdmi";
    case DisplayKind::Dvi: return "dvi";
    case DisplayKind::Dsi: return "dsi";
  }
  return "?";
}

void Ports::attach(int port, PortAttachment attachment) {
  if (port < 0 || port > kMaxPort) throw PortsConfigError("ports: port outside 0..9");
  if (attachment.connector == Connector::Alternate && port != 4)
    throw PortsConfigError("ports: only port 4 has an alternate connector");
  // The key includes the connector, so port 4 can hold a native and an alternate attachment side
  // by side. A second attachment on the same key replaces the first.
  attached_[{port, attachment.connector}] = attachment;
  timelinesValid_ = false;
}

// upper_bound places an event after those with the same time, so simultaneous events keep the
// order in which they were scheduled. The queries below need events_ sorted for their binary
// searches.
void Ports::schedule(PortEvent event) {
  auto at = std::upper_bound(events_.begin(), events_.end(), event.at_us,
                             [](uint64_t t, const PortEvent& e) { return t < e.at_us; });
  events_.insert(at, event);
  timelinesValid_ = false;
}

void Ports::configure(const nlohmann::json& section) {
  if (!section.is_object()) throw PortsConfigError("ports: section must be an object");
  for (auto& [key, _] : section.items())
    if (key != "attach" && key != "events") throw PortsConfigError("ports: unknown key \"" + key + "\"");
  if (section.contains("attach")) {
    if (!section["attach"].is_array()) throw PortsConfigError("ports.attach must be an array");
    for (const auto& item : section["attach"]) {
      int port = parsePort(item, "attach");
      if (!item.contains("kind") || !item["kind"].is_string())
        throw PortsConfigError("ports.attach: \"kind\" must be a string");
      for (auto& [key, _] : item.items())
        if (key != "port" && key != "kind" && key != "present" && key != "connector" && key != "display" &&
            key != "displays" && key != "aux_channel" && key != "ddc_pin")
          throw PortsConfigError("ports.attach: unknown key \"" + key + "\"");
      PortAttachment a;
      a.kind = parseKind(item["kind"].get<std::string>());
      PortWiring w;
      if (item.contains("display") && item.contains("displays"))
        throw PortsConfigError("ports.attach: \"display\" and \"displays\" exclude each other");
      if (item.contains("display")) w.displays.push_back(parseDescription(item["display"], "ports.attach.display"));
      if (item.contains("displays")) {
        if (!item["displays"].is_array() || item["displays"].empty())
          throw PortsConfigError("ports.attach: \"displays\" must be a non-empty list of display descriptions");
        for (const auto& d : item["displays"]) w.displays.push_back(parseDescription(d, "ports.attach.displays"));
      }
      if (item.contains("aux_channel"))
        w.auxChannel = uint8_t(scenarioUint(item["aux_channel"], "ports.attach.aux_channel", 0xFF));
      if (item.contains("ddc_pin"))
        w.ddcPin = uint8_t(scenarioUint(item["ddc_pin"], "ports.attach.ddc_pin", 31));
      // Checked beforehand because value() below throws the JSON library's own exception when the
      // type does not match.
      if (item.contains("present") && !item["present"].is_boolean())
        throw PortsConfigError("ports.attach: \"present\" must be true or false");
      a.present = item.value("present", true);
      a.connector = parseConnector(item, "attach");
      // attach validates the port and connector, so it runs before the wiring is stored under the
      // same key.
      attach(port, a);
      wiring_[{port, a.connector}] = std::move(w);
    }
  }
  if (section.contains("events")) {
    if (!section["events"].is_array()) throw PortsConfigError("ports.events must be an array");
    for (const auto& item : section["events"]) {
      PortEvent e;
      e.port = parsePort(item, "events");
      e.connector = parseConnector(item, "events");
      if (!item.contains("at_us") || !item["at_us"].is_number_unsigned())
        throw PortsConfigError("ports.events: \"at_us\" must be a non-negative integer");
      e.at_us = item["at_us"].get<uint64_t>();
      if (e.at_us > kMaxScenarioTimeUs)
        throw PortsConfigError("ports.events: \"at_us\" " + std::to_string(e.at_us) + " is more than the " +
                               std::to_string(kMaxScenarioTimeUs) + " us (7 days) a scenario may run");
      for (auto& [key, _] : item.items())
        if (key != "at_us" && key != "port" && key != "connector" && key != "action" && key != "duration_us" &&
            key != "display" && key != "gap_us")
          throw PortsConfigError("ports.events: unknown key \"" + key + "\"");
      // A missing or non-string action becomes an empty string and fails in the chain below with
      // the same message as an unknown one.
      std::string action = item.contains("action") && item["action"].is_string()
                               ? item["action"].get<std::string>() : std::string();
      // Replace is no PortEvent action of its own: it is parsed as a plug and split into an unplug
      // and a plug at the end of the loop body.
      const bool replace = action == "replace";
      if (action == "plug" || replace) e.action = PortEvent::Plug;
      else if (action == "unplug") e.action = PortEvent::Unplug;
      else if (action == "pulse") e.action = PortEvent::Pulse;
      else throw PortsConfigError("ports.events: action must be plug, unplug, replace or pulse");
      if (item.contains("duration_us")) {
        if (e.action != PortEvent::Pulse) throw PortsConfigError("ports.events: \"duration_us\" is for pulses");
        if (!item["duration_us"].is_number_unsigned() || item["duration_us"].get<uint64_t>() == 0 ||
            item["duration_us"].get<uint64_t>() > kMaxScenarioTimeUs)
          throw PortsConfigError("ports.events: \"duration_us\" must be a positive integer of at most 7 days");
        e.duration_us = item["duration_us"].get<uint64_t>();
      }
      if (item.contains("gap_us") && !replace) throw PortsConfigError("ports.events: \"gap_us\" is for replace");
      if (replace && !item.contains("display"))
        throw PortsConfigError("ports.events: replace names the \"display\" plugged in");
      if (item.contains("display") && e.action != PortEvent::Plug)
        throw PortsConfigError("ports.events: \"display\" is for plug and replace");
      // Must come before the wiring_ lookup, whose operator[] would create an entry for a
      // connector that has nothing attached.
      if (!attached_.count({e.port, e.connector}))
        throw PortsConfigError("ports.events: port " + std::to_string(e.port) +
                               " has no display attached on that connector");
      if (item.contains("display")) e.display = eventDisplay(item["display"], wiring_[{e.port, e.connector}]);
      if (!replace) {
        schedule(e);
        continue;
      }
      uint64_t gap = kDefaultReplaceGapUs;
      if (item.contains("gap_us")) {
        if (!item["gap_us"].is_number_unsigned() || item["gap_us"].get<uint64_t>() == 0 ||
            item["gap_us"].get<uint64_t>() > kMaxScenarioTimeUs)
          throw PortsConfigError("ports.events: \"gap_us\" must be a positive integer of at most 7 days");
        gap = item["gap_us"].get<uint64_t>();
      }
      // The unplug keeps the original time and the plug follows after the gap: at_us 5000000 with
      // gap_us 250000 gives an unplug at 5000000 and a plug at 5250000. Both carry the replace
      // flag, and only the plug names a display.
      PortEvent out = e;
      out.action = PortEvent::Unplug;
      out.display.reset();
      out.replace = e.replace = true;
      schedule(out);
      e.at_us += gap;
      schedule(e);
    }
  }
}

// Returns the configured attachment, which events do not alter; ask presentDisplay for the state
// at a given time.
std::optional<PortAttachment> Ports::attachment(int port, Connector connector) const {
  auto it = attached_.find({port, connector});
  if (it == attached_.end()) return std::nullopt;
  return it->second;
}

bool Ports::connected(int port, Connector connector, uint64_t now_us) const {
  return presentDisplay(port, connector, now_us).has_value();
}

// Returns the changes of one connector as pairs of time and display index, no index meaning
// unplugged. The cache covers all connectors and is rebuilt as a whole, so a returned reference
// must not be kept across attach or schedule.
const Ports::Timeline& Ports::timeline(int port, Connector connector) const {
  if (!timelinesValid_) {
    timelines_.clear();
    std::map<std::pair<int, Connector>, size_t> last;
    for (const auto& [key, a] : attached_) {
      // Each timeline starts with an entry at time 0, which is why back() can be read below
      // without an emptiness check.
      timelines_[key].emplace_back(0, a.present ? std::optional<size_t>(0) : std::nullopt);
      // Remembers the display plugged in last, so that a plug naming none brings the same one back
      // after an unplug.
      last[key] = 0;
    }
    for (const PortEvent& e : events_) {
      const std::pair<int, Connector> key{e.port, e.connector};
      auto it = timelines_.find(key);
      // schedule does not check for an attachment, so events on a connector without one are passed
      // over here.
      if (it == timelines_.end()) continue;
      const std::optional<size_t> present = it->second.back().second;
      // Only real changes are recorded: a plug while present, an unplug while absent and any pulse
      // add nothing. Starting with display 0, an unplug at 100, a plug of display 1 at 300, an
      // unplug at 500 and a plain plug at 700 give 0, none, 1, none, 1.
      if (e.action == PortEvent::Plug && !present) {
        last[key] = e.display.value_or(last[key]);
        it->second.emplace_back(e.at_us, last[key]);
      } else if (e.action == PortEvent::Unplug && present) {
        it->second.emplace_back(e.at_us, std::nullopt);
      }
    }
    timelinesValid_ = true;
  }
  // Gives connectors without an attachment an empty timeline that outlives the call, since the
  // result is a reference.
  static const Timeline kNone;
  auto it = timelines_.find({port, connector});
  return it == timelines_.end() ? kNone : it->second;
}

std::optional<size_t> Ports::presentDisplay(int port, Connector connector, uint64_t now_us) const {
  const Timeline& t = timeline(port, connector);
  // The last change at or before now_us (changes at time 0 are the state at
  // power-on).
  auto after = std::upper_bound(t.begin(), t.end(), now_us,
                                [](uint64_t now, const auto& change) { return now < change.first; });
  // Happens only for an empty timeline, meaning nothing is attached. Otherwise a change counts
  // from its own time on: a plug at 300 is absent at 299 and present at 300.
  if (after == t.begin()) return std::nullopt;
  return std::prev(after)->second;
}

// The interval excludes from_us and includes to_us, so consecutive intervals see each event once.
bool Ports::anyEventBetween(uint64_t from_us, uint64_t to_us) const {
  auto first = std::upper_bound(events_.begin(), events_.end(), from_us,
                                [](uint64_t t, const PortEvent& e) { return t < e.at_us; });
  return first != events_.end() && first->at_us <= to_us;
}

// Uses the same bounds as anyEventBetween: with events at 100 and 200, the range 100 to 200
// returns only the second. Pulses and plugs without effect are included, unlike in the timelines.
std::vector<PortEvent> Ports::eventsBetween(uint64_t from_us, uint64_t to_us) const {
  const auto later = [](uint64_t t, const PortEvent& e) { return t < e.at_us; };
  auto first = std::upper_bound(events_.begin(), events_.end(), from_us, later);
  // Searching from first onwards keeps end from falling before it, so a reversed range gives an
  // empty list.
  auto end = std::upper_bound(first, events_.end(), to_us, later);
  return std::vector<PortEvent>(first, end);
}

}  // namespace sim
