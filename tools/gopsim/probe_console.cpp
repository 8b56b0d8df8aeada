// Probe "console" (after the scripted events): what the firmware console did
// after ConnectController (the Graphics Output Protocol it found, the mode it
// set and each Blt's status), which child the driver made the shown one with
// its mode list (read from the driver's state), and per display whether the
// picture it shows equals what the console drew, pixel for pixel.
#include <cstdio>
#include <cstring>

#include "modeset/mode_list.h"
#include "sim/scanout/scanout.h"
#include "state/display_child.h"
#include "tools/gopsim/console.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

Json ActiveChild(sim::Firmware& firmware) {
  const DisplayChild* child = driver_view::ActiveChild();
  if (child == nullptr) return nullptr;
  Json modes = Json::array();
  const OutputPair* pair = child->Pair;
  for (UINT32 i = 0; pair != nullptr && pair->ModeList != nullptr && i < pair->ModeCount; ++i)
    modes.push_back({{"width", pair->ModeList[i].Width},
                     {"height", pair->ModeList[i].Height},
                     {"arrangement", pair->ModeList[i].Arrangement}});
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = driver_view::Modes().GopMode;
  Json j = {{"handle", firmware.handleSerial(child->Handle)}, {"modes", std::move(modes)}};
  if (mode != nullptr && mode->Info != nullptr)
    j["current"] = {{"mode", mode->Mode},
                    {"width", mode->Info->HorizontalResolution},
                    {"height", mode->Info->VerticalResolution},
                    {"pixels_per_scan_line", mode->Info->PixelsPerScanLine},
                    {"frame_buffer_size", mode->FrameBufferSize}};
  return j;
}

bool ShowsColumn(const sim::Picture& shown, const sim::Picture& drawn, uint32_t x0) {
  for (uint32_t y = 0; y < shown.height; ++y)
    if (std::memcmp(shown.at(0, y), drawn.at(x0, y), size_t(shown.width) * 3) != 0) return false;
  return true;
}

}  // namespace

void probeConsole(ProbeContext& context, Json& section) {
  const ConsoleRecord* c = context.console;
  if (c == nullptr || !c->ran) {
    section["ran"] = false;
    return;
  }
  section["locate"] = statusName(c->locateStatus);
  section["gop_handles"] = c->gopHandles;
  if (c->gopHandles != 0) section["gop_handle"] = c->gopHandle;
  section["active_child"] = ActiveChild(context.firmware);
  if (c->edidActive) {
    char product[8];
    std::snprintf(product, sizeof product, "0x%04X", c->edidActiveProduct);
    section["edid_active"] = {{"size", c->edidActiveSize}, {"product", product}};
  }
  section["set_mode"] = {{"mode", c->mode},       {"width", c->width}, {"height", c->height},
                         {"max_mode", c->maxMode}, {"status", statusName(c->setModeStatus)}};
  Json blts = Json::array();
  for (const auto& [operation, status] : c->blts) blts.push_back({{"operation", operation}, {"status", statusName(status)}});
  section["blts"] = std::move(blts);
  Json displays = Json::array();
  for (const sim::DisplaySignal& s : sim::scanOut(context.machine, context.controller)) {
    Json d = {{"port", s.port}, {"signal", s.signal}};
    if (s.signal && !c->drawn.rgb.empty()) {
      d["shows_drawn_picture"] = s.picture.width == c->drawn.width && s.picture.height == c->drawn.height &&
                                 s.picture.rgb == c->drawn.rgb;
      // A tile of a tiled monitor shows its column of the picture.
      if (s.picture.width < c->drawn.width && s.picture.height == c->drawn.height) {
        const uint32_t offsets[2] = {0, c->drawn.width - s.picture.width};
        const char* names[2] = {"left", "right"};
        for (int i = 0; i < 2; ++i)
          if (ShowsColumn(s.picture, c->drawn, offsets[i])) d["shows_drawn_part"] = names[i];
      }
    }
    displays.push_back(std::move(d));
  }
  section["displays"] = std::move(displays);
}

}  // namespace gopsim
