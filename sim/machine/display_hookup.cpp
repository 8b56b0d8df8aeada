/*
 * Turns the scenario's display attachments into simulated displays that answer on the machine's
 * AUX engines and I2C pins while plugged in. attach() adds the hot-plug, AUX and I2C models and
 * registers handlers; the "ports" handler runs configure(), which builds one record per listed
 * display through hook() and rejects wiring conflicts. sync(), called at the end of configure()
 * and by the clock listener, connects and disconnects displays as the timeline moves. The models
 * are given pointers to displays that hooked_ owns, so the destructor detaches them before those
 * displays go.
 */
#include "sim/machine/display_hookup.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

#include "sim/display/aux_channel_model.h"
#include "sim/display/aux_power_model.h"
#include "sim/display/hotplug_model.h"
#include "sim/display/i2c_controller_model.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"
#include "sim/sinks/edid_json.h"

namespace sim {

namespace {

// AUX channel code wired to each port by default (ports 8 and 9 have none).
constexpr std::pair<int, uint8_t> kDefaultAuxByPort[] = {{0, 0x40}, {1, 0x10}, {2, 0x20}, {3, 0x30},
                                                         {4, 0x60}, {5, 0x70}, {6, 0x80}, {7, 0x90}};

// Each AUX engine n is fed by the power well whose request bit is 2n + 1;
// engines 3..6 can also be fed by a second well, request bit 2n + 13.
constexpr unsigned auxWellRequestBit(unsigned engine) { return 2 * engine + 1; }
constexpr unsigned kFirstEngineWithSecondWell = 3;
constexpr unsigned kLastEngineWithSecondWell = 6;
// Engine 4, for example, is fed by request bit 9 or by bit 21.
constexpr unsigned auxSecondWellRequestBit(unsigned engine) { return 2 * engine + 13; }

// Where the real EDIDs are: the build's real-EDID directory, unless the
// environment says.
std::filesystem::path realEdidDir() {
  // A variable set to an empty string counts as unset and falls back to the build's directory.
  if (const char* env = std::getenv("GOP_EDID_DIR"); env != nullptr && *env != 0) return env;
  return GOP_EDID_DIR;
}

// The switch has no default label, so a compiler that checks enum switches can flag a newly added
// kind. A value outside the enumerators ends up as Dp.
Display::Kind sinkKind(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::Edp: return Display::Kind::Edp;
    case DisplayKind::Dp: return Display::Kind::Dp;
    case DisplayKind::Hdmi: return Display::Kind::Hdmi;
    case DisplayKind::Dvi: return Display::Kind::Dvi;
    case DisplayKind::Dsi: return Display::Kind::Dsi;
  }
  return Display::Kind::Dp;
}

bool internalPanel(Display::Kind kind) { return kind == Display::Kind::Edp || kind == Display::Kind::Dsi; }

// Dsi is in neither of these two groups: hook() gives such a display no engine and no pin pair,
// and sync() just flips its wired flag.
bool usesAux(Display::Kind kind) { return kind == Display::Kind::Dp || kind == Display::Kind::Edp; }
bool usesDdc(Display::Kind kind) { return kind == Display::Kind::Hdmi || kind == Display::Kind::Dvi; }

std::string where(int port, Connector connector) {
  return "ports.attach (port " + std::to_string(port) + (connector == Connector::Alternate ? ", alternate" : "") +
         ")";
}

}  // namespace

std::optional<uint8_t> DisplayHookup::defaultAuxChannel(int port) {
  for (const auto& [p, code] : kDefaultAuxByPort)
    if (p == port) return code;
  return std::nullopt;
}

std::unique_ptr<DisplayHookup> DisplayHookup::attach(Machine& machine, AuxPowerModel& auxPower) {
  auto& hotplug = static_cast<HotPlugModel&>(machine.addModel(
      "hotplug", std::make_unique<HotPlugModel>(machine.clock()), hpd::kNativeBegin, hpd::kNativeEnd));
  // The hot-plug model answers on two more ranges under the name it was added with, so addModel()
  // has to come first.
  machine.mapModel("hotplug", hpd::kAltControl, hpd::kAltControl + 4);
  machine.mapModel("hotplug", hpd::kAltBlockBegin, hpd::kAltBlockEnd);

  // One control register plus the data registers, 4 bytes each. addModel() below maps engine 0's
  // block, which is why the mapping loop starts at 1.
  constexpr uint32_t kAuxBlockBytes = 4 * (1 + AuxChannelModel::kDataRegisters);
  auto& aux = static_cast<AuxChannelModel&>(
      machine.addModel("aux_channels", std::make_unique<AuxChannelModel>(machine.clock()),
                       AuxChannelModel::controlOffset(0), AuxChannelModel::controlOffset(0) + kAuxBlockBytes));
  for (unsigned n = 1; n < AuxChannelModel::kChannels; ++n)
    machine.mapModel("aux_channels", AuxChannelModel::controlOffset(n), AuxChannelModel::controlOffset(n) + kAuxBlockBytes);
  for (unsigned n = 0; n < AuxChannelModel::kChannels; ++n) {
    // Holds auxPower by reference, so it must live as long as the AUX model can ask. The state is
    // read at each query, so switching a well takes effect without rewiring.
    aux.setPowerQuery(n, [&auxPower, n] {
      if (auxPower.powered(auxWellRequestBit(n))) return true;
      return n >= kFirstEngineWithSecondWell && n <= kLastEngineWithSecondWell &&
             auxPower.powered(auxSecondWellRequestBit(n));
    });
  }

  auto& i2c = static_cast<I2cControllerModel&>(machine.addModel(
      "i2c_controller", std::make_unique<I2cControllerModel>(machine.clock()), I2cControllerModel::kSelect,
      I2cControllerModel::kData + 4));

  // The constructor is private, so std::make_unique cannot reach it. The raw pointer below stays
  // valid when the unique_ptr is moved to the caller.
  std::unique_ptr<DisplayHookup> hookup(new DisplayHookup(machine, hotplug, aux, i2c));
  DisplayHookup* self = hookup.get();
  machine.registerSection("ports", [self](const nlohmann::json& s, const ScenarioContext& context) {
    self->configure(s, context);
  });
  machine.registerSection("hotplug", [&hotplug](const nlohmann::json& s, const ScenarioContext&) {
    hotplug.configure(s);
  });
  // A weak pointer, because a shared copy held by the listener would keep the flag from ever
  // expiring.
  std::weak_ptr<bool> alive = self->alive_;
  machine.clock().addListener([alive, self](uint64_t now) {
    if (!alive.expired()) self->sync(now);
  });
  return hookup;
}

DisplayHookup::DisplayHookup(Machine& machine, HotPlugModel& hotplug, AuxChannelModel& aux, I2cControllerModel& i2c)
    : machine_(machine), hotplug_(hotplug), aux_(aux), i2c_(i2c) {}

// Members are destroyed after this body, so the displays still exist while they are detached.
// Unwired records are skipped: their engine or pins may be serving another display of the same
// connector.
DisplayHookup::~DisplayHookup() {
  alive_.reset();
  for (Hooked& h : hooked_) {
    if (!h.wired) continue;
    if (h.auxEngine) aux_.attach(*h.auxEngine, nullptr);
    if (h.ddcPin) i2c_.attach(*h.ddcPin, nullptr);
  }
}

// The result points into hooked_, so it does not survive another hook() that grows the vector.
const DisplayHookup::Hooked* DisplayHookup::find(int port, Connector connector) const {
  const Hooked* first = nullptr;
  for (const Hooked& h : hooked_) {
    if (h.port != port || h.connector != connector) continue;
    if (h.wired) return &h;
    if (first == nullptr) first = &h;
  }
  return first;
}

bool DisplayHookup::answering(const Display* display) const {
  for (const Hooked& h : hooked_)
    if (h.display.get() == display) return h.wired;
  return false;
}

void DisplayHookup::configure(const nlohmann::json& section, const ScenarioContext& context) {
  // Must come first: the wiring and attachments read below come from this parse.
  hotplug_.ports().configure(section);
  const Ports& ports = hotplug_.ports();
  for (const auto& [key, wiring] : ports.wiring())
    for (size_t i = 0; i < wiring.displays.size(); ++i)
      hook(key.first, key.second, i, *ports.attachment(key.first, key.second), wiring.displays[i], wiring, context);
  // Two connectors on one AUX engine or one pin pair would answer each
  // other's transfers: a wiring mistake in the scenario. The displays of one
  // connector take turns on its wires.
  auto sameConnector = [](const Hooked* a, const Hooked& b) { return a->port == b.port && a->connector == b.connector; };
  // The first display to claim an engine or pin pair is recorded; a later emplace fails and is
  // compared with that claimant. With "aux_channel" 0x10 on port 0 and port 1 left at its default
  // 0x10, whichever comes second throws.
  std::map<unsigned, const Hooked*> engines, pins;
  for (const Hooked& h : hooked_) {
    if (h.auxEngine && !engines.emplace(*h.auxEngine, &h).second && !sameConnector(engines[*h.auxEngine], h))
      throw PortsConfigError(where(h.port, h.connector) + ": AUX channel already wired to port " +
                             std::to_string(engines[*h.auxEngine]->port) + " (set \"aux_channel\")");
    if (h.ddcPin && !pins.emplace(*h.ddcPin, &h).second && !sameConnector(pins[*h.ddcPin], h))
      throw PortsConfigError(where(h.port, h.connector) + ": DDC pin pair already wired to port " +
                             std::to_string(pins[*h.ddcPin]->port) + " (set \"ddc_pin\")");
  }
  // Forgets the last look so that sync() cannot return early and leave the new displays unwired
  // when the clock has not moved.
  synced_us_.reset();
  sync(machine_.clock().now());
}

void DisplayHookup::hook(int port, Connector connector, size_t index, const PortAttachment& attachment,
                         const nlohmann::json& display, const PortWiring& wiring, const ScenarioContext& context) {
  // The prefix of each error below; the display index appears just for connectors that list
  // several.
  const std::string what = where(port, connector) + (wiring.displays.size() > 1 ? " display " + std::to_string(index) : "");
  nlohmann::json description;
  Hooked h;
  h.port = port;
  h.connector = connector;
  h.index = index;
  EdidSources sources{context.directory, realEdidDir()};
  if (display.is_string()) {
    const std::filesystem::path file = context.resolve(display.get<std::string>());
    try {
      description = scenarioJsonFile(file, "display file");
    } catch (const ScenarioError& e) {
      throw PortsConfigError(what + ": " + e.what());
    }
    // EDID files named in a description file resolve beside that file, while an inline description
    // keeps the scenario's directory.
    sources.base_dir = file.parent_path();
    h.source = display.get<std::string>();
  } else {
    description = display;
    h.source = "inline";
  }
  try {
    h.display = Display::fromJson(description, sources);
  } catch (const RealEdidDirMissing& e) {
    // Rethrown as its own type, ahead of the general handler, so callers can tell a missing EDID
    // directory from a bad description.
    throw RealEdidDirMissing(what + ": " + e.what());
  } catch (const std::exception& e) {
    throw PortsConfigError(what + ": " + e.what());
  }
  const Display::Kind kind = h.display->kind();
  const Display::Kind attached = sinkKind(attachment.kind);
  // A DVI display listed second on an HDMI attachment fits; listed first it does not. An eDP panel
  // fits nothing but an eDP attachment, at any index.
  const bool fits = kind == attached || (index > 0 && !internalPanel(kind) && !internalPanel(attached));
  if (!fits)
    throw PortsConfigError(what + ": the display is " + Display::kindName(kind) + ", the attachment says " +
                           displayKindName(attachment.kind));
  if (usesAux(kind)) {
    const std::optional<uint8_t> code = wiring.auxChannel ? wiring.auxChannel : defaultAuxChannel(port);
    if (!code) throw PortsConfigError(what + ": the port has no AUX channel by default (set \"aux_channel\")");
    h.auxChannel = *code;
    h.auxEngine = AuxChannelModel::channelForCode(*code);
    if (!h.auxEngine) throw PortsConfigError(what + ": no AUX channel engine has code " + std::to_string(*code));
  }
  if (usesDdc(kind)) {
    h.ddcPin = wiring.ddcPin ? *wiring.ddcPin : defaultDdcPin(port);
    if (*h.ddcPin == 0) throw PortsConfigError(what + ": pin pair 0 selects no bus");
  }
  // Added after the checks have passed, so a throw leaves no partial record. The listener should
  // not keep the reference, since the next push_back may move the record; the Display itself stays
  // put.
  hooked_.push_back(std::move(h));
  if (on_hook_) on_hook_(hooked_.back());
}

void DisplayHookup::setPanelPower(unsigned sequencer, bool powered) {
  // Panels of one connector (in its list) share its sequencer.
  unsigned n = 0;
  const Hooked* previous = nullptr;
  for (Hooked& h : hooked_) {
    if (h.display->kind() != Display::Kind::Edp) continue;
    // Counts connectors, not panels, and so relies on a connector's displays being adjacent in
    // hooked_. Two panels listed on one port and a third on the next port get sequencers 0, 0 and
    // 1.
    if (previous != nullptr && (previous->port != h.port || previous->connector != h.connector)) ++n;
    previous = &h;
    if (n == sequencer) h.display->dpSink()->setPanelPowered(powered);
  }
}

// Must count exactly as setPanelPower() does, or the port reported would not be the one whose
// panels are switched.
std::optional<int> DisplayHookup::panelPort(unsigned sequencer) const {
  unsigned n = 0;
  const Hooked* previous = nullptr;
  for (const Hooked& h : hooked_) {
    if (h.display->kind() != Display::Kind::Edp) continue;
    if (previous != nullptr && (previous->port != h.port || previous->connector != h.connector)) ++n;
    previous = &h;
    if (n == sequencer) return h.port;
  }
  return std::nullopt;
}

void DisplayHookup::sync(uint64_t now_us) {
  const Ports& ports = hotplug_.ports();
  // Skips the pass when no timeline event lies since the last one. A clock that went backwards
  // gets a full pass.
  if (synced_us_ && *synced_us_ <= now_us && !ports.anyEventBetween(*synced_us_, now_us)) return;
  synced_us_ = now_us;
  // Displays unplugged first, so that a connector's wires are free for the
  // display plugged in its place.
  for (const bool plugging : {false, true}) {
    for (Hooked& h : hooked_) {
      const bool present = ports.presentDisplay(h.port, h.connector, now_us) == h.index;
      // Acts on changes in this pass's direction. Were display 1 swapped for display 0 in a single
      // pass, 0 would be attached first and the detaching of 1 would then clear the shared engine.
      if (present == h.wired || present != plugging) continue;
      h.wired = present;
      if (h.auxEngine) aux_.attach(*h.auxEngine, present ? h.display->dpSink() : nullptr);
      if (h.ddcPin) i2c_.attach(*h.ddcPin, present ? &h.display->ddc() : nullptr);
    }
  }
}

}  // namespace sim
