/*
 * Turns the "ports" JSON section into a map of attachments, a matching map of wiring and a
 * time-sorted event list, then answers presence queries by replaying that list up to a given time.
 * configure() stores through the same attach() and schedule() that direct callers use, and handles
 * "attach" before "events" because an event must refer to a port and connector already in the map.
 * The queries change nothing and hold no clock; the caller passes the time. A throw part way
 * through configure() leaves the entries stored so far.
 */
#include "sim/machine/ports.h"

#include <algorithm>

namespace sim {

namespace {

// Matching is exact and case-sensitive. The spellings are the ones displayKindName() returns, so
// keep the two lists in step.
DisplayKind parseKind(const std::string& s) {
  if (s == "edp") return DisplayKind::Edp;
  if (s == "dp") return DisplayKind::Dp;
  if (s == "hdmi") return DisplayKind::Hdmi;
  if (s == "dvi") return DisplayKind::Dvi;
  if (s == "dsi") return DisplayKind::Dsi;
  throw PortsConfigError("ports: unknown display kind \"" + s + "\" (edp, dp, hdmi, dvi, dsi)");
}

int parsePort(const nlohmann::json& item, const char* where) {
  // The order of the tests matters: contains() must hold before the const operator[] may look up
  // "port". The object test also serves configure(), which goes on to use the same item as an
  // object.
  if (!item.is_object() || !item.contains("port") || !item["port"].is_number_integer())
    throw PortsConfigError(std::string("ports.") + where + ": \"port\" must be an integer");
  int port = item["port"].get<int>();
  if (port < 0 || port > Ports::kMaxPort)
    throw PortsConfigError(std::string("ports.") + where + ": port " + std::to_string(port) + " outside 0..9");
  return port;
}

Connector parseConnector(const nlohmann::json& item, const char* where) {
  if (!item.contains("connector")) return Connector::Native;
  const auto& c = item["connector"];
  // Comparing JSON with a string literal is false for a non-string value, so a number or null ends
  // at the throw without a type test of its own.
  if (c == "native") return Connector::Native;
  if (c == "alternate") return Connector::Alternate;
  throw PortsConfigError(std::string("ports.") + where + ": connector must be native or alternate");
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
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new kind is left out.
  return "?";
}

void Ports::attach(int port, PortAttachment attachment) {
  if (port < 0 || port > kMaxPort) throw PortsConfigError("ports: port outside 0..9");
  if (attachment.connector == Connector::Alternate && port != 4)
    throw PortsConfigError("ports: only port 4 has an alternate connector");
  // Port and connector together form the key, so port 4 can hold a native and an alternate
  // display. A second attach to the same pair replaces the first.
  attached_[{port, attachment.connector}] = attachment;
}

void Ports::schedule(PortEvent event) {
  // upper_bound finds the first strictly later event, so equal times keep their order of arrival:
  // with events at 10, 20 and 20, a new one at 20 goes in fourth place.
  auto at = std::upper_bound(events_.begin(), events_.end(), event.at_us,
                             [](uint64_t t, const PortEvent& e) { return t < e.at_us; });
  events_.insert(at, event);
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
            key != "aux_channel" && key != "ddc_pin")
          throw PortsConfigError("ports.attach: unknown key \"" + key + "\"");
      PortAttachment a;
      a.kind = parseKind(item["kind"].get<std::string>());
      PortWiring w;
      if (item.contains("display")) {
        const auto& d = item["display"];
        if (!d.is_string() && !d.is_object())
          throw PortsConfigError("ports.attach: \"display\" must be a file name or a display description");
        w.display = d;
      }
      // The limit of 0xFF makes the narrowing cast lossless; "0x60" gives 96. A bad value throws
      // the base ScenarioError.
      if (item.contains("aux_channel"))
        w.auxChannel = uint8_t(scenarioUint(item["aux_channel"], "ports.attach.aux_channel", 0xFF));
      if (item.contains("ddc_pin"))
        w.ddcPin = uint8_t(scenarioUint(item["ddc_pin"], "ports.attach.ddc_pin", 31));
      // Tested first because value() below would throw the JSON library's own type error for a
      // non-boolean.
      if (item.contains("present") && !item["present"].is_boolean())
        throw PortsConfigError("ports.attach: \"present\" must be true or false");
      a.present = item.value("present", true);
      a.connector = parseConnector(item, "attach");
      // attach() checks the port and connector pair, so it must run before the wiring is stored
      // under the same key.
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
      // A missing or non-string action becomes an empty string, which falls through to the common
      // error below.
      std::string action = item.contains("action") && item["action"].is_string()
                               ? item["action"].get<std::string>() : std::string();
      if (action == "plug") e.action = PortEvent::Plug;
      else if (action == "unplug") e.action = PortEvent::Unplug;
      else if (action == "pulse") e.action = PortEvent::Pulse;
      else throw PortsConfigError("ports.events: action must be plug, unplug or pulse");
      if (item.contains("duration_us")) {
        if (e.action != PortEvent::Pulse) throw PortsConfigError("ports.events: \"duration_us\" is for pulses");
        if (!item["duration_us"].is_number_unsigned() || item["duration_us"].get<uint64_t>() == 0)
          throw PortsConfigError("ports.events: \"duration_us\" must be a positive integer");
        e.duration_us = item["duration_us"].get<uint64_t>();
      }
      // The entry need only exist: a display attached with "present": false can be plugged in
      // later.
      if (!attached_.count({e.port, e.connector}))
        throw PortsConfigError("ports.events: port " + std::to_string(e.port) +
                               " has no display attached on that connector");
      schedule(e);
    }
  }
}

// `present` in the result is the state at time 0; connected() applies the events.
std::optional<PortAttachment> Ports::attachment(int port, Connector connector) const {
  auto it = attached_.find({port, connector});
  if (it == attached_.end()) return std::nullopt;
  return it->second;
}

// Starts from the state at time 0 and lets the last plug or unplug up to now_us decide. Absent at
// first, with a plug at 1500000 and an unplug at 3000000, a display is present from 1500000 up to
// 2999999. Pulses change nothing here.
bool Ports::connected(int port, Connector connector, uint64_t now_us) const {
  auto it = attached_.find({port, connector});
  if (it == attached_.end()) return false;
  bool present = it->second.present;
  for (const auto& e : events_) {
    // Stopping early relies on schedule() keeping the list sorted.
    if (e.at_us > now_us) break;
    if (e.port != port || e.connector != connector) continue;
    if (e.action == PortEvent::Plug) present = true;
    else if (e.action == PortEvent::Unplug) present = false;
  }
  return present;
}

// The open lower end lets a caller pass its last to_us as the next from_us and see each event
// once. An event at 0 is not returned for any range, since no from_us lies below it.
std::vector<PortEvent> Ports::eventsBetween(uint64_t from_us, uint64_t to_us) const {
  std::vector<PortEvent> out;
  for (const auto& e : events_)
    if (e.at_us > from_us && e.at_us <= to_us) out.push_back(e);
  return out;
}

}  // namespace sim
