// A video timing as monitors describe it: active, front porch, sync and back
// porch per direction, pixel clock, sync polarities.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct VideoTiming {
  uint32_t pixel_khz = 0;
  uint16_t h_active = 0, h_front = 0, h_sync = 0, h_back = 0;
  uint16_t v_active = 0, v_front = 0, v_sync = 0, v_back = 0;
  bool h_positive = true;
  bool v_positive = true;
  bool interlaced = false;
  uint16_t width_mm = 0, height_mm = 0;

  uint32_t hBlank() const { return uint32_t(h_front) + h_sync + h_back; }
  uint32_t vBlank() const { return uint32_t(v_front) + v_sync + v_back; }
  bool operator==(const VideoTiming&) const = default;
};

// A few standard timings by name ("640x480@60", "1280x720@60",
// "1920x1080@60", "2560x1440@60" (reduced blanking), "3840x2160@60").
std::optional<VideoTiming> standardTiming(const std::string& name);

}  // namespace sim
