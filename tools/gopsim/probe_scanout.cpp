// Probe "scanout" (after the scripted events): what each attached display
// shows, as the simulated hardware drives it. Per display: signal or no
// signal and why, the timing seen at the port, pixel clock, mode, link and
// depth, on TMDS ports the character rate and what the sink detected
// (scrambling, 1/40 clock ratio), a compressed stream's bits per pixel and
// slices, the picture's size and checksum; with --out DIR the picture is
// written to DIR/display-<port>.png (a display without signal gets no file).
//
// "first_frame": what the display showed at the instant the console's
// SetMode returned, the frame the console's first look at its new mode
// meets. It is the one frame that can still show the state before the mode
// set: the next begins with a vertical blank, which latches every armed
// update. Per display: no signal and why, or whether the plane was on, the
// surface and size it scanned, and "shows": "programmed state" when every
// double-buffered register the frame read had latched what the driver
// wrote, "previous state" (with the registers still waiting) when the driver
// returned before the vertical blank that latches its programming. Absent
// when the console's SetMode was not called or failed.
#include <cmath>
#include <filesystem>
#include <string>

#include "sim/scanout/scanout.h"
#include "tools/gopsim/console.h"
#include "tools/gopsim/probe_support.h"
#include "tools/gopsim/probes.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

Json Timing(const sim::VideoTiming& t) {
  return {{"h_active", t.h_active}, {"h_front", t.h_front}, {"h_sync", t.h_sync}, {"h_back", t.h_back},
          {"v_active", t.v_active}, {"v_front", t.v_front}, {"v_sync", t.v_sync}, {"v_back", t.v_back},
          {"hsync", t.h_positive ? "+" : "-"}, {"vsync", t.v_positive ? "+" : "-"}, {"interlaced", t.interlaced},
          {"refresh_hz", RefreshHz(t.pixel_khz, uint64_t(t.h_active) + t.hBlank(), uint64_t(t.v_active) + t.vBlank())}};
}

std::string Hex64(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 0xF];
  return s;
}

Json Entry(const sim::DisplaySignal& s, const std::filesystem::path& outDir, const Json& firstFrame) {
  Json e = {{"port", s.port}, {"display", s.display}, {"signal", s.signal}};
  if (!firstFrame.is_null()) e["first_frame"] = firstFrame;
  if (!s.signal) {
    e["reason"] = s.reason;
    return e;
  }
  e["transcoder"] = s.transcoder.value_or(0);
  e["pipe"] = s.pipe.value_or(0);
  e["mode"] = s.mode;
  e["timing"] = Timing(s.timing);
  e["pixel_clock_khz"] = s.timing.pixel_khz;
  e["accepted_as"] = s.accepted_as;
  if (!s.rgb_range.empty()) e["rgb_range"] = s.rgb_range;
  if (s.link) e["link"] = {{"symbol_clock_khz", s.link->symbol_clock_khz}, {"lanes", s.link->lanes}};
  if (s.tmds_char_khz > 0)
    e["tmds"] = {{"character_rate_khz", std::lround(s.tmds_char_khz)}, {"scrambled", s.scrambled},
                 {"ratio_1_40", s.tmds_ratio_1_40}};
  if (s.compressed_bpp_x16 != 0)
    e["compression"] = {{"bits_per_pixel_x16", s.compressed_bpp_x16}, {"slices_per_line", s.slices}};
  e["bits_per_color"] = s.bits_per_color;
  e["scaled"] = s.scaled;
  e["plane_on"] = s.plane_on;
  e["image"] = {{"width", s.picture.width}, {"height", s.picture.height}, {"checksum", Hex64(s.picture.checksum())}};
  if (!outDir.empty()) {
    const std::string name = "display-" + std::to_string(s.port) + ".png";
    if (const auto error = WritePng(s.picture, outDir, name)) e["png_error"] = *error;
    else e["png"] = name;
  }
  return e;
}

Json Displays(ProbeContext& context, bool firstFrames) {
  Json displays = Json::array();
  for (const sim::DisplaySignal& s : sim::scanOut(context.machine, context.controller)) {
    Json first;
    if (firstFrames && context.console != nullptr)
      for (const sim::DisplaySignal& f : context.console->firstFrame)
        if (f.port == s.port) first = firstFrameJson(f);
    displays.push_back(Entry(s, context.outDir, first));
  }
  return displays;
}

}  // namespace

void probeScanout(ProbeContext& context, Json& section) { section["displays"] = Displays(context, true); }

void probeScanoutAfterStop(ProbeContext& context, Json& section) { section["displays"] = Displays(context, false); }

}  // namespace gopsim
