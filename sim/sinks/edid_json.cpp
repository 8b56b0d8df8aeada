/*
 * Reads a display's identification, EDID or standalone DisplayID, from scenario JSON and yields
 * its bytes. identificationFromJson ties the rest together: it loads a file located by
 * EdidSources::resolve, decodes hex, or fills a builder and builds it. Descriptions are applied
 * key by key, and an absent key that is not required falls back to a default. videoTimingFromJson
 * serves the base block, CTA and DisplayID descriptions alike. A `what` path, extended at each
 * level, travels down the calls so that an error can name its field, and builder errors are
 * rethrown as DisplayConfigError.
 */
#include "sim/sinks/edid_json.h"

#include <cstdio>
#include <map>
#include <tuple>

namespace sim {

using nlohmann::json;

// The first existing candidate wins, so a file beside the description hides one of the same name
// in `edid_dir`. An absolute path is returned without checking that it exists, and an empty
// directory setting is skipped.
std::filesystem::path EdidSources::resolve(const std::string& file) const {
  const std::filesystem::path p(file);
  if (p.is_absolute()) return p;
  if (!base_dir.empty() && std::filesystem::exists(base_dir / p)) return base_dir / p;
  if (!edid_dir.empty() && std::filesystem::exists(edid_dir / p)) return edid_dir / p;
  if (base_dir.empty() && std::filesystem::exists(p)) return p;  // no description directory: the working one
  // An empty `edid_dir` is no directory either, so it also ends here. The distinct exception type
  // lets a caller tell "the real EDIDs are not installed" from a wrong file name.
  if (!std::filesystem::is_directory(edid_dir))
    throw RealEdidDirMissing(file + " is not beside the description, and the real-EDID directory " +
                             (edid_dir.empty() ? std::string("(none)") : edid_dir.string()) +
                             " does not exist (build option GOP_EDID_DIR, or the environment variable GOP_EDID_DIR)");
  // Nothing was found although `edid_dir` exists: the path returned here names no existing file,
  // and reporting that is left to the load.
  return base_dir.empty() ? p : base_dir / p;
}

namespace {

// True stands for positive polarity, matching the h_positive and v_positive fields it fills.
bool polarity(const json& v, const std::string& what) {
  const std::string s = scenarioText(v, what);
  if (s == "+") return true;
  if (s == "-") return false;
  throw DisplayConfigError(what + ": expected \"+\" or \"-\"");
}

// One `max` bounds both elements. The values come back as uint64_t, so callers cast them down to
// their own field types.
std::pair<uint64_t, uint64_t> pair(const json& v, const std::string& what, uint64_t max) {
  if (!v.is_array() || v.size() != 2) throw DisplayConfigError(what + ": expected [a, b]");
  return {scenarioUint(v[0], what, max), scenarioUint(v[1], what, max)};
}

void applyEdid(EdidBuilder& b, const json& j, const std::string& what);

}  // namespace

// A string names a standard timing and is returned as it stands; an object is assembled field by
// field, optionally on top of a preset.
VideoTiming videoTimingFromJson(const json& j, const std::string& what) {
  if (j.is_string()) {
    auto t = standardTiming(j.get<std::string>());
    if (!t) throw DisplayConfigError(what + ": unknown timing \"" + j.get<std::string>() + "\"");
    return *t;
  }
  // "preferred", "aspect" and "native" are accepted but not read here: displayIdFromJson and
  // ctaExtensionFromJson take them from the same object, and without them in this list the key
  // check would reject such timings.
  scenarioCheckKeys(j, what,
            {"preset", "pixel_khz", "h_active", "h_front", "h_sync", "h_back", "v_active", "v_front", "v_sync",
             "v_back", "hsync", "vsync", "interlaced", "size_mm", "preferred", "aspect", "native"});
  VideoTiming t;
  // The preset must be read before the other fields, since it replaces the whole of `t`. For
  // example, a preset plus "h_front": 100 keeps everything from the preset except the front porch.
  // The preset may itself be an object, with its own preset inside.
  if (j.contains("preset")) t = videoTimingFromJson(j["preset"], what + ".preset");
  // Writes the field only when its key is present, so a value from the preset survives. The 0xFFFF
  // limit keeps the cast to 16 bits from losing anything.
  auto u16 = [&](const char* key, uint16_t& field) {
    if (j.contains(key)) field = uint16_t(scenarioUint(j[key], what + "." + key, 0xFFFF));
  };
  if (j.contains("pixel_khz")) t.pixel_khz = uint32_t(scenarioUint(j["pixel_khz"], what + ".pixel_khz", 0xFFFFFFFF));
  u16("h_active", t.h_active);
  u16("h_front", t.h_front);
  u16("h_sync", t.h_sync);
  u16("h_back", t.h_back);
  u16("v_active", t.v_active);
  u16("v_front", t.v_front);
  u16("v_sync", t.v_sync);
  u16("v_back", t.v_back);
  if (j.contains("hsync")) t.h_positive = polarity(j["hsync"], what + ".hsync");
  if (j.contains("vsync")) t.v_positive = polarity(j["vsync"], what + ".vsync");
  if (j.contains("interlaced")) t.interlaced = scenarioBool(j["interlaced"], what + ".interlaced");
  if (j.contains("size_mm")) {
    auto [w, h] = pair(j["size_mm"], what + ".size_mm", 0xFFFF);
    t.width_mm = uint16_t(w);
    t.height_mm = uint16_t(h);
  }
  // Checked after the merge, so a preset can supply these three. As a preset goes through this
  // same function, a nested preset object has to be complete by itself. Porches, sync widths and
  // sizes are not required.
  if (t.pixel_khz == 0 || t.h_active == 0 || t.v_active == 0) {
    throw DisplayConfigError(what + ": a timing needs pixel_khz, h_active and v_active (or a preset)");
  }
  return t;
}

// Returns the finished extension block, not the builder, so encoding errors surface here and carry
// this extension's path.
std::vector<uint8_t> ctaExtensionFromJson(const json& j, const std::string& what) {
  scenarioCheckKeys(j, what,
            {"underscan", "basic_audio", "ycbcr444", "ycbcr422", "vics", "native_vics", "audio", "speakers", "hdmi",
             "hdmi_forum", "eeodb", "hdr", "video_capability", "detailed"});
  CtaExtensionBuilder c;
  auto flag = [&](const char* key, bool dflt) {
    return j.contains(key) ? scenarioBool(j[key], what + "." + key) : dflt;
  };
  // Listing "audio" turns basic audio on unless "basic_audio" says otherwise; the presence of the
  // key decides, even with an empty array. Both YCbCr flags default to on, so an RGB-only sink has
  // to switch them off.
  c.setFlags(flag("underscan", false), flag("basic_audio", j.contains("audio")), flag("ycbcr444", true),
             flag("ycbcr422", true));
  try {
    // Native VICs are handed to the builder before the plain ones, wherever the two keys stand in
    // the JSON. Within each array the order is kept.
    if (j.contains("native_vics")) {
      for (const auto& v : scenarioArray(j["native_vics"], what + ".native_vics")) {
        c.addVic(uint8_t(scenarioUint(v, what + ".native_vics", 255)), true);
      }
    }
    if (j.contains("vics")) {
      for (const auto& v : scenarioArray(j["vics"], what + ".vics"))
        c.addVic(uint8_t(scenarioUint(v, what + ".vics", 255)));
    }
    if (j.contains("audio")) {
      for (const auto& a : scenarioArray(j["audio"], what + ".audio")) {
        const std::string w = what + ".audio";
        scenarioCheckKeys(a, w, {"format", "channels", "rates", "sizes"});
        // A fresh descriptor for each entry: omitted keys take the ShortAudio defaults, not the
        // values of the previous entry.
        CtaExtensionBuilder::ShortAudio sad;
        if (a.contains("format")) sad.format = uint8_t(scenarioUint(a["format"], w + ".format", 15));
        if (a.contains("channels")) sad.channels = uint8_t(scenarioUint(a["channels"], w + ".channels", 8));
        if (a.contains("rates")) sad.rates = uint8_t(scenarioUint(a["rates"], w + ".rates", 0x7F));
        if (a.contains("sizes")) sad.lpcm_sizes = uint8_t(scenarioUint(a["sizes"], w + ".sizes", 0xFF));
        c.addAudio(sad);
      }
    }
    if (j.contains("speakers")) c.setSpeakers(uint8_t(scenarioUint(j["speakers"], what + ".speakers", 0xFF)));
    if (j.contains("hdmi")) {
      const std::string w = what + ".hdmi";
      const json& h = scenarioObject(j["hdmi"], w);
      scenarioCheckKeys(h, w, {"physical_address", "max_tmds_mhz", "flags"});
      CtaExtensionBuilder::HdmiVsdb v;
      if (h.contains("physical_address")) {
        const std::string pa = scenarioText(h["physical_address"], w + ".physical_address");
        unsigned a, b, cc, d;
        if (std::sscanf(pa.c_str(), "%x.%x.%x.%x", &a, &b, &cc, &d) != 4 || a > 15 || b > 15 || cc > 15 || d > 15) {
          throw DisplayConfigError(w + ".physical_address: expected A.B.C.D");
        }
        v.physical_address = uint16_t(a << 12 | b << 8 | cc << 4 | d);
      }
      if (h.contains("max_tmds_mhz"))
        v.max_tmds_mhz = uint16_t(scenarioUint(h["max_tmds_mhz"], w + ".max_tmds_mhz", 1275));
      if (h.contains("flags")) v.flags = uint8_t(scenarioUint(h["flags"], w + ".flags", 0xFF));
      c.setHdmi(v);
    }
    if (j.contains("eeodb")) {
      // true: the EDID's own extension count; a number: that count.
      const json& e = j["eeodb"];
      // `false` acts like an absent key. `true` passes 0, which EdidBuilder::build later replaces
      // with the number of extensions when this block is the first one; a literal 0 therefore
      // means the same as `true`.
      if (e.is_boolean()) {
        if (e.get<bool>()) c.setEeodb();
      } else {
        c.setEeodb(uint8_t(scenarioUint(e, what + ".eeodb", 255)));
      }
    }
    if (j.contains("hdmi_forum")) {
      const std::string w = what + ".hdmi_forum";
      const json& h = scenarioObject(j["hdmi_forum"], w);
      scenarioCheckKeys(h, w, {"max_tmds_mhz", "scdc", "rr", "lte_340_scramble", "max_frl_rate"});
      CtaExtensionBuilder::HdmiForumVsdb v;
      if (h.contains("max_tmds_mhz"))
        v.max_tmds_mhz = uint16_t(scenarioUint(h["max_tmds_mhz"], w + ".max_tmds_mhz", 1275));
      if (h.contains("scdc")) v.scdc_present = scenarioBool(h["scdc"], w + ".scdc");
      if (h.contains("rr")) v.rr_capable = scenarioBool(h["rr"], w + ".rr");
      if (h.contains("max_frl_rate"))
        v.max_frl_rate = uint8_t(scenarioUint(h["max_frl_rate"], w + ".max_frl_rate", 6));
      if (h.contains("lte_340_scramble"))
        v.lte_340_scramble = scenarioBool(h["lte_340_scramble"], w + ".lte_340_scramble");
      c.setHdmiForum(v);
    }
    if (j.contains("video_capability"))
      c.setVideoCapability(uint8_t(scenarioUint(j["video_capability"], what + ".video_capability", 255)));
    if (j.contains("hdr")) {
      const std::string w = what + ".hdr";
      const json& h = scenarioObject(j["hdr"], w);
      scenarioCheckKeys(h, w, {"eotfs", "max_cv", "avg_cv", "min_cv"});
      CtaExtensionBuilder::HdrStaticMetadata v;
      if (h.contains("eotfs")) v.eotfs = uint8_t(scenarioUint(h["eotfs"], w + ".eotfs", 255));
      if (h.contains("max_cv")) v.max_cv = uint8_t(scenarioUint(h["max_cv"], w + ".max_cv", 255));
      if (h.contains("avg_cv")) v.avg_cv = uint8_t(scenarioUint(h["avg_cv"], w + ".avg_cv", 255));
      if (h.contains("min_cv")) v.min_cv = uint8_t(scenarioUint(h["min_cv"], w + ".min_cv", 255));
      c.setHdrStaticMetadata(v);
    }
    if (j.contains("detailed")) {
      for (const auto& t : scenarioArray(j["detailed"], what + ".detailed")) {
        // "native" belongs to the CTA block and not to the timing, so it is read here beside the
        // timing. A timing given as a preset name has no room for it and counts as not native.
        const bool native =
            t.is_object() && t.contains("native") && scenarioBool(t["native"], what + ".detailed.native");
        c.addDetailedTiming(videoTimingFromJson(t, what + ".detailed"), native);
      }
    }
    return c.build();
  } catch (const EdidBuildError& e) {
    // Only builder errors need the path added; a DisplayConfigError from a nested reader already
    // names its field and passes through.
    throw DisplayConfigError(what + ": " + e.what());
  }
}

// Returns the builder unbuilt because the same description has two encodings: applyEdid asks for
// an EDID extension, identificationFromJson for the standalone structure. Blocks are added in a
// fixed order: timings, tiled topology, then raw blocks.
DisplayIdBuilder displayIdFromJson(const json& j, const std::string& what) {
  scenarioCheckKeys(j, what, {"version", "product_type", "timings", "tiled", "blocks"});
  DisplayIdBuilder d;
  try {
    if (j.contains("version")) d.setVersion(uint8_t(scenarioUint(j["version"], what + ".version", 0xFF)));
    if (j.contains("product_type"))
      d.setProductType(uint8_t(scenarioUint(j["product_type"], what + ".product_type", 0xFF)));
    if (j.contains("timings")) {
      // The timings are collected first so that the whole array goes into a single addTimingBlock
      // call.
      std::vector<DisplayIdBuilder::DetailedTiming> timings;
      for (const auto& t : scenarioArray(j["timings"], what + ".timings")) {
        DisplayIdBuilder::DetailedTiming dt;
        dt.timing = videoTimingFromJson(t, what + ".timings");
        // The object test matters because a timing may also be a plain preset name, which then
        // keeps the default preference and aspect.
        if (t.is_object() && t.contains("preferred"))
          dt.preferred = scenarioBool(t["preferred"], what + ".timings.preferred");
        if (t.is_object() && t.contains("aspect"))
          dt.aspect = uint8_t(scenarioUint(t["aspect"], what + ".timings.aspect", 15));
        timings.push_back(dt);
      }
      d.addTimingBlock(timings);
    }
    if (j.contains("tiled")) {
      const std::string w = what + ".tiled";
      const json& t = scenarioObject(j["tiled"], w);
      scenarioCheckKeys(t, w,
                {"single_enclosure", "behaviour", "tiles", "location", "tile_size", "pixel_multiplier", "bezel",
                 "vendor", "product", "serial"});
      DisplayIdBuilder::TiledTopology tt;
      if (t.contains("single_enclosure"))
        tt.single_enclosure = scenarioBool(t["single_enclosure"], w + ".single_enclosure");
      if (t.contains("behaviour")) tt.behaviour = uint8_t(scenarioUint(t["behaviour"], w + ".behaviour", 7));
      // std::tie assigns the two 64-bit results straight to the narrower fields, horizontal count
      // first.
      if (t.contains("tiles")) std::tie(tt.h_tiles, tt.v_tiles) = pair(t["tiles"], w + ".tiles", 64);
      if (t.contains("location")) std::tie(tt.h_location, tt.v_location) = pair(t["location"], w + ".location", 63);
      if (t.contains("tile_size")) {
        auto [tw, th] = pair(t["tile_size"], w + ".tile_size", 0x10000);
        tt.tile_width = uint16_t(tw);
        tt.tile_height = uint16_t(th);
      }
      if (t.contains("pixel_multiplier")) tt.pixel_multiplier = uint8_t(scenarioUint(t["pixel_multiplier"], w, 255));
      if (t.contains("bezel")) {
        const json& b = scenarioArray(t["bezel"], w + ".bezel");
        // The order is top, bottom, right, left, not the clockwise order CSS uses. The size test
        // comes first because the elements are then read by index.
        if (b.size() != 4) throw DisplayConfigError(w + ".bezel: expected [top, bottom, right, left]");
        tt.bezel_top = uint8_t(scenarioUint(b[0], w + ".bezel", 255));
        tt.bezel_bottom = uint8_t(scenarioUint(b[1], w + ".bezel", 255));
        tt.bezel_right = uint8_t(scenarioUint(b[2], w + ".bezel", 255));
        tt.bezel_left = uint8_t(scenarioUint(b[3], w + ".bezel", 255));
      }
      if (t.contains("vendor")) {
        const std::string v = scenarioText(t["vendor"], w + ".vendor");
        // Must precede the copy: std::copy writes as many characters as the string holds and does
        // not look at the size of `vendor`.
        if (v.size() != 3) throw DisplayConfigError(w + ".vendor: expected three characters");
        std::copy(v.begin(), v.end(), tt.vendor.begin());
      }
      if (t.contains("product")) tt.product = uint16_t(scenarioUint(t["product"], w + ".product", 0xFFFF));
      if (t.contains("serial")) tt.serial = uint32_t(scenarioUint(t["serial"], w + ".serial", 0xFFFFFFFF));
      d.addTiledTopology(tt);
    }
    if (j.contains("blocks")) {
      for (const auto& b : scenarioArray(j["blocks"], what + ".blocks")) {
        const std::string w = what + ".blocks";
        scenarioCheckKeys(b, w, {"tag", "revision", "payload"});
        // "tag" is mandatory: at() throws a json exception when it is missing, which the second
        // handler below turns into a DisplayConfigError. A missing revision means 0 and a missing
        // payload an empty one.
        d.addBlock(uint8_t(scenarioUint(b.at("tag"), w + ".tag", 255)),
                   b.contains("revision") ? uint8_t(scenarioUint(b["revision"], w + ".revision", 255)) : 0,
                   b.contains("payload") ? scenarioHexBytes(b["payload"], w + ".payload") : std::vector<uint8_t>{});
      }
    }
  } catch (const EdidBuildError& e) {
    throw DisplayConfigError(what + ": " + e.what());
  } catch (const json::exception& e) {
    throw DisplayConfigError(what + ": " + e.what());
  }
  // Errors raised later, when the caller builds the result, fall outside the handlers above; both
  // callers in this file have their own.
  return d;
}

namespace {

// Applies the description to a builder that already holds usable defaults, so an empty object
// changes nothing. It lets builder and JSON exceptions escape; edidBuilderFromJson converts them.
void applyEdid(EdidBuilder& b, const json& j, const std::string& what) {
  scenarioCheckKeys(j, what,
            {"manufacturer", "product", "serial", "week", "year", "version", "analog", "bpc", "interface", "size_cm",
             "gamma", "features", "established", "standard", "detailed", "name", "serial_text", "range",
             "extensions"});
  static const std::map<std::string, EdidBuilder::Interface> kInterfaces = {
      {"undefined", EdidBuilder::Interface::Undefined}, {"dvi", EdidBuilder::Interface::Dvi},
      {"hdmi-a", EdidBuilder::Interface::HdmiA},        {"hdmi-b", EdidBuilder::Interface::HdmiB},
      {"mddi", EdidBuilder::Interface::Mddi},           {"dp", EdidBuilder::Interface::DisplayPort}};
  if (j.contains("manufacturer")) b.setManufacturer(scenarioText(j["manufacturer"], what + ".manufacturer"));
  if (j.contains("product")) b.setProduct(uint16_t(scenarioUint(j["product"], what + ".product", 0xFFFF)));
  if (j.contains("serial")) b.setSerial(uint32_t(scenarioUint(j["serial"], what + ".serial", 0xFFFFFFFF)));
  // setDate takes both values at once, so a lone key is completed with week 1 or year 2023, the
  // builder's own defaults. The year is stored as one byte counted from 1990 (2023 is 33), which
  // makes 2245 = 1990 + 255 the last one that fits.
  if (j.contains("week") || j.contains("year")) {
    b.setDate(j.contains("week") ? uint8_t(scenarioUint(j["week"], what + ".week", 255)) : 1,
              j.contains("year") ? uint16_t(scenarioUint(j["year"], what + ".year", 2245)) : 2023);
  }
  if (j.contains("version")) {
    const std::string v = scenarioText(j["version"], what + ".version");
    unsigned major, minor;
    // Both numbers are required, so "1" alone is refused. The 255 limit keeps the casts to one
    // byte exact.
    if (std::sscanf(v.c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255) {
      throw DisplayConfigError(what + ".version: expected \"1.4\"");
    }
    b.setVersion(uint8_t(major), uint8_t(minor));
  }
  // A true "analog" wins: "bpc" and "interface" may still be present but are neither used nor
  // checked. With `false` the digital branch is considered as usual.
  if (j.contains("analog") && scenarioBool(j["analog"], what + ".analog")) {
    b.setAnalog();
  } else if (j.contains("bpc") || j.contains("interface")) {
    // Giving just one of the two keys completes the other with 8 bits per colour or DisplayPort,
    // as in the builder's default input byte.
    EdidBuilder::Interface iface = EdidBuilder::Interface::DisplayPort;
    if (j.contains("interface")) {
      auto it = kInterfaces.find(scenarioText(j["interface"], what + ".interface"));
      if (it == kInterfaces.end()) throw DisplayConfigError(what + ".interface: unknown interface");
      iface = it->second;
    }
    b.setDigital(j.contains("bpc") ? unsigned(scenarioUint(j["bpc"], what + ".bpc", 16)) : 8, iface);
  }
  if (j.contains("size_cm")) {
    auto [w, h] = pair(j["size_cm"], what + ".size_cm", 255);
    b.setScreenSizeCm(uint8_t(w), uint8_t(h));
  }
  if (j.contains("gamma")) {
    // Unlike the integer fields, gamma has to be a JSON number; a numeric string such as "2.2" is
    // refused.
    if (!j["gamma"].is_number()) throw DisplayConfigError(what + ".gamma: expected a number");
    b.setGamma(j["gamma"].get<double>());
  }
  if (j.contains("features")) b.setFeatures(uint8_t(scenarioUint(j["features"], what + ".features", 0xFF)));
  if (j.contains("established")) {
    for (const auto& e : scenarioArray(j["established"], what + ".established")) {
      auto t = establishedTimingByName(scenarioText(e, what + ".established"));
      // dump() shows the offending entry in its JSON form, quotes included.
      if (!t) throw DisplayConfigError(what + ".established: unknown timing " + e.dump());
      b.addEstablished(*t);
    }
  }
  if (j.contains("standard")) {
    static const std::map<std::string, StandardTimingEntry::Aspect> kAspects = {
        {"16:10", StandardTimingEntry::k16x10},
        {"4:3", StandardTimingEntry::k4x3},
        {"5:4", StandardTimingEntry::k5x4},
        {"16:9", StandardTimingEntry::k16x9}};
    for (const auto& s : scenarioArray(j["standard"], what + ".standard")) {
      const std::string w = what + ".standard";
      scenarioCheckKeys(s, w, {"width", "aspect", "refresh"});
      StandardTimingEntry e;
      // Width is the one required key; {"width": 1920} alone means 1920 wide, 16:9 at 60 Hz. This
      // read checks only that the number fits 16 bits, while StandardTimingEntry documents a
      // narrower range and a multiple of 8.
      e.width = uint16_t(scenarioUint(s.at("width"), w + ".width", 0xFFFF));
      if (s.contains("aspect")) {
        auto it = kAspects.find(scenarioText(s["aspect"], w + ".aspect"));
        if (it == kAspects.end()) throw DisplayConfigError(w + ".aspect: one of 16:10, 4:3, 5:4, 16:9");
        e.aspect = it->second;
      }
      if (s.contains("refresh")) e.refresh = uint8_t(scenarioUint(s["refresh"], w + ".refresh", 255));
      b.addStandardTiming(e);
    }
  }
  if (j.contains("detailed")) {
    // Array order matters: the default feature byte declares the first detailed timing the
    // preferred one.
    for (const auto& t : scenarioArray(j["detailed"], what + ".detailed")) {
      b.addDetailedTiming(videoTimingFromJson(t, what + ".detailed"));
    }
  }
  // Name, serial text and range limits share the base block's four descriptor slots with the
  // detailed timings. Three timings and a name fill them, and adding a range then ends in an
  // EdidBuildError.
  if (j.contains("name")) b.setMonitorName(scenarioText(j["name"], what + ".name"));
  if (j.contains("serial_text")) b.setSerialText(scenarioText(j["serial_text"], what + ".serial_text"));
  if (j.contains("range")) {
    const std::string w = what + ".range";
    const json& r = scenarioObject(j["range"], w);
    scenarioCheckKeys(r, w, {"v_hz", "h_khz", "max_pixel_mhz"});
    // Starts from the RangeLimits defaults, so a description giving only "v_hz" keeps 30 to 160
    // kHz and 600 MHz. Each pair is [minimum, maximum]; their order is not compared here.
    RangeLimits limits;
    if (r.contains("v_hz")) {
      auto [lo, hi] = pair(r["v_hz"], w + ".v_hz", 255);
      limits.min_v_hz = uint8_t(lo);
      limits.max_v_hz = uint8_t(hi);
    }
    if (r.contains("h_khz")) {
      auto [lo, hi] = pair(r["h_khz"], w + ".h_khz", 255);
      limits.min_h_khz = uint8_t(lo);
      limits.max_h_khz = uint8_t(hi);
    }
    if (r.contains("max_pixel_mhz")) limits.max_pixel_mhz = uint16_t(scenarioUint(r["max_pixel_mhz"], w, 2550));
    b.setRangeLimits(limits);
  }
  if (j.contains("extensions")) {
    // Extensions are appended in array order, which is the order of the blocks after the base
    // block. The position matters for an extension override block, as it counts only in the first
    // extension.
    for (const auto& e : scenarioArray(j["extensions"], what + ".extensions")) {
      const std::string w = what + ".extensions";
      scenarioCheckKeys(e, w, {"cta", "displayid", "hex"});
      // Together with the key check above, this guarantees that exactly one known key is present,
      // so the final branch can read "hex" without testing for it.
      if (e.size() != 1) throw DisplayConfigError(w + ": each extension is one of cta, displayid, hex");
      if (e.contains("cta")) {
        b.addExtension(ctaExtensionFromJson(e["cta"], w + ".cta"));
      } else if (e.contains("displayid")) {
        b.addExtension(displayIdFromJson(e["displayid"], w + ".displayid").buildEdidExtension());
      } else {
        b.addExtension(scenarioHexBytes(e["hex"], w + ".hex"));
      }
    }
  }
}

}  // namespace

// Returns the builder and not the bytes, so a caller can still change it before build(). Errors
// thrown by that later build() are the caller's to handle.
EdidBuilder edidBuilderFromJson(const json& j, const std::string& what) {
  // Called for its check alone; the result is not needed.
  scenarioObject(j, what);
  EdidBuilder b;
  try {
    applyEdid(b, j, what);
  } catch (const EdidBuildError& e) {
    throw DisplayConfigError(what + ": " + e.what());
  } catch (const json::exception& e) {
    // Reached, for instance, when a standard timing lacks its "width", which applyEdid reads with
    // at().
    throw DisplayConfigError(what + ": " + e.what());
  }
  return b;
}

// `displayId` affects only "build"; bytes from a file or a hex string are returned as they are,
// without checking that they match the requested kind.
std::vector<uint8_t> identificationFromJson(const json& j, const EdidSources& sources, bool displayId,
                                            const std::string& what) {
  scenarioCheckKeys(j, what, {"file", "hex", "build"});
  if (j.size() != 1) throw DisplayConfigError(what + ": give exactly one of file, hex, build");
  if (j.contains("file")) {
    std::filesystem::path path;
    try {
      path = sources.resolve(scenarioText(j["file"], what + ".file"));
    } catch (const RealEdidDirMissing& e) {
      // Rethrown as the same type, with the field path in front, so callers can still distinguish
      // it from other configuration errors.
      throw RealEdidDirMissing(what + ".file: " + e.what());
    }
    EdidFile f = loadEdidFile(path);
    if (!f.error.empty()) throw DisplayConfigError(what + ".file: " + f.error);
    return f.bytes;
  }
  if (j.contains("hex")) return scenarioHexBytes(j["hex"], what + ".hex");
  try {
    // The build calls must stay inside this try: the two readers convert errors from filling the
    // builder, but not those raised while encoding.
    if (displayId) return displayIdFromJson(j["build"], what + ".build").buildStructure();
    return edidBuilderFromJson(j["build"], what + ".build").build();
  } catch (const EdidBuildError& e) {
    throw DisplayConfigError(what + ": " + e.what());
  }
}

}  // namespace sim
