/*
 * Looks up a name in a fixed table of five timings and gives back a copy, or nullopt unless the
 * spelling matches exactly; for 1280x720@60, 74250 kHz / (1650 x 750) gives 60 Hz.
 */
#include "sim/sinks/video_timing.h"

#include <map>

namespace sim {

std::optional<VideoTiming> standardTiming(const std::string& name) {
  static const std::map<std::string, VideoTiming> kTimings = {
      {"640x480@60", {25175, 640, 16, 96, 48, 480, 10, 2, 33, false, false}},
      {"1280x720@60", {74250, 1280, 110, 40, 220, 720, 5, 5, 20, true, true}},
      {"1920x1080@60", {148500, 1920, 88, 44, 148, 1080, 4, 5, 36, true, true}},
      {"2560x1440@60", {241500, 2560, 48, 32, 80, 1440, 3, 5, 33, true, false}},
      {"3840x2160@60", {594000, 3840, 176, 88, 296, 2160, 8, 10, 72, true, true}},
  };
  auto it = kTimings.find(name);
  if (it == kTimings.end()) return std::nullopt;
  return it->second;
}

}  // namespace sim
