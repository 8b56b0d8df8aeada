/*
 * Builds a display from its JSON description and puts the devices it needs on one DDC bus.
 * fromJson() creates the object for the given kind, then applies the optional sections one after
 * another, throwing at the first bad field it finds. For DisplayPort and eDP, configureDp() does
 * the same for the sink, going from capabilities to training behaviour to raw DPCD bytes, so that
 * the more specific setting is applied later. The display owns its devices, while the bus is
 * handed plain pointers to them.
 */
#include "sim/sinks/display.h"

#include <map>

namespace sim {

using nlohmann::json;

namespace {
constexpr uint8_t kScdcAddress = 0x54;
constexpr uint8_t kDualModeAddress = 0x40;

// The map is built on first use and lives until the program ends, which lets kindName() return a
// pointer into its keys.
const std::map<std::string, Display::Kind>& kinds() {
  static const std::map<std::string, Display::Kind> k = {{"edp", Display::Kind::Edp},
                                                         {"dp", Display::Kind::Dp},
                                                         {"hdmi", Display::Kind::Hdmi},
                                                         {"dvi", Display::Kind::Dvi},
                                                         {"dsi", Display::Kind::Dsi}};
  return k;
}
}  // namespace

std::optional<Display::Kind> Display::kindByName(const std::string& name) {
  auto it = kinds().find(name);
  // The lookup is exact and case-sensitive; an unknown name is left to the caller to report.
  if (it == kinds().end()) return std::nullopt;
  return it->second;
}

const char* Display::kindName(Kind kind) {
  for (const auto& [name, k] : kinds()) {
    if (k == kind) return name.c_str();
  }
  return "?";
}

Display::Display(Kind kind) : kind_(kind) {
  // Other kinds leave dp_ null, and fromJson() relies on that to reject a dp section for them. The
  // sink receives a pointer to ddc_, which is declared before dp_ and so outlives it.
  if (kind == Kind::Dp || kind == Kind::Edp) {
    dp_ = std::make_unique<DpSink>(&ddc_);
    DpCapabilities caps;
    if (kind == Kind::Edp) caps.edp_revision = 0x03;
    dp_->applyCapabilities(caps);
    dp_->setNeedsPanelPower(kind == Kind::Edp);
  }
}

void Display::setIdentification(std::vector<uint8_t> bytes, bool withSegmentPointer) {
  // Both addresses are released first, so that going from a memory with a segment pointer to one
  // without does not leave the old pointer on the bus.
  ddc_.detach(EddcEeprom::kEdidAddress);
  ddc_.detach(EddcEeprom::kSegmentAddress);
  // Has to be taken before the move below, after which bytes no longer tells whether there was any
  // data.
  const bool present = !bytes.empty();
  // Runs for empty data as well: hasIdentification() looks at the stored bytes, and the record of
  // served bytes starts afresh.
  eeprom_.setData(std::move(bytes));
  if (present) eeprom_.attachTo(ddc_, withSegmentPointer);
}

RegisterFileDevice& Display::enableScdc(const ScdcConfig& config) {
  // A second call replaces the device, so a reference returned by an earlier call is no longer
  // valid. The same holds for enableDualModeAdaptor().
  scdc_ = std::make_unique<RegisterFileDevice>();
  configureScdc(*scdc_, config);
  ddc_.attach(kScdcAddress, scdc_.get());
  return *scdc_;
}

RegisterFileDevice& Display::enableDualModeAdaptor(const DualModeAdaptorConfig& config) {
  dual_mode_ = std::make_unique<RegisterFileDevice>();
  configureDualModeAdaptor(*dual_mode_, config);
  ddc_.attach(kDualModeAddress, dual_mode_.get());
  return *dual_mode_;
}

AuxFault auxFaultFromJson(const json& j, const std::string& what) {
  static const std::map<std::string, AuxFault::Kind> kKinds = {
      {"no_reply", AuxFault::NoReply},   {"receive_error", AuxFault::ReceiveError},
      {"defer", AuxFault::NativeDefer},  {"i2c_defer", AuxFault::I2cDefer},
      {"nack", AuxFault::NativeNack},    {"i2c_nack", AuxFault::I2cNack},
      {"partial", AuxFault::Partial},    {"long", AuxFault::Long},
      {"empty", AuxFault::Empty}};
  static const std::map<std::string, AuxFault::Match> kMatch = {
      {"any", AuxFault::Any}, {"native", AuxFault::Native}, {"i2c", AuxFault::I2c}};
  // Rejects unknown keys up front, so that a misspelt option is reported instead of being silently
  // left at its default.
  scenarioCheckKeys(j, what, {"kind", "times", "bytes", "match", "address", "read"});
  AuxFault f;
  auto it = kKinds.find(scenarioText(j.contains("kind") ? j["kind"] : json(), what + ".kind"));
  if (it == kKinds.end()) throw DisplayConfigError(what + ".kind: unknown fault kind");
  f.kind = it->second;
  if (j.contains("times")) f.times = unsigned(scenarioUint(j["times"], what + ".times", 1000000));
  // scenarioUint is given an upper limit only, so an explicit zero has to be turned away here.
  if (f.times == 0) throw DisplayConfigError(what + ".times: at least 1");
  if (j.contains("bytes")) f.bytes = unsigned(scenarioUint(j["bytes"], what + ".bytes", 255));
  if (j.contains("match")) {
    auto m = kMatch.find(scenarioText(j["match"], what + ".match"));
    if (m == kMatch.end()) throw DisplayConfigError(what + ".match: any, native or i2c");
    f.match = m->second;
  }
  // AUX addresses are 20 bits wide, hence the limit 0xFFFFF.
  if (j.contains("address")) f.address = uint32_t(scenarioUint(j["address"], what + ".address", 0xFFFFF));
  if (j.contains("read")) f.read = scenarioBool(j["read"], what + ".read");
  return f;
}

// Needs dp_ to exist; fromJson() checks that before calling.
void Display::configureDp(const json& j) {
  const std::string what = "dp";
  scenarioCheckKeys(j, what,
            {"revision", "max_link_rate", "max_lanes", "enhanced_framing", "tps3", "tps4", "downspread", "branch",
             "training_interval", "mst", "sink_count", "extended", "lttpr", "edp_revision", "dpcd", "writable",
             "faults", "reply_delay_us", "busy_us", "training", "protocol_converter"});
  // A fresh set of capabilities replaces the one applied by the constructor, so the eDP default
  // must be given again. An edp_revision key further down can still override it.
  DpCapabilities c;
  if (kind_ == Kind::Edp) c.edp_revision = 0x03;
  // A missing key leaves the field at its default. The limit passed in keeps the value within the
  // field it ends up in: 31 fits the five-bit lane count and 127 the seven-bit training interval
  // that the training code masks out.
  auto u8 = [&](const json& o, const char* key, uint8_t& field, uint64_t max, const std::string& w) {
    if (o.contains(key)) field = uint8_t(scenarioUint(o[key], w + "." + key, max));
  };
  auto flag = [&](const char* key, bool& field) {
    if (j.contains(key)) field = scenarioBool(j[key], what + "." + key);
  };
  u8(j, "revision", c.revision, 255, what);
  u8(j, "max_link_rate", c.max_link_rate, 255, what);
  u8(j, "max_lanes", c.max_lanes, 31, what);
  u8(j, "training_interval", c.training_interval, 127, what);
  u8(j, "sink_count", c.sink_count, 63, what);
  flag("enhanced_framing", c.enhanced_framing);
  flag("tps3", c.tps3);
  flag("tps4", c.tps4);
  flag("downspread", c.downspread);
  flag("branch", c.branch);
  flag("mst", c.mst);
  if (j.contains("extended")) {
    const std::string w = what + ".extended";
    scenarioCheckKeys(j["extended"], w, {"revision", "max_link_rate"});
    // The presence of the section is what creates the optional block; keys left out of it keep the
    // defaults of the structure. The lttpr section works the same way.
    c.extended = DpCapabilities::Extended{};
    u8(j["extended"], "revision", c.extended->revision, 255, w);
    u8(j["extended"], "max_link_rate", c.extended->max_link_rate, 255, w);
  }
  if (j.contains("lttpr")) {
    const std::string w = what + ".lttpr";
    scenarioCheckKeys(j["lttpr"], w, {"revision", "max_link_rate", "count", "max_lanes"});
    c.lttpr = DpCapabilities::Lttpr{};
    u8(j["lttpr"], "revision", c.lttpr->revision, 255, w);
    u8(j["lttpr"], "max_link_rate", c.lttpr->max_link_rate, 255, w);
    u8(j["lttpr"], "count", c.lttpr->count, 8, w);
    u8(j["lttpr"], "max_lanes", c.lttpr->max_lanes, 255, w);
  }
  if (j.contains("edp_revision"))
    c.edp_revision = uint8_t(scenarioUint(j["edp_revision"], what + ".edp_revision", 255));
  dp_->applyCapabilities(c);
  // Comes after the capabilities because fast training reads DPCD 0x003 back and adds a bit to it.
  // It comes before the raw dpcd entries, so an entry for 0x003 replaces that result.
  if (j.contains("training")) dp_->training().configure(j["training"]);
  if (j.contains("dpcd")) {
    for (const auto& [key, value] : scenarioObject(j["dpcd"], what + ".dpcd").items()) {
      const std::string w = what + ".dpcd." + key;
      // JSON object keys are text, so the key is wrapped in a json value to go through the same
      // number check as other fields.
      const uint32_t address = uint32_t(scenarioUint(json(key), w, 0xFFFFF));
      // An array fills consecutive registers: [10, 132] under the key for 0x100 stores 10 at 0x100
      // and 132 at 0x101.
      if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i)
          dp_->setDpcd(uint32_t(address + i), uint8_t(scenarioUint(value[i], w, 255)));
      } else {
        dp_->setDpcd(address, uint8_t(scenarioUint(value, w, 255)));
      }
    }
  }
  if (j.contains("protocol_converter")) {
    const std::string w = what + ".protocol_converter";
    const json& pc = j["protocol_converter"];
    scenarioCheckKeys(pc, w, {"hdmi_link_comes_up"});
    ProtocolConverterConfig pcc;
    if (pc.contains("hdmi_link_comes_up"))
      pcc.hdmiLinkComesUp = scenarioBool(pc["hdmi_link_comes_up"], w + ".hdmi_link_comes_up");
    // Built on the sink after its registers are filled in. The member is declared after dp_, so it
    // is destroyed before the sink.
    converter_ = std::make_unique<ProtocolConverter>(*dp_, pcc);
  }
  if (j.contains("writable")) {
    for (const auto& r : scenarioArray(j["writable"], what + ".writable")) {
      if (!r.is_array() || r.size() != 2) throw DisplayConfigError(what + ".writable: expected [[begin, end], ...]");
      // The limit is one more than the last address, 0xFFFFF, which leaves room for an end that
      // lies just past the last register.
      dp_->addWritableRange(uint32_t(scenarioUint(r[0], what + ".writable", 0x100000)),
                            uint32_t(scenarioUint(r[1], what + ".writable", 0x100000)));
    }
  }
  if (j.contains("faults")) {
    for (const auto& f : scenarioArray(j["faults"], what + ".faults"))
      dp_->injectFault(auxFaultFromJson(f, what + ".faults"));
  }
  // The limits are 60 seconds for the busy time and 100 milliseconds for the reply delay, both
  // given in microseconds.
  if (j.contains("busy_us")) dp_->setBusyFor(scenarioUint(j["busy_us"], what + ".busy_us", 60000000));
  if (j.contains("reply_delay_us")) {
    dp_->setReplyDelay(uint32_t(scenarioUint(j["reply_delay_us"], what + ".reply_delay_us", 100000)));
  }
}

std::unique_ptr<Display> Display::fromJson(const json& j, const EdidSources& sources) {
  scenarioCheckKeys(j, "display",
            {"kind", "name", "edid", "displayid", "segment_pointer", "scdc", "dual_mode", "ddc_faults", "dp"});
  const std::string kindText = scenarioText(j.contains("kind") ? j["kind"] : json(), "display.kind");
  auto kind = kindByName(kindText);
  if (!kind) throw DisplayConfigError("display.kind: unknown kind \"" + kindText + "\"");
  // Held by a unique_ptr from the start, so an exception from a later section destroys the partly
  // configured display.
  auto d = std::make_unique<Display>(*kind);
  if (j.contains("name")) d->setName(scenarioText(j["name"], "display.name"));
  // true, false, or "refuses_extra_bytes" (a pointer that NACKs a second data byte).
  bool pointer = true;
  if (j.contains("segment_pointer")) {
    const json& p = j["segment_pointer"];
    if (p.is_string()) {
      if (p != "refuses_extra_bytes")
        throw DisplayConfigError("display.segment_pointer: true, false or \"refuses_extra_bytes\"");
      // The string form leaves the pointer attached and changes only how it answers extra bytes.
      // The mode is kept in the EEPROM and is not touched by setIdentification().
      d->eeprom().setExtraSegmentBytes(EddcEeprom::ExtraSegmentBytes::Refuse);
    } else {
      pointer = scenarioBool(p, "display.segment_pointer");
    }
  }
  // Only the presence of the keys counts, so a null edid next to a displayid is refused too.
  if (j.contains("edid") && j.contains("displayid")) {
    throw DisplayConfigError("display: give edid or displayid, not both");
  }
  // A null edid is the same as none: nothing is attached at 0x50.
  if (j.contains("edid") && !j["edid"].is_null()) {
    d->setIdentification(identificationFromJson(j["edid"], sources, false, "display.edid"), pointer);
  } else if (j.contains("displayid")) {
    d->setIdentification(identificationFromJson(j["displayid"], sources, true, "display.displayid"), pointer);
  }
  if (j.contains("scdc")) {
    const json& s = j["scdc"];
    // true takes the default registers, false adds no device, and an object starts from the
    // defaults and overrides single fields.
    if (s.is_boolean()) {
      if (s.get<bool>()) d->enableScdc();
    } else {
      scenarioCheckKeys(s, "display.scdc", {"sink_version", "status_follows_config", "status_flags", "tmds_config"});
      ScdcConfig c;
      if (s.contains("sink_version"))
        c.sink_version = uint8_t(scenarioUint(s["sink_version"], "display.scdc.sink_version", 255));
      if (s.contains("status_follows_config")) {
        c.status_follows_config = scenarioBool(s["status_follows_config"], "display.scdc.status_follows_config");
      }
      if (s.contains("status_flags"))
        c.status_flags = uint8_t(scenarioUint(s["status_flags"], "display.scdc.status_flags", 255));
      // The limit 3 admits just the scrambling and clock ratio bits.
      if (s.contains("tmds_config"))
        c.tmds_config = uint8_t(scenarioUint(s["tmds_config"], "display.scdc.tmds_config", 3));
      d->enableScdc(c);
    }
  }
  if (j.contains("dual_mode")) {
    const json& m = j["dual_mode"];
    scenarioCheckKeys(m, "display.dual_mode", {"type", "max_tmds_mhz"});
    DualModeAdaptorConfig c;
    if (m.contains("type")) c.type = unsigned(scenarioUint(m["type"], "display.dual_mode.type", 2));
    // The limit above stops values over 2; zero is caught here.
    if (c.type < 1) throw DisplayConfigError("display.dual_mode.type: 1 or 2");
    // 637 MHz gives 6370 / 25 = 254, still below the cap of 255 in configureDualModeAdaptor().
    if (m.contains("max_tmds_mhz"))
      c.max_tmds_mhz = unsigned(scenarioUint(m["max_tmds_mhz"], "display.dual_mode.max_tmds_mhz", 637));
    d->enableDualModeAdaptor(c);
  }
  if (j.contains("ddc_faults")) {
    for (const auto& f : scenarioArray(j["ddc_faults"], "display.ddc_faults")) {
      const std::string w = "display.ddc_faults";
      scenarioCheckKeys(f, w, {"address", "kind", "times", "after"});
      // I2C addresses here are seven bits wide, so 0x7F is the largest.
      const uint8_t address =
          uint8_t(scenarioUint(f.contains("address") ? f["address"] : json(), w + ".address", 0x7F));
      const std::string k = scenarioText(f.contains("kind") ? f["kind"] : json(), w + ".kind");
      if (k != "nack" && k != "stall") throw DisplayConfigError(w + ".kind: nack or stall");
      unsigned times = 1;
      if (f.contains("times")) {
        times = f["times"] == "forever" ? DdcBus::kForever : unsigned(scenarioUint(f["times"], w + ".times", 1000000));
      }
      const unsigned after = f.contains("after") ? unsigned(scenarioUint(f["after"], w + ".after", 1000000)) : 0;
      // The fault is registered with the bus by address; no check is made that a device has been
      // attached there.
      d->ddc().injectFault(address, k == "nack" ? DdcBus::Fault::Nack : DdcBus::Fault::Stall, times, after);
    }
  }
  if (j.contains("dp")) {
    if (!d->dp_) throw DisplayConfigError("display.dp: only dp and edp displays have a DPCD");
    d->configureDp(j["dp"]);
  }
  return d;
}

}  // namespace sim
