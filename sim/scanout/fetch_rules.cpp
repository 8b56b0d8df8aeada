/*
 * Judges whether a running pipe gets its pixels in time, by comparing the registers held in the
 * engine model with the core clock, the data buffer and the memory latency. Both verdict functions
 * return an empty optional when they find no broken rule, otherwise the text of the first one, so
 * the order of the checks decides which reason is reported. They keep no state between calls: the
 * caller's load describes the judged pipe, and the models are read afresh.
 */
#include "sim/scanout/fetch_rules.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "sim/display/core_clock_model.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/display_firmware_model.h"
#include "sim/machine/machine.h"
#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/engine_map.h"

namespace sim {

using namespace engine;

namespace {

constexpr double kPixelsPerClock = 2;
constexpr uint32_t kBufferBlocks = 2048;
constexpr uint32_t kBlockBytes = 512;
constexpr uint32_t kBytesPerPixel = 4;
constexpr uint32_t kUncharacterisedLatencyUs = 2;
constexpr uint32_t kBlocksMask = 0x7FF;
constexpr uint32_t kWatermarkEnable = 1u << 31;
constexpr uint32_t kLineTimeMask = 0x1FF;
// How far the fetch scheduler's line time may be off the real line before
// its requests fall behind.
constexpr double kLineTimeTolerance = 0.05;

uint32_t planeReg(uint32_t p, uint32_t r) { return kPipeBlock + kPipeStride * p + r; }

struct Allocation {
  uint32_t first, last;
};
// Both block numbers are inclusive, so 0x009F0000 reads as 0..159, which is 160 blocks. A register
// of zero is a one-block allocation, not an empty one.
Allocation allocationOf(const DisplayEngineModel& engine, uint32_t p) {
  const uint32_t v = engine.value(planeReg(p, kPlaneBuffer));
  return {v & kBlocksMask, (v >> 16) & kBlocksMask};
}

}  // namespace

std::optional<std::string> CoreClockVerdict(Machine& machine, DisplayEngineModel& engine, const PipeLoad& load) {
  const DisplayCoreModels core = displayCoreModels(machine);
  if (core.coreClock == nullptr) return std::nullopt;
  const double clockKHz = double(core.coreClock->frequencyKHz());
  const double own = clockKHz * (load.single_slice ? 1 : kPixelsPerClock);
  if (load.pixel_khz > own)
    return fmt::format("core clock: pipe {} at {:.2f} MHz needs more than the {:.2f} MHz core clock carries", load.pipe,
                       load.pixel_khz / 1000, clockKHz / 1000);
  double sum = 0;
  uint32_t running = 0;
  for (uint32_t p = 0; p < kPipes; ++p) {
    const std::optional<uint32_t> t = engine.transcoderOfPipe(p);
    if (!t || !(engine.value(planeReg(p, kPlaneCtl)) & kPlaneEnable)) continue;
    sum += engine.streamClockKHz(*t);
    ++running;
  }
  // A lone pipe was already judged above by its own rate. At a 300 MHz core clock several pipes
  // may total 600 MHz, whatever their slice counts.
  if (running > 1 && sum > clockKHz * kPixelsPerClock)
    return fmt::format("core clock: {} pipes at {:.2f} MHz in all need more than the {:.2f} MHz core clock carries",
                       running, sum / 1000, clockKHz / 1000);
  return std::nullopt;
}

std::optional<std::string> PlaneFetchVerdict(Machine& machine, DisplayEngineModel& engine, const PipeLoad& load) {
  const uint32_t p = load.pipe;
  if (!(engine.value(planeReg(p, kPlaneCtl)) & kPlaneEnable)) return std::nullopt;  // nothing fetched
  const DisplayCoreModels core = displayCoreModels(machine);
  if (core.dataBuffer != nullptr && !(core.dataBuffer->powered(0) && core.dataBuffer->powered(1)))
    return fmt::format("underrun: plane {} fetches into an unpowered data buffer", p);
  const Allocation a = allocationOf(engine, p);
  if (a.first > a.last || a.last >= kBufferBlocks)
    return fmt::format("underrun: plane {} data buffer allocation {}..{} is empty or outside the buffer", p, a.first,
                       a.last);
  for (uint32_t q = 0; q < kPipes; ++q) {
    if (q == p || !(engine.value(planeReg(q, kPlaneCtl)) & kPlaneEnable)) continue;
    const Allocation b = allocationOf(engine, q);
    // The ranges are inclusive: 0..159 and 160..319 are disjoint, while 0..160 and 160..319 share
    // a block and fail.
    if (a.first <= b.last && b.first <= a.last)
      return fmt::format("underrun: plane {} data buffer allocation {}..{} overlaps plane {}'s {}..{}", p, a.first,
                         a.last, q, b.first, b.last);
  }
  const uint32_t wm0 = engine.value(planeReg(p, kPlaneWm0));
  if (!(wm0 & kWatermarkEnable)) return fmt::format("underrun: plane {} watermark 0 is not enabled", p);
  uint32_t latencyUs = core.firmware != nullptr ? core.firmware->reportedMemoryLatencyUs() : 0;
  if (latencyUs == 0) latencyUs = kUncharacterisedLatencyUs;
  // The doubled rate of an interlaced pipe counts twice below: it raises the blocks needed and
  // halves the line time expected.
  const double fetchKHz = load.pixel_khz * (load.interlaced ? 2 : 1);
  const double bytesPerUs = fetchKHz / 1000 * kBytesPerPixel;
  // A progressive 148500 kHz pipe reads 594 bytes per us; over 2 us that is 1188 bytes or 2.32
  // blocks, rounded up to 3 so that the last part is covered too.
  const uint32_t needed = uint32_t(std::ceil(latencyUs * bytesPerUs / kBlockBytes));
  const uint32_t blocks = wm0 & kBlocksMask;
  const uint32_t size = a.last - a.first + 1;
  if (blocks < needed)
    return fmt::format("underrun: plane {} watermark 0 of {} blocks does not cover the {} a {} us memory latency takes",
                       p, blocks, needed, latencyUs);
  if (blocks > size)
    return fmt::format("underrun: plane {} watermark 0 of {} blocks exceeds its {}-block allocation", p, blocks, size);
  if (fetchKHz > 0 && load.h_total > 0) {
    const double eighths = 8.0 * load.h_total * 1000 / fetchKHz;
    const uint32_t lineTime = engine.value(kLineTime + 4 * p) & kLineTimeMask;
    // With 2200 pixels per line at 148500 kHz a line lasts 118.52 eighths, so register values 113
    // to 124 pass. For lines under 20 eighths the floor of one eighth is wider than 5 % and leaves
    // room for the register's whole-number steps.
    if (std::abs(double(lineTime) - eighths) > std::max(1.0, eighths * kLineTimeTolerance))
      return fmt::format("underrun: pipe {} line time {}/8 us is not the line's {:.2f}/8 us", p, lineTime, eighths);
  }
  return std::nullopt;
}

}  // namespace sim
