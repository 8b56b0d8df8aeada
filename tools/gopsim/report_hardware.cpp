// Section "hardware": what Start learned about the controller.
#include "tools/gopsim/report.h"

namespace gopsim {

// SnapshotStart copied these values from the driver's state after connect and before the scripted
// events, so events do not show here. When the entry point failed they are the zero defaults of
// StartSnapshot, not readings from the controller.
Json reportHardware(const RunRecord& run) {
  const StartSnapshot& s = run.start;
  Json j;
  j["platform_variant"] = s.platformVariant;
  j["mmio_base"] = hex(s.mmioBase);
  j["relaxed_hardware_mode"] = s.relaxedHardwareMode;
  j["graphics_memory_layout"] = {{"aperture_base", hex(s.apertureBase)},
                                 {"aperture_size_mib", s.apertureSizeMiB},
                                 {"framebuffer_size_mib", s.framebufferSizeMiB},
                                 {"framebuffer_gfx_address", hex(s.framebufferGfxAddress)},
                                 {"framebuffer_device_address", hex(s.framebufferDeviceAddress)},
                                 {"framebuffer_cpu_address", hex(s.framebufferCpuAddress)}};
  return j;
}

}  // namespace gopsim
