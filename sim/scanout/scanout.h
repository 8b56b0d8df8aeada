// What each attached display shows. For every display present on a port the
// scanout follows the chain the hardware would: the transcoder whose port
// function drives the port, its port clock (PLL), the port's power and
// buffer, for DisplayPort the trained link with the M/N it implies, the
// timing and depth at the port, the display's acceptance of that timing (a
// timing its EDID advertises, by size, scan, line and frame rate; the
// 640x480 fail-safe of DisplayPort and HDMI sinks; its range limits), then
// the pipe, its
// plane read through the graphics page table out of graphics memory (BAR2),
// and the pipe's scaler onto the timing's active area. On a TMDS port the
// sink's rules decide too: above 340 Mcsc a picture only when the source
// scrambles at the 1/40 clock ratio and the sink's SCDC was told so; a sink
// without SCDC never descrambles; HDMI mode needs an HDMI sink (its HDMI
// vendor-specific data block) that takes the picture at full range (AVI
// InfoFrame Q and VIC by CTA-861). Through a DisplayPort-to-HDMI protocol
// converter a picture needs the converter's HDMI link up. A compressed stream
// shows only when the panel was told to decompress and its PPS agrees with
// the panel, the mode, the engines and the link. The first
// inconsistency found means "no signal" with that reason. The pipe's plane,
// scaler and source size are read as the current frame uses them: the copies
// the last vertical blank latched (display_engine_model.h).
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
  // HDMI and DVI: the TMDS character rate and what the sink detected.
  double tmds_char_khz = 0;
  bool scrambled = false, tmds_ratio_1_40 = false;
  // A compressed DisplayPort stream: bits per pixel x 16 and slices per line
  // as the panel decoded them from the PPS (0: not compressed).
  uint32_t compressed_bpp_x16 = 0, slices = 0;
  // The monitor rule that admitted the timing ("detailed", "VIC 16",
  // "640x480 fail-safe", ...), or why it refused it.
  std::string accepted_as;
  // HDMI with an AVI InfoFrame: the RGB range the sink applies ("full",
  // "limited"; empty: not judged).
  std::string rgb_range;
  bool scaled = false;
  bool plane_on = false;
  // The plane as the frame scanned it: its surface (graphics address) and
  // size, when it is on.
  uint64_t surface = 0;
  uint32_t plane_width = 0, plane_height = 0;
  // Double-buffered registers the frame read whose programmed value is not
  // live yet ("plane 0 control", ...): the frame shows the previous state.
  std::vector<std::string> awaiting_latch;
  Picture picture;  // the timing's active area
  Picture source;   // scaled: the pipe's source before the scaler
};

// `pictures` false: every verdict as with pictures, but the pictures are
// left empty (their sizes set), for an observer that needs no pixels.
std::vector<DisplaySignal> scanOut(Machine& machine, DisplayController& controller, bool pictures = true);

// A DisplayPort stream as its M/N describe it (DisplayPort: link M / link N
// = stream clock / link symbol clock; data M / data N = stream clock x bits
// per pixel / (link symbol clock x lanes x 8)).
struct DpStream {
  double pixel_khz = 0;            // link M / N x symbol clock
  double data_ratio = 0;           // data M / data N as programmed
  double expected_data_ratio = 0;  // what the pixel clock and depth need
};
struct DpMN {
  uint32_t data_m = 0, data_n = 0, link_m = 0, link_n = 0;  // register values
};
// nullopt when an N is 0.
std::optional<DpStream> dpStreamOf(const DpMN& mn, const TrainedLink& link, uint32_t bitsPerPixel);

}  // namespace sim
