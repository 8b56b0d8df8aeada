/*
 * Builds a board's binary ROM table from a JSON description. ReadBoardFile loads and parses the
 * file; BuildBoardTable walks the tree, wrapping objects in Node so that values are range-checked
 * and errors carry their JSON path. Panel settings are scattered by the Add functions into
 * fixed-offset arrays shared through PanelBlocks, so the whole panel list must be read before
 * those blocks are queued. At the end the queued blocks are framed behind a 70-byte header and the
 * total size is filled in. Container settings and option bits travel beside the table in BoardRom.
 */
#include "sim/rom/board_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "sim/common/bounded_file.h"
#include "sim/machine/scenario_values.h"

namespace sim::rom {
namespace {

using nlohmann::json;

// A JSON object with its path, for error messages and unknown-key checks.
class Node {
 public:
  // Keeps a reference, not a copy: the JSON document must outlive the Node and the children made
  // from it. Because the constructor rejects non-objects, the lookups below can assume an object.
  Node(const json& j, std::string path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) fail("must be an object");
  }
  [[noreturn]] void fail(const std::string& what) const { throw BoardError(path_ + ": " + what); }
  // Called with the full key list, so a misspelled key is an error and not a silently used
  // default.
  void allow(std::initializer_list<const char*> keys) const {
    std::set<std::string> known(keys.begin(), keys.end());
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (!known.count(it.key())) throw BoardError(path_ + "." + it.key() + ": unknown key");
    }
  }
  bool has(const char* key) const { return j_.contains(key); }
  std::string at(const char* key) const { return path_ + "." + key; }
  const json& raw(const char* key) const { return j_.at(key); }

  // Unsigned integer (JSON number or "0x..." string) within [0, max].
  uint64_t num(const char* key, uint64_t fallback, uint64_t max) const {
    // The fallback is returned without a check against max; display_index in BuildBoardTable
    // relies on that.
    if (!has(key)) return fallback;
    return Number(j_.at(key), at(key), max);
  }
  // Like num, but the value must be one of `allowed` (named in the error).
  uint64_t oneOf(const char* key, uint64_t fallback, std::initializer_list<uint64_t> allowed, const char* text) const {
    // The range is left open so that a bad value is reported with the list's text. The fallback
    // goes through the same test, so it has to be in the list.
    const uint64_t v = num(key, fallback, UINT64_MAX);
    if (std::find(allowed.begin(), allowed.end(), v) == allowed.end())
      fail(std::string(key) + ": " + std::to_string(v) + " is not " + text);
    return v;
  }
  bool flag(const char* key, bool fallback = false) const {
    if (!has(key)) return fallback;
    if (!j_.at(key).is_boolean()) throw BoardError(at(key) + ": must be true or false");
    return j_.at(key).get<bool>();
  }
  std::optional<Node> child(const char* key) const {
    if (!has(key)) return std::nullopt;
    return Node(j_.at(key), at(key));
  }
  const json& array(const char* key) const {
    if (!j_.at(key).is_array()) throw BoardError(at(key) + ": must be an array");
    return j_.at(key);
  }

  static uint64_t Number(const json& v, const std::string& path, uint64_t max) {
    try {
      return scenarioUint(v, path, max);
    } catch (const ScenarioError& e) {
      throw BoardError(e.what());
    }
  }

 private:
  const json& j_;
  std::string path_;
};

// Stores the low 16 bits, low byte first: 0x1234 becomes 34 12. Callers limit the range, since
// higher bits are dropped here; at() throws when the offset lies outside the block.
void Put16(Bytes& b, size_t at, uint64_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// Demands exactly `size` entries, each 0..255. Lists of free length pass their own size, which
// leaves the array test and the byte range.
Bytes ByteList(const json& v, const std::string& path, size_t size) {
  if (!v.is_array() || v.size() != size) throw BoardError(path + ": must be an array of " + std::to_string(size) + " bytes");
  Bytes out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(uint8_t(Node::Number(v[i], path + "[" + std::to_string(i) + "]", 255)));
  return out;
}

struct Block {
  uint8_t id;
  Bytes data;
};

const std::map<std::string, uint16_t> kDeviceTypes = {
    {"dsi", 0x1400}, {"edp", 0x1806},     {"dp", 0x4846},     {"hdmi_dvi", 0x60D2},
    {"dp_hdmi_dvi", 0x60D6}, {"dp_alt", 0x68C6}, {"dvi", 0x68D2}, {"dp_dvi", 0x68D6}};

// Port number → the port code this tool writes for it.
const uint8_t kPortCodes[10] = {0, 1, 2, 3, 13, 15, 17, 19, 21, 23};

// Names from kDeviceTypes come first, then plain numbers or "0x" strings up to 0xFFFF; "dp" gives
// 0x4846. The prefix test makes a mistyped name fail as an unknown type instead of as a bad
// number.
uint16_t DeviceType(const Node& c) {
  const json& v = c.raw("type");
  if (v.is_string()) {
    auto it = kDeviceTypes.find(v.get<std::string>());
    if (it != kDeviceTypes.end()) return it->second;
    const std::string s = v.get<std::string>();
    if (s.rfind("0x", 0) != 0) throw BoardError(c.at("type") + ": unknown device type \"" + s + "\"");
  }
  return uint16_t(Node::Number(v, c.at("type"), 0xFFFF));
}

// Maps 1, 2, 4 to 0, 1, 2, with 4 assumed when the key is absent; 0 and 3 pass the range check but
// fail here. The code needs two bits, the top of byte 23 in ChildEntry.
uint8_t LaneCode(const Node& c, const char* key) {
  switch (c.num(key, 4, 4)) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: c.fail(std::string(key) + " must be 1, 2 or 4");
  }
}

// Fills one 39-byte child entry. Bytes with no matching key stay zero, and the limits match the
// bit widths, so fields sharing a byte cannot collide: option7 3 with hdmi_rate_code 2 gives 3 |
// 0x40 = 0x43.
Bytes ChildEntry(const Node& c) {
  c.allow({"type", "output_bit", "port", "port_code", "aux_channel", "ddc_pin", "no_ddc", "compression",
           "lane_reversal", "port_flag", "adaptor_high_rate", "lanes", "connector_flag_a", "connector_flag_b",
           "rate_limit_code", "hdmi_rate_code", "option5", "option6", "option7", "comment"});
  if (!c.has("type")) c.fail("a child device needs a type");
  Bytes e(39, 0);
  Put16(e, 0, c.oneOf("output_bit", 0, {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512},
                      "an output bit (1, 2, 4, 16, 32, 64, 256, 512; 8 and 128 for panels)"));
  Put16(e, 2, DeviceType(c));
  e[5] = uint8_t(c.num("option5", 0, 0x7F));
  e[6] = uint8_t(c.num("option6", 0, 0x7F));
  e[7] = uint8_t(c.num("option7", 0, 0x1F) | c.num("hdmi_rate_code", 0, 7) << 5);
  e[10] = uint8_t((c.flag("no_ddc") ? 1 : 0) | (c.flag("compression") ? 2 : 0));
  if (c.has("port") && c.has("port_code")) c.fail("give either port or port_code");
  // With neither key, port 0 applies; port 4 becomes code 13. The limit of 9 keeps the index
  // inside kPortCodes, while port_code is written as given.
  e[16] = c.has("port_code") ? uint8_t(c.num("port_code", 0, 255)) : kPortCodes[c.num("port", 0, 9)];
  e[19] = uint8_t(c.num("ddc_pin", 0, 255));
  e[23] = uint8_t((c.flag("port_flag") ? 1 : 0) | (c.flag("lane_reversal") ? 2 : 0) |
                  (c.flag("adaptor_high_rate") ? 4 : 0) | LaneCode(c, "lanes") << 6);
  e[25] = uint8_t(c.oneOf("aux_channel", 0, {0, 0x10, 0x20, 0x30, 0x40, 0x60, 0x70, 0x80, 0x90},
                          "an AUX channel code (0x10, 0x20, 0x30, 0x40, 0x60, 0x70, 0x80, 0x90)"));
  e[33] = uint8_t((c.flag("connector_flag_a") ? 1 : 0) | (c.flag("connector_flag_b") ? 2 : 0));
  e[38] = uint8_t(c.num("rate_limit_code", 0, 7));
  return e;
}

// Writes one 28-byte timing slot: the clock in 4 bytes, ten 16-bit fields at 4..23, polarity bits
// in byte 24, and the last three bytes left as they are. Panels and external timings share it,
// which is why display_index is an allowed key here.
void PutTiming(Bytes& b, size_t at, const Node& t) {
  t.allow({"pixel_clock_khz", "h_active", "h_blank", "h_sync_offset", "h_sync_width", "v_active", "v_blank",
           "v_sync_offset", "v_sync_width", "h_image_mm", "v_image_mm", "h_sync_polarity", "v_sync_polarity",
           "display_index", "comment"});
  Put32(b, at, t.num("pixel_clock_khz", 0, 0xFFFFFFFF));
  const char* fields[] = {"h_active", "h_blank", "h_sync_offset", "h_sync_width", "v_active",
                          "v_blank",  "v_sync_offset", "v_sync_width", "h_image_mm", "v_image_mm"};
  for (size_t i = 0; i < 10; ++i) Put16(b, at + 4 + 2 * i, t.num(fields[i], 0, 0xFFFF));
  // Polarity 1, the default, leaves the bit clear and 2 sets it, so horizontal 2 with vertical 1
  // stores 0x80.
  const uint64_t hp = t.num("h_sync_polarity", 1, 2), vp = t.num("v_sync_polarity", 1, 2);
  if (hp == 0 || vp == 0) t.fail("sync polarities are 1 or 2");
  b.at(at + 24) = uint8_t((hp == 2 ? 0x80 : 0) | (vp == 2 ? 0x40 : 0));
}

uint8_t BppCode(const Node& n, const char* key, uint64_t fallback) {
  switch (n.num(key, fallback, 36)) {
    case 18: return 0;
    case 24: return 1;
    case 30: return 2;
    case 36: return 3;
    default: n.fail(std::string(key) + " must be 18, 24, 30 or 36");
  }
}

// Collects the blocks that panels share. Each holds arrays or records indexed by panel, and its
// any flag decides whether it is written at all. flags and rotation belong to the panel selection
// block and gather one and two bits per panel.
struct PanelBlocks {
  Bytes edp = Bytes(812, 0);
  Bytes identity = Bytes(1364, 0);
  Bytes backlight = Bytes(305, 0);
  Bytes dsi = Bytes(856, 0);
  Bytes dsc = Bytes(2 + 13 * 16, 0);
  bool anyEdp = false, anyIdentity = false, anyBacklight = false, anyDsi = false, anyDsc = false;
  uint16_t flags = 0;
  uint32_t rotation = 0;
};

// a is the panel index, 0..15, and must be used once per table: the bit fields below are or-ed
// into zeroed bytes, so a second pass for the same panel would mix both settings.
void AddEdp(PanelBlocks& p, size_t a, const Node& e) {
  e.allow({"power_on_wait", "power_on_to_backlight", "backlight_off_to_power_off", "power_down_delay",
           "power_cycle_delay", "bits_per_pixel", "power_on_poll", "link_code", "pwm_on_to_backlight_on",
           "backlight_off_to_pwm_off", "fast_training", "preset", "max_link_rate"});
  p.anyEdp = true;
  Bytes& b = p.edp;
  const char* delays[] = {"power_on_wait", "power_on_to_backlight", "backlight_off_to_power_off", "power_down_delay",
                          "power_cycle_delay"};
  for (size_t i = 0; i < 5; ++i) Put16(b, 10 * a + 2 * i, e.num(delays[i], 0, 0xFFFF));
  // The 32 bits hold a two-bit code per panel, so the dword is read back and extended. Panel 3 at
  // 30 bits per pixel adds 2 << 6 = 0x80.
  Put32(b, 160, (uint32_t(b[160]) | b[161] << 8 | b[162] << 16 | uint32_t(b[163]) << 24) |
                    uint32_t(BppCode(e, "bits_per_pixel", 24)) << (2 * a));
  if (e.flag("power_on_poll")) b[202 + a / 8] |= uint8_t(1 << (a % 8));
  // Two panels share a byte, the even one in the low nibble: panel 5 goes to the high nibble of
  // byte 206.
  b[204 + a / 2] |= uint8_t(e.num("link_code", 0, 15) << (4 * (a % 2)));
  Put16(b, 216 + 4 * a, e.num("pwm_on_to_backlight_on", 0, 0xFFFF));
  Put16(b, 218 + 4 * a, e.num("backlight_off_to_pwm_off", 0, 0xFFFF));
  if (auto f = e.child("fast_training")) {
    f->allow({"allowed", "lanes", "pre_emphasis", "voltage_swing", "rate"});
    if (f->flag("allowed", true)) b[212 + a / 8] |= uint8_t(1 << (a % 8));
    const uint64_t lanes = f->num("lanes", 4, 4);
    // Four lanes is code 3 here, not 2 as in LaneCode; 0xFF marks the counts 0 and 3, which fail.
    const uint8_t code = lanes == 1 ? 0 : lanes == 2 ? 1 : lanes == 4 ? 3 : 0xFF;
    if (code == 0xFF) f->fail("lanes must be 1, 2 or 4");
    // Shifts bind before ors: 4 lanes, pre-emphasis 1 and swing 2 give 0x30 | 0x100 | 0x2000 =
    // 0x2130.
    Put16(b, 164 + 2 * a, uint64_t(code) << 4 | f->num("pre_emphasis", 0, 15) << 8 | f->num("voltage_swing", 0, 15) << 12);
    const uint64_t rate = f->num("rate", 27000, 0xFFFF);
    if (rate != 8100 && rate != 13500 && rate != 27000) f->fail("rate must be 8100, 13500 or 27000 (200 kHz units)");
    Put16(b, 748 + 2 * a, rate);
  }
  if (auto s = e.child("preset")) {
    s->allow({"valid", "pre_emphasis", "voltage_swing"});
    if (s->flag("valid", true)) b[280 + a / 8] |= uint8_t(1 << (a % 8));
    b[282 + a] = uint8_t(s->num("pre_emphasis", 0, 15) | s->num("voltage_swing", 0, 15) << 4);
  }
  Put16(b, 780 + 2 * a, e.num("max_link_rate", 0, 0xFFFF));
}

// The block is a row of arrays for 16 panels: 66-byte records up to 1056, 13-byte parameters from
// there, one byte each from 1282, 4-byte borders from 1298, and a bit per panel in the last two
// bytes.
void AddIdentity(PanelBlocks& p, size_t a, const Node& n) {
  n.allow({"edid_key", "parameters", "segment_overlap", "borders", "shared_timing_off_allowed"});
  p.anyIdentity = true;
  Bytes& b = p.identity;
  if (n.has("edid_key")) {
    const Bytes key = ByteList(n.raw("edid_key"), n.at("edid_key"), 10);
    std::copy(key.begin(), key.end(), b.begin() + 66 * a + 56);
  }
  if (n.has("parameters")) {
    const Bytes v = ByteList(n.raw("parameters"), n.at("parameters"), 13);
    std::copy(v.begin(), v.end(), b.begin() + 1056 + 13 * a);
  }
  b[1282 + a] = uint8_t(n.num("segment_overlap", 0, 255));
  if (n.has("borders")) {
    const Bytes v = ByteList(n.raw("borders"), n.at("borders"), 4);
    std::copy(v.begin(), v.end(), b.begin() + 1298 + 4 * a);
  }
  if (n.flag("shared_timing_off_allowed")) b[1362 + a / 8] |= uint8_t(1 << (a % 8));
}

// The fields are written even for an empty object, which then stores the defaults, such as 200 Hz
// and level 255. The arrays abut: 4-byte levels from 129, minimums from 193, one byte each from
// 257, and 2-byte values from 273 to the end at 305.
void AddBacklight(PanelBlocks& p, size_t a, const Node& n) {
  n.allow({"control", "polarity", "pwm_hz", "method", "pwm_block", "level", "min", "bits", "value"});
  p.anyBacklight = true;
  Bytes& b = p.backlight;
  b[1 + 6 * a] = uint8_t(n.num("control", 0, 3) | (n.flag("polarity") ? 4 : 0));
  Put16(b, 2 + 6 * a, n.num("pwm_hz", 200, 0xFFFF));
  b[113 + a] = uint8_t(n.num("method", 2, 15) | n.num("pwm_block", 0, 15) << 4);
  Put32(b, 129 + 4 * a, n.num("level", 255, 0xFFFFFFFF));
  Put32(b, 193 + 4 * a, n.num("min", 0, 0xFFFFFFFF));
  b[257 + a] = uint8_t(n.num("bits", 8, 31));
  Put16(b, 273 + 2 * a, n.num("value", 0, 0xFFFF));
}

void AddDsi(PanelBlocks& p, size_t a, const Node& n) {
  n.allow({"sequences_from_table", "pixel_format", "video_mode", "dual_link", "lanes", "link_rate_kbps",
           "power_delays", "sequence_delays"});
  p.anyDsi = true;
  Bytes& b = p.dsi;
  const size_t c = 122 * a;
  // Stored inverted: the default, true, writes 0.
  Put16(b, c, n.flag("sequences_from_table", true) ? 0 : 1);
  static const std::map<uint64_t, uint32_t> kFormats = {{18, 3}, {24, 4}, {30, 5}, {36, 6}};
  auto f = kFormats.find(n.num("pixel_format", 24, 36));
  if (f == kFormats.end()) n.fail("pixel_format must be 18, 24, 30 or 36");
  // With the defaults, format code 4 and mode 3 give 0x1000 | 0xC0 = 0x10C0.
  Put32(b, c + 2, uint64_t(f->second) << 10 | n.num("video_mode", 3, 3) << 6);
  const uint64_t lanes = n.num("lanes", 4, 4);
  if (lanes == 0) n.fail("lanes must be 1..4");
  // The lane count is stored less one, which is why 0 is refused: 4 lanes with dual_link 1 give 1
  // | 3 << 2 = 13.
  Put16(b, c + 6, n.num("dual_link", 0, 3) | (lanes - 1) << 2);
  Put32(b, c + 11, n.num("link_rate_kbps", 0, 0xFFFFFFFF));
  if (n.has("power_delays")) {
    const json& v = n.array("power_delays");
    // The count must be exact because the panels' delays sit 10 bytes apart; a sixth value would
    // land in the next panel's.
    if (v.size() != 5) n.fail("power_delays must hold 5 values (100 us units)");
    for (size_t i = 0; i < 5; ++i) Put16(b, 732 + 10 * a + 2 * i, Node::Number(v[i], n.at("power_delays"), 0xFFFF));
  }
  if (n.has("sequence_delays")) {
    const json& v = n.array("sequence_delays");
    if (v.size() != 2) n.fail("sequence_delays must hold 2 values (100 us units)");
    for (size_t i = 0; i < 2; ++i) Put16(b, 792 + 4 * a + 2 * i, Node::Number(v[i], n.at("sequence_delays"), 0xFFFF));
  }
}

// Fills one 13-byte record after the block's two leading bytes, which stay zero, as does the
// record's first byte. buffer_size and target_bpp are looked up in maps, so a value with no code
// fails instead of being rounded.
void AddDsc(PanelBlocks& p, size_t a, const Node& n) {
  n.allow({"buffer_size", "version_minor", "slices", "bits_per_component", "prediction", "target_bpp",
           "slices_per_line", "slice_height"});
  p.anyDsc = true;
  Bytes& b = p.dsc;
  const size_t r = 2 + 13 * a;
  static const std::map<uint64_t, uint8_t> kBuffers = {{8192, 0}, {32768, 1}, {131072, 2}, {524288, 3}};
  auto buf = kBuffers.find(n.num("buffer_size", 8192, 524288));
  if (buf == kBuffers.end()) n.fail("buffer_size must be 8192, 32768, 131072 or 524288");
  b[r + 1] = buf->second;
  const uint64_t minor = n.num("version_minor", 1, 255);
  if (minor == 0) n.fail("version_minor must be at least 1");
  // version_minor and bits_per_component are stored as the distance from their minimum: 1 becomes
  // 0 here and 10 bits becomes 2 below. Smaller values would wrap, hence the checks.
  b[r + 2] = uint8_t(minor - 1);
  Put32(b, r + 3, n.num("slices", 1, 0xFFFFFFFF));
  const uint64_t bpc = n.num("bits_per_component", 8, 255);
  if (bpc < 8) n.fail("bits_per_component must be at least 8");
  b[r + 7] = uint8_t(bpc - 8);
  b[r + 8] = n.flag("prediction") ? 1 : 0;
  static const std::map<uint64_t, uint8_t> kTargets = {{6, 0}, {8, 1}, {10, 2}, {12, 3}, {15, 4}};
  auto t = kTargets.find(n.num("target_bpp", 8, 15));
  if (t == kTargets.end()) n.fail("target_bpp must be 6, 8, 10, 12 or 15");
  b[r + 9] = t->second;
  const uint64_t perLine = n.num("slices_per_line", 0, 4);
  b[r + 10] = perLine == 4 ? 4 : perLine == 2 ? 2 : 0;
  Put16(b, r + 11, n.num("slice_height", 0, 0xFFFF));
}

// Sequence block elements, each a small object with a "kind".
void AddElement(Bytes& out, const Node& e) {
  // Appends one element, led by its kind code 1..4. No code is 0, since SequenceBlock ends a
  // sequence with that byte. A kind that is not a string becomes empty and fails in the last
  // branch.
  const json& kind = e.raw("kind");
  const std::string k = kind.is_string() ? kind.get<std::string>() : "";
  if (k == "packet") {
    e.allow({"kind", "data_type", "virtual_channel", "mode", "link", "payload"});
    const Bytes payload = e.has("payload") ? ByteList(e.raw("payload"), e.at("payload"), e.raw("payload").size()) : Bytes{};
    // mode is bit 0, virtual_channel bits 1 and 2, link the two above: 1, 2 and 1 give 1 | 4 | 8 =
    // 13. The payload length follows, low byte first.
    out.insert(out.end(), {1, 0, uint8_t(e.num("mode", 1, 1) | e.num("virtual_channel", 0, 3) << 1 | e.num("link", 0, 3) << 3),
                           uint8_t(e.num("data_type", 0, 63)), uint8_t(payload.size()), uint8_t(payload.size() >> 8)});
    out.insert(out.end(), payload.begin(), payload.end());
  } else if (k == "delay") {
    e.allow({"kind", "us"});
    const uint64_t us = e.num("us", 0, 0xFFFFFFFF);
    out.insert(out.end(), {2, 0, uint8_t(us), uint8_t(us >> 8), uint8_t(us >> 16), uint8_t(us >> 24)});
  } else if (k == "line") {
    e.allow({"kind", "line", "level", "extra"});
    out.insert(out.end(), {3, 0, 0, uint8_t(e.num("line", 0, 255)),
                           uint8_t(e.num("level", 0, 1) | (e.flag("extra") ? 2 : 0))});
  } else if (k == "i2c") {
    e.allow({"kind", "bus", "address", "register", "data"});
    const Bytes data = e.has("data") ? ByteList(e.raw("data"), e.at("data"), e.raw("data").size()) : Bytes{};
    if (data.size() > 255) e.fail("at most 255 data bytes");
    const uint64_t addr = e.num("address", 0, 0x3FF);
    out.insert(out.end(), {4, 0, 0, 0, uint8_t(e.num("bus", 0, 255)), uint8_t(addr), uint8_t(addr >> 8),
                           uint8_t(e.num("register", 0, 255)), uint8_t(data.size())});
    out.insert(out.end(), data.begin(), data.end());
  } else {
    e.fail("kind must be packet, delay, line or i2c");
  }
}

// Builds nested lists: version and 32-bit total, then per panel its index, size and body, and in
// the body number, size and elements per sequence. Each inner buffer is finished before its size
// is written. One panel with one sequence of one delay gives 7 element bytes, a 13-byte body, 18
// bytes of entries and 23 in all.
Bytes SequenceBlock(const Node& s) {
  s.allow({"version", "panels"});
  const uint64_t version = s.num("version", 3, 255);
  if (version < 3) s.fail("version must be 3 or later (the 32-bit size form)");
  Bytes entries;
  const json& panels = s.array("panels");
  for (size_t i = 0; i < panels.size(); ++i) {
    Node p(panels[i], s.at("panels") + "[" + std::to_string(i) + "]");
    p.allow({"index", "sequences"});
    Bytes body;
    const json& seqs = p.array("sequences");
    for (size_t j = 0; j < seqs.size(); ++j) {
      Node q(seqs[j], p.at("sequences") + "[" + std::to_string(j) + "]");
      q.allow({"number", "elements"});
      const uint64_t number = q.num("number", 0, 11);
      // 0 ends a panel's entry, so it cannot be a sequence number.
      if (number == 0) q.fail("number must be 1..11");
      Bytes elements;
      const json& el = q.array("elements");
      for (size_t k = 0; k < el.size(); ++k) AddElement(elements, Node(el[k], q.at("elements") + "[" + std::to_string(k) + "]"));
      elements.push_back(0);  // end of sequence
      body.push_back(uint8_t(number));
      Bytes size(4);
      // The size includes the closing zero byte.
      Put32(size, 0, elements.size());
      body.insert(body.end(), size.begin(), size.end());
      body.insert(body.end(), elements.begin(), elements.end());
    }
    body.push_back(0);  // end of entry
    entries.push_back(uint8_t(p.num("index", 0, 15)));
    Bytes size(4);
    Put32(size, 0, body.size());
    entries.insert(entries.end(), size.begin(), size.end());
    entries.insert(entries.end(), body.begin(), body.end());
  }
  if (entries.empty()) s.fail("at least one panel");
  Bytes data(5, 0);
  data[0] = uint8_t(version);
  Put32(data, 1, entries.size());
  data.insert(data.end(), entries.begin(), entries.end());
  return data;
}

}  // namespace

nlohmann::json ReadBoardFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadBoundedFile(path, kBoardFileLimit, "board file", bytes, error)) throw BoardError(error);
  try {
    return json::parse(bytes);
  } catch (const json::parse_error& e) {
    // The parser quotes the bytes it stopped at; a binary file must not reach
    // the terminal, so that quote is dropped and the rest made printable.
    std::string reason = e.what();
    const size_t quote = reason.find("; last read: ");
    // Cuts from the quote up to "; expected"; when that part is absent, find returns npos and the
    // oversized count makes erase drop the rest of the text.
    if (quote != std::string::npos) reason.erase(quote, reason.find("; expected", quote) - quote);
    throw BoardError(path + ": not valid JSON (" + PrintableText(reason) + ")");
  }
}

// Sections are checked as they are converted, and blocks appear in the table in the order they are
// queued. Any failure throws before out is returned, so a caller never gets a partial table.
BoardRom BuildBoardTable(const json& j) {
  Node board(j, "board");
  board.allow({"name", "comment", "table_version", "display_off", "container", "features", "children",
               "panel_select", "panels", "combinations", "external_timings", "modes", "dsi_sequences"});
  BoardRom out;
  out.optionBits = board.flag("display_off") ? 0x20 : 0;
  if (auto c = board.child("container")) {
    c->allow({"major", "build", "flags", "first_key", "payload_size", "covered_length", "salt_length"});
    out.container.major = uint16_t(c->num("major", 20, 0xFFFF));
    out.container.build = uint16_t(c->num("build", 1053, 0xFFFF));
    // first_key sets the top bit on top of flags; leaving it false does not clear a bit already
    // given in flags.
    out.container.flags = uint32_t(c->num("flags", 0, 0xFFFFFFFF)) | (c->flag("first_key") ? 0x80000000u : 0);
    out.container.payloadSize = uint32_t(c->num("payload_size", 1024, 0x80000));
    if (c->has("covered_length")) {
      out.container.coveredLength = uint32_t(c->num("covered_length", 0, 0xFFFFFFFF));
      // Nothing signed: a ROM that can never verify.
      if (out.container.coveredLength == 0) c->fail("covered_length: 0 covers nothing, so the ROM could never verify");
    }
    out.container.saltLength = int(c->num("salt_length", 48, 382));
  }

  std::vector<Block> blocks;
  // Feature block.
  Bytes feature(8, 0);
  if (auto f = board.child("features")) {
    f->allow({"fallback_output", "feature_flag", "hot_plug_polling", "ssc_direct", "ssc_branch", "detection_wait_ms"});
    feature[1] = uint8_t((f->flag("fallback_output") ? 1 : 0) | (f->flag("feature_flag") ? 0x40 : 0) |
                         (f->flag("hot_plug_polling") ? 0x80 : 0));
    feature[4] = uint8_t((f->flag("ssc_direct") ? 0x08 : 0) | (f->flag("ssc_branch") ? 0x20 : 0));
    const uint64_t wait = f->num("detection_wait_ms", 0, 10000);
    // Stored in steps of 100 ms, so 1500 becomes 15, and the 10000 limit gives 100, which fits the
    // byte.
    if (wait % 100 != 0) f->fail("detection_wait_ms must be a multiple of 100");
    feature[5] = uint8_t(wait / 100);
  }
  blocks.push_back({1, feature});

  // Child devices.
  Bytes child(5 + 39 * 10, 0);
  child[0] = 39;  // entry size, for readers that want it
  if (board.has("children")) {
    const json& list = board.array("children");
    // The block has ten fixed slots and is written even with no children; unused slots stay zero.
    if (list.size() > 10) board.fail("at most 10 children");
    for (size_t i = 0; i < list.size(); ++i) {
      const Bytes e = ChildEntry(Node(list[i], "board.children[" + std::to_string(i) + "]"));
      std::copy(e.begin(), e.end(), child.begin() + 5 + 39 * i);
    }
  }
  blocks.push_back({2, child});

  if (board.has("combinations")) {
    const json& list = board.array("combinations");
    // A 16-bit count, then 4 bytes per entry; the second half stays 0 for a single output. [1, 4]
    // is stored as 01 00 04 00.
    Bytes d(2 + 4 * list.size(), 0);
    Put16(d, 0, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string path = "board.combinations[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].empty() || list[i].size() > 2) throw BoardError(path + ": must list one or two output bits");
      Put16(d, 2 + 4 * i, Node::Number(list[i][0], path, 0xFFFF));
      if (list[i].size() == 2) Put16(d, 4 + 4 * i, Node::Number(list[i][1], path, 0xFFFF));
    }
    blocks.push_back({253, d});
  }

  PanelBlocks panels;
  // Panel slots take bytes 2..449 (16 of 28 bytes), and eight external displays follow from 450.
  Bytes timing(450 + 28 * 8, 0);
  bool anyTiming = false;
  if (board.has("panels")) {
    const json& list = board.array("panels");
    std::set<uint64_t> seen;
    for (size_t i = 0; i < list.size(); ++i) {
      Node p(list[i], "board.panels[" + std::to_string(i) + "]");
      p.allow({"index", "comment", "panel_flag", "rotation", "edp", "identity", "backlight", "timing", "dsi", "compression"});
      // An absent index means the list position, so a first panel with index 1 followed by one
      // without an index collides and is rejected.
      const size_t a = p.num("index", i, 15);
      if (!seen.insert(a).second) p.fail("panel index " + std::to_string(a) + " given twice");
      if (p.flag("panel_flag")) panels.flags |= uint16_t(1u << a);
      const uint64_t rot = p.num("rotation", 0, 270);
      if (rot % 90 != 0) p.fail("rotation must be 0, 90, 180 or 270");
      // Quarter turns in two bits per panel: 270 degrees on panel 2 adds 3 << 4 = 0x30.
      panels.rotation |= uint32_t(rot / 90) << (2 * a);
      if (auto e = p.child("edp")) AddEdp(panels, a, *e);
      if (auto e = p.child("identity")) AddIdentity(panels, a, *e);
      if (auto e = p.child("backlight")) AddBacklight(panels, a, *e);
      if (auto e = p.child("dsi")) AddDsi(panels, a, *e);
      if (auto e = p.child("compression")) AddDsc(panels, a, *e);
      if (auto t = p.child("timing")) {
        PutTiming(timing, 2 + 28 * a, *t);
        anyTiming = true;
      }
    }
  }
  Bytes select(30, 0);
  select[0] = 0;
  select[1] = 1;
  if (auto s = board.child("panel_select")) {
    s->allow({"first", "second"});
    const std::initializer_list<uint64_t> kPanelIndexes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255};
    const char* kPanelIndexText = "a panel index (0..15, 255 = choose by EDID)";
    select[0] = uint8_t(s->oneOf("first", 0, kPanelIndexes, kPanelIndexText));
    select[1] = uint8_t(s->oneOf("second", 1, kPanelIndexes, kPanelIndexText));
  }
  // Flags and rotation are complete only after the panel loop, which is why they are stored here.
  Put16(select, 8, panels.flags);
  Put32(select, 26, panels.rotation);
  blocks.push_back({40, select});
  if (panels.anyEdp) blocks.push_back({27, panels.edp});
  if (panels.anyIdentity) blocks.push_back({42, panels.identity});
  if (panels.anyBacklight) blocks.push_back({43, panels.backlight});
  if (panels.anyDsi) blocks.push_back({52, panels.dsi});
  if (auto s = board.child("dsi_sequences")) blocks.push_back({53, SequenceBlock(*s)});
  if (panels.anyDsc) blocks.push_back({56, panels.dsc});

  if (board.has("external_timings")) {
    const json& list = board.array("external_timings");
    for (size_t i = 0; i < list.size(); ++i) {
      Node t(list[i], "board.external_timings[" + std::to_string(i) + "]");
      // An absent key yields 8, outside the limit but not checked by num; the next line rejects it
      // before it can become an offset.
      const uint64_t d = t.num("display_index", 8, 7);
      if (!t.has("display_index")) t.fail("needs display_index (0..7)");
      PutTiming(timing, 450 + 28 * d, t);
      anyTiming = true;
    }
  }
  // Panel and external timings share this block, so either kind brings it in whole.
  if (anyTiming) blocks.push_back({58, timing});

  if (board.has("modes")) {
    const json& list = board.array("modes");
    // The count is stored in one byte; each mode then takes a 28-byte record after two leading
    // bytes.
    if (list.size() > 255) board.fail("at most 255 modes");
    Bytes d(2 + 28 * list.size(), 0);
    d[0] = uint8_t(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      Node m(list[i], "board.modes[" + std::to_string(i) + "]");
      m.allow({"width", "height", "device_mask", "enabled"});
      d[2 + 28 * i] = m.flag("enabled", true) ? 0x04 : 0;
      Put16(d, 2 + 28 * i + 2, m.num("width", 0, 0xFFFF));
      Put16(d, 2 + 28 * i + 4, m.num("height", 0, 0xFFFF));
      Put16(d, 2 + 28 * i + 26, m.num("device_mask", 0, 0xFFFF));
    }
    blocks.push_back({20, d});
  }

  // Header, sub-header with the version, then the blocks.
  Bytes table(70, 0);
  std::memcpy(table.data(), kTableSignature, 4);
  // 48 + 22 = 70, so the first block starts right behind the sub-header.
  Put16(table, 48, 22);  // sub-header size
  Put16(table, 64, board.num("table_version", 244, 0xFFFF));
  for (const Block& b : blocks) {
    // Block 53 (version 3+) is sized by its own 32-bit field; its 16-bit size
    // only has to be non-zero.
    if (b.data.size() > 0xFFFF && b.id != 53) throw BoardError("board: a block exceeds 65535 bytes");
    const size_t size16 = std::min<size_t>(b.data.size(), 0xFFFF);
    table.push_back(b.id);
    table.push_back(uint8_t(size16));
    table.push_back(uint8_t(size16 >> 8));
    table.insert(table.end(), b.data.begin(), b.data.end());
  }
  // The size field is 16 bits and covers the header and the 3 bytes framing each block, so this
  // limit also binds block 53.
  if (table.size() > 0xFFFF) throw BoardError("board: the table exceeds 65535 bytes");
  Put16(table, 24, table.size());
  out.table = std::move(table);
  return out;
}

}  // namespace sim::rom
