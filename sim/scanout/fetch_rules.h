// What the display core needs to keep a running pipe fed, judged from the
// registers as the hardware uses them. The first rule broken is the reason
// the display shows nothing.
//
// Core clock. A pipe's pixel path handles two pixels per core clock cycle
// (one while its compression engine codes a single slice per line), and
// the pipes share the core's blend and fetch path, which also carries two
// pixels per cycle in all. A pipe whose pixel rate, or pipes whose summed
// rate, the running core clock does not carry underrun: reason "core clock:
// ...".
//
// Plane fetch. A plane fetches its lines into the display data buffer
// (2048 blocks of 512 bytes, both banks powered) through its allocation
// (plane buffer allocation: first block bits 10:0, last block bits 26:16),
// which must not overlap another enabled plane's. The fetch keeps ahead of
// the pipe while watermark 0 is enabled (bit 31) with a blocks field (bits
// 10:0) that covers what the pipe reads during one memory latency (the
// latency the display firmware reports, 2 us when it reports none) and fits
// the allocation, and while the pipe's line time (bits 8:0, eighths of a
// microsecond) is the line's real duration (within 5 %, one eighth at
// least), which the fetch scheduler times lines by. Otherwise: reason "underrun:
// ...". Watermark 1 and the transition watermark are not judged: they only
// matter in low-power states a firmware display never enters.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class Machine;
class DisplayEngineModel;

struct PipeLoad {
  uint32_t pipe = 0;
  double pixel_khz = 0;          // the pipe's pixel rate
  uint32_t h_total = 0;          // pixels per line
  bool single_slice = false;     // compressed with one slice per line
  bool interlaced = false;
};

std::optional<std::string> CoreClockVerdict(Machine& machine, DisplayEngineModel& engine, const PipeLoad& load);
std::optional<std::string> PlaneFetchVerdict(Machine& machine, DisplayEngineModel& engine, const PipeLoad& load);

}  // namespace sim
