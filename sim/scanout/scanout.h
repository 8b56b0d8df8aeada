// What each attached display shows. For every display present on a port the
// scanout follows the chain the hardware would: the transcoder whose port
// function drives the port, its port clock (PLL), the port's power and
// buffer, for DisplayPort the trained link with the M/N it implies, the
// timing and depth at the port, the display's acceptance of that timing (its
// EDID's detailed timings, pixel clock within 0.5 %), then the pipe, its
// plane read through the graphics page table out of graphics memory (BAR2),
// and the pipe's scaler onto the timing's active area. The first
// inconsistency found means "no signal" with that reason.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/png_image.h"
#include "sim/sinks/video_timing.h"

namespace sim {

class Machine;
class DisplayController;

struct DisplaySignal {
  int port = 0;
  std::string display;  // the display's name
  bool signal = false;
  std::string reason;  // why there is no signal

  // What was found along the chain (as far as it got).
  std::optional<uint32_t> transcoder, pipe, plane;
  std::string mode;  // "HDMI", "DVI", "DisplayPort"
  VideoTiming timing;  // as seen at the port (pixel_khz rounded)
  double pixel_khz = 0;
  uint32_t bits_per_color = 0;
  std::optional<TrainedLink> link;
  bool scaled = false;
  bool plane_on = false;
  Picture picture;  // the timing's active area
};

std::vector<DisplaySignal> scanOut(Machine& machine, DisplayController& controller);

}  // namespace sim
