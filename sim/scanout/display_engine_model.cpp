/*
 * Keeps the display engine's registers in one map and works out status bits such as transcoder
 * active, buffer idle and vertical blank at read time, from that map, the virtual clock and the
 * PLL and port power models. A write first latches double-buffered updates that are due, then
 * stores the value and runs the handler for its block, checks the switch-off order and finally
 * tells the listeners. No timer is involved: a frame boundary takes effect when the next access
 * calls latchDue. Enables made out of order become numbered faults, which faults() returns in the
 * order they arose.
 */
#include "sim/scanout/display_engine_model.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "sim/display/display_pll_model.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"
#include "sim/scanout/engine_map.h"

namespace sim {

using namespace engine;

namespace {

// Stands in when no pixel clock can be worked out, so that code dividing by a frame time gets a
// usable value, about 16667 us, instead of zero.
constexpr double kDefaultFrameUs = 1e6 / 60;

uint32_t transReg(uint32_t t, uint32_t r) { return kTransBlock + kTransStride * t + r; }
uint32_t pipeReg(uint32_t p, uint32_t r) { return kPipeBlock + kPipeStride * p + r; }
// `bits` is the mask applied after the shift, not a number of bits.
uint32_t field(uint32_t v, uint32_t shift, uint32_t bits) { return (v >> shift) & bits; }

std::optional<uint32_t> bufferPort(uint32_t offset) {
  for (uint32_t port = 0; port < kPorts; ++port)
    if (kPortBuffer[port] == offset) return port;
  return std::nullopt;
}

}  // namespace

// The listeners and the scenario callback hold a reference to the model, so it must stay alive for
// as long as the machine, `plls` or `ports` can call them.
DisplayEngineModel& DisplayEngineModel::attach(Machine& machine, DisplayPllModel& plls, PortPowerModel& ports) {
  auto& model = static_cast<DisplayEngineModel&>(machine.addModel(
      "display_engine", std::make_unique<DisplayEngineModel>(machine.clock(), plls, ports), kTransBlock,
      kTransBlock + kTransStride * kTranscoders));
  // Sized by transcoders rather than pipes, because the transcoder configuration registers are
  // addressed in this block too, one stride per transcoder.
  machine.mapModel("display_engine", kPipeBlock, kPipeBlock + kPipeStride * kTranscoders);
  machine.mapModel("display_engine", kScalerBlock, kScalerBlock + kScalerStride * 4);
  machine.mapModel("display_engine", kClockSelect, kClockSelect + 4 * kTranscoders);
  machine.mapModel("display_engine", kLineTime, kLineTime + 4 * kPipes);
  machine.mapModel("display_engine", kEventMask, kEventMask + kEventStride * kPipes);
  for (uint32_t buffer : kPortBuffer) machine.mapModel("display_engine", buffer, buffer + 4);
  machine.registerSection("display_engine",
                          [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  model.setDiagnostics(&machine.bus());
  // A PLL or port power switch-off is a write to another model and does not pass through write32
  // here. Without these two listeners it would go unnoticed until the next write to the engine.
  plls.addListener([&model] { model.checkSwitchOffOrder(); });
  ports.addListener([&model] { model.checkSwitchOffOrder(); });
  return model;
}

void DisplayEngineModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "display_engine", {"plane_surface", "port_buffer_never_idle"});
  if (s.contains("port_buffer_never_idle")) {
    const std::string what = "display_engine.port_buffer_never_idle";
    for (const auto& [key, value] : scenarioObject(s["port_buffer_never_idle"], what).items()) {
      const uint64_t port = scenarioUintText(key, what + " port", kPorts - 1);
      const std::string mode = scenarioText(value, what + "." + key);
      if (mode != "once" && mode != "always") throw ScenarioError(what + "." + key + ": \"once\" or \"always\"");
      buffer_hang_mode_[port] = mode == "once" ? Hang::Once : Hang::Always;
    }
  }
  // The hang modes are read before this return, so a section without surfaces still sets them.
  if (!s.contains("plane_surface")) return;
  const nlohmann::json& surfaces = s["plane_surface"];
  if (!surfaces.is_array() || surfaces.size() > kPipes)
    throw ScenarioError("display_engine.plane_surface: an array of at most 3 graphics addresses");
  // Sets the armed and the live copy together, so the firmware's surface is what the scanout sees
  // from the start and no update is left waiting. Listeners are not called, and planes beyond the
  // end of the array keep their value.
  for (uint32_t p = 0; p < surfaces.size(); ++p)
    live_[pipeReg(p, kPlaneSurface)] = reg(pipeReg(p, kPlaneSurface)) =
        uint32_t(scenarioUint(surfaces[p], "display_engine.plane_surface", UINT32_MAX));
}

// A register that was never written is looked up without being added to the map, and reads 0
// unless it is one of the event masks below.
uint32_t DisplayEngineModel::value(uint32_t offset) const {
  auto it = regs_.find(offset);
  if (it != regs_.end()) return it->second;
  // Vertical-blank events are masked at reset.
  for (uint32_t p = 0; p < kPipes; ++p)
    if (offset == kEventMask + kEventStride * p) return kEventVblank;
  return 0;
}

// Sorts an offset into its pipe and latch group, and tells whether writing it arms the group.
// groupRegisters must list the same registers: one accepted here but absent there would not be
// copied to live_ by latchGroup.
std::optional<DisplayEngineModel::Buffered> DisplayEngineModel::buffered(uint32_t offset) {
  for (uint32_t p = 0; p < kPipes; ++p) {
    for (uint32_t r : {kPlaneCtl, kPlaneOffset, kPlaneStrideReg, kPlaneSize, kPlaneSurface, kPlaneXOffset})
      if (offset == pipeReg(p, r)) return Buffered{p, kPlaneGroup, r == kPlaneSurface};
    const uint32_t scaler = kScalerBlock + kScalerStride * p;
    for (uint32_t r : {kScalerWinPos, kScalerWinSize, kScalerCtl})
      if (offset == scaler + r) return Buffered{p, kScalerGroup, r == kScalerWinSize};
    // The source size sits in the transcoder block but is indexed by pipe number. As the sole
    // register of its group, it arms itself.
    if (offset == transReg(p, kPipeSrc)) return Buffered{p, kSourceGroup, true};
  }
  return std::nullopt;
}

std::vector<uint32_t> DisplayEngineModel::groupRegisters(uint32_t p, Group g) {
  const uint32_t scaler = kScalerBlock + kScalerStride * p;
  switch (g) {
    case kPlaneGroup:
      return {pipeReg(p, kPlaneCtl),  pipeReg(p, kPlaneOffset),  pipeReg(p, kPlaneStrideReg),
              pipeReg(p, kPlaneSize), pipeReg(p, kPlaneSurface), pipeReg(p, kPlaneXOffset)};
    case kScalerGroup: return {scaler + kScalerWinPos, scaler + kScalerWinSize, scaler + kScalerCtl};
    case kSourceGroup: return {transReg(p, kPipeSrc)};
    default: return {};
  }
}

// Subtracting the block's base gives back the register's offset within the block, which is the key
// of the name tables. A register added to buffered() needs a name here as well, since at() throws
// on an absent key.
std::string DisplayEngineModel::bufferedName(uint32_t offset) {
  const std::optional<Buffered> b = buffered(offset);
  if (!b) return {};
  const uint32_t p = b->pipe;
  const uint32_t scaler = kScalerBlock + kScalerStride * p;
  static const std::map<uint32_t, const char*> kPlane = {
      {kPlaneCtl, "control"}, {kPlaneOffset, "offset"},   {kPlaneStrideReg, "stride"},
      {kPlaneSize, "size"},   {kPlaneSurface, "surface"}, {kPlaneXOffset, "x offset"}};
  static const std::map<uint32_t, const char*> kScaler = {
      {kScalerWinPos, "window position"}, {kScalerWinSize, "window size"}, {kScalerCtl, "control"}};
  switch (b->group) {
    case kPlaneGroup: return fmt::format("plane {} {}", p, kPlane.at(offset - pipeReg(p, 0)));
    case kScalerGroup: return fmt::format("scaler {} {}", p, kScaler.at(offset - scaler));
    default: return fmt::format("pipe {} source size", p);
  }
}

// Latches first, so that a frame boundary passed since the last access is already reflected in the
// answer.
uint32_t DisplayEngineModel::live(uint32_t offset) {
  if (!buffered(offset)) return value(offset);
  latchDue();
  auto it = live_.find(offset);
  return it != live_.end() ? it->second : 0;
}

// A register missing from live_ counts as 0, the same as value() gives for one not yet written, so
// an untouched group is not waiting. Writing the value that is already live leaves nothing waiting
// either.
bool DisplayEngineModel::groupWaiting(uint32_t p, Group g) const {
  for (uint32_t offset : groupRegisters(p, g)) {
    auto it = live_.find(offset);
    if ((it != live_.end() ? it->second : 0) != value(offset)) return true;
  }
  return false;
}

// Copies the whole group, including registers written after the arming write, and clears the
// arming time so that the next update has to be armed afresh.
void DisplayEngineModel::latchGroup(uint32_t p, Group g) {
  for (uint32_t offset : groupRegisters(p, g)) live_[offset] = value(offset);
  armed_us_[p][g].reset();
}

// Runs at the start of read32, write32 and live(), which makes latching look as if it had happened
// at the frame boundary itself. It must run before the registers change, because it judges the
// time gone by with the timing and routing that were in force.
void DisplayEngineModel::latchDue() {
  for (uint32_t p = 0; p < kPipes; ++p) {
    if (!waiting_[p]) continue;
    const std::optional<uint32_t> t = transcoderOfPipe(p);
    bool still = false;
    for (uint32_t i = 0; i < kGroups; ++i) {
      const Group g = Group(i);
      // With no running transcoder there is no vertical blank to wait for, so armed and unarmed
      // groups alike go live now.
      if (!t) {
        latchGroup(p, g);
        continue;
      }
      if (const std::optional<uint64_t> armed = armed_us_[p][g]) {
        // The frame boundary the pipe event status counts (eventStatusRead).
        const double frame = frameTimeUs(*t);
        const uint64_t start = trans_enabled_us_[*t];
        // An update armed before the transcoder was enabled counts from the enable. The comparison
        // also keeps the unsigned subtraction from wrapping.
        const uint64_t since = *armed > start ? *armed - start : 0;
        // Compares whole frames completed at arming and now. With 16667 us frames and an enable at
        // 0, an update armed at 20000 lies in frame 1; at 30000 that is still frame 1 and nothing
        // happens, while at 33400 the count is 2 and the group goes live.
        if (std::floor(double(clock_.now() - start) / frame) > std::floor(double(since) / frame)) latchGroup(p, g);
      }
      still = still || groupWaiting(p, g);
    }
    waiting_[p] = still;
  }
}

// Expects the new value to be stored already, since it copies from value(). On a stopped pipe only
// the register just written goes live here; on a running one the pipe is marked for latchDue.
void DisplayEngineModel::onBufferedWrite(const Buffered& b, uint32_t offset) {
  if (!transcoderOfPipe(b.pipe)) {
    live_[offset] = value(offset);
    return;
  }
  waiting_[b.pipe] = true;
  if (b.arms && !armed_us_[b.pipe][b.group]) armed_us_[b.pipe][b.group] = clock_.now();
}

// Only reports. The write itself still lands, because writeRegister goes on to store it. Rewriting
// the value already held is not reported, so a driver may repeat its timing while the transcoder
// runs.
void DisplayEngineModel::onTimingWrite(uint32_t t, uint32_t offset, uint32_t old, uint32_t v) {
  if (v == old || !transcoderBusy(t) || diagnostics_ == nullptr) return;
  diagnostics_->diagnose(fmt::format("transcoder {} timing register 0x{:05X} changed while transcoder {} {}", t, offset,
                                     t, (value(pipeReg(t, kTransConf)) & kConfEnable) ? "was running"
                                                                                      : "had not yet stopped"));
}

// A port number out of range yields the default signal, which is off. The buffer is read through
// bufferRead so that wake time, power, clock and faults are taken into account.
DisplayEngineModel::PortSignal DisplayEngineModel::portSignal(uint32_t port) {
  PortSignal s;
  if (port >= kPorts) return s;
  const uint32_t buffer = bufferRead(port);
  s.on = (buffer & kBufferEnable) && !(buffer & kBufferIdle);
  s.symbol_khz = portClockKHz(port);
  // The field holds the lane count minus one, so 3 means four lanes.
  s.lanes = field(buffer, kBufferLanesShift, kBufferLanesBits) + 1;
  s.session = buffer_sessions_[port];
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    if (field(value(transReg(t, kFuncCtl)), kFuncPortShift, kFuncPortBits) != kPortSelect[port]) continue;
    const uint32_t transport = value(transReg(t, kTransport));
    if (transport & kTransportEnable) s.pattern = field(transport, kTransportPatternShift, kTransportPatternBits);
    // The search ends at the lowest-numbered transcoder selecting the port, even when its
    // transport is off; the pattern is then nullopt.
    break;
  }
  return s;
}

std::optional<uint32_t> DisplayEngineModel::portOfSelect(uint32_t select) {
  for (uint32_t port = 0; port < kPorts; ++port)
    if (kPortSelect[port] == select) return port;
  return std::nullopt;
}

// A code that matches no port gives nullopt, which callers treat as no clock selected.
std::optional<uint32_t> DisplayEngineModel::clockPortOf(uint32_t t) const {
  const uint32_t code = value(kClockSelect + 4 * t) >> kClockSelectShift;
  for (uint32_t port = 0; port < kPorts; ++port)
    if (kPortClock[port] == code) return port;
  return std::nullopt;
}

bool DisplayEngineModel::portClockRunning(uint32_t port) const { return plls_.locked(pllOfPort(port)); }

double DisplayEngineModel::portClockKHz(uint32_t port) const { return plls_.frequencyKHz(pllOfPort(port)); }

bool DisplayEngineModel::portPowered(uint32_t port) { return ports_.powered(kPortPowerRequestBit[port]); }

// Worked out afresh on each call, so a PLL that loses its lock stops the transcoder at once,
// without a register write. A transcoder with a latched enable fault does not count as running
// even if its clock comes up later.
bool DisplayEngineModel::transcoderRunning(uint32_t t) const {
  if ((value(pipeReg(t, kTransConf)) & kConfEnable) == 0 || trans_fault_[t]) return false;
  const std::optional<uint32_t> port = clockPortOf(t);
  return port && portClockRunning(*port);
}

// If several running transcoders name the same pipe, the lowest-numbered one is taken.
std::optional<uint32_t> DisplayEngineModel::transcoderOfPipe(uint32_t p) const {
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    const uint32_t func = value(transReg(t, kFuncCtl));
    if ((func & kFuncEnable) && field(func, kFuncInputShift, kFuncInputBits) == p && transcoderRunning(t)) return t;
  }
  return std::nullopt;
}

double DisplayEngineModel::streamClockKHz(uint32_t t) const {
  const std::optional<uint32_t> port = clockPortOf(t);
  if (!port || !portClockRunning(*port)) return 0;
  const double clock = portClockKHz(*port);
  const uint32_t func = value(transReg(t, kFuncCtl));
  if (field(func, kFuncModeShift, kFuncModeBits) == kModeDp) {
    const uint32_t n = value(transReg(t, kLinkN)) & kMNValueMask;
    if (n == 0) return 0;
    // With a 270000 kHz symbol clock, M = 11 and N = 20 this gives 148500 kHz. N = 0, as in a
    // register not yet written, was turned away above.
    return clock * double(value(transReg(t, kLinkM)) & kMNValueMask) / double(n);
  }
  // TMDS: one character per pixel at 8 bits per colour, more with deep colour.
  static constexpr uint32_t kBpc[8] = {8, 10, 6, 12, 0, 0, 0, 0};
  // At 12 bits a TMDS clock of 222750 kHz carries 222750 * 8 / 12 = 148500 kHz of pixels. 6 bits
  // is raised to 8 and leaves the clock unchanged; a zero entry means the depth is not known and
  // the result is 0.
  const uint32_t bpc = kBpc[field(func, kFuncDepthShift, kFuncDepthBits)];
  return bpc == 0 ? 0 : clock * 8.0 / std::max(bpc, 8u);
}

double DisplayEngineModel::frameTimeUs(uint32_t t) const {
  const double pixel = streamClockKHz(t);
  // The upper half holds the total minus one, so an unwritten register counts as 1 and the frame
  // time cannot become zero.
  const uint32_t htotal = (value(transReg(t, kHTotal)) >> 16) + 1;
  const uint32_t vtotal = (value(transReg(t, kVTotal)) >> 16) + 1;
  if (pixel <= 0) return kDefaultFrameUs;
  // An interlaced timing blanks after each of its two fields.
  const bool interlaced = field(value(pipeReg(t, kTransConf)), kConfScanShift, kConfScanBits) == 1;
  // Pixels divided by kHz give milliseconds, hence the factor 1000. A total of 2200 by 1125 at
  // 148500 kHz takes 16667 us, or 8333 us per field when interlaced.
  return double(htotal) * vtotal * 1000.0 / pixel / (interlaced ? 2 : 1);
}

// The idle bit is not stored but derived here. A hung buffer returns with the bit clear although
// it is disabled, which is what keeps a driver polling for idle waiting.
uint32_t DisplayEngineModel::bufferRead(uint32_t port) {
  uint32_t v = value(kPortBuffer[port]) & ~kBufferIdle;
  if (buffer_hung_[port].on) return v;  // lanes still powering down
  // With a wake time of 1000 us, a buffer enabled at 5000 reads idle up to 5999 and awake from
  // 6000. Losing power or clock later makes it read idle again.
  const bool awake = (v & kBufferEnable) && !buffer_fault_[port] &&
                     clock_.now() - buffer_enabled_us_[port] >= kBufferWakeUs && portPowered(port) &&
                     portClockRunning(port);
  return awake ? v : (v | kBufferIdle);
}

// Reading changes nothing: the vertical-blank bit stays set on repeated reads until a write moves
// the clear time forward.
uint32_t DisplayEngineModel::eventStatusRead(uint32_t p) {
  uint32_t v = value(kEventStatus + kEventStride * p) & ~kEventVblank;
  if (value(kEventMask + kEventStride * p) & kEventVblank) return v;
  const std::optional<uint32_t> t = transcoderOfPipe(p);
  if (!t) return v;
  // A frame boundary between the last clear and now.
  const double frame = frameTimeUs(*t);
  const uint64_t start = trans_enabled_us_[*t];
  // A clear made before the transcoder was enabled counts as made at the enable, so the first
  // blank is reported after one full frame. The subtraction cannot wrap.
  const uint64_t since = event_cleared_us_[p] > start ? event_cleared_us_[p] - start : 0;
  const bool blanked = std::floor(double(clock_.now() - start) / frame) > std::floor(double(since) / frame);
  return blanked ? (v | kEventVblank) : v;
}

uint32_t DisplayEngineModel::read32(uint32_t offset) {
  latchDue();
  if (auto port = bufferPort(offset)) return bufferRead(*port);
  for (uint32_t p = 0; p < kPipes; ++p)
    if (offset == kEventStatus + kEventStride * p) return eventStatusRead(p);
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    if (offset == pipeReg(t, kTransConf)) {
      const uint32_t v = value(offset) & ~kConfActive;
      const bool stopping = (v & kConfEnable) == 0 && clock_.now() < trans_stop_until_us_[t];
      // A transcoder with an enable fault does not show active, so a driver polling for the bit
      // after a wrong enable will not see it set.
      return transcoderRunning(t) || stopping ? (v | kConfActive) : v;
    }
  }
  return value(offset);
}

void DisplayEngineModel::write32(uint32_t offset, uint32_t v) {
  // An update whose frame boundary has passed must go live with the values it had then, before
  // this write alters the armed copy.
  latchDue();
  writeRegister(offset, v);
  // Runs for every buffered register, including plane control, for which writeRegister returns
  // early. Listeners come last so that they see the finished state.
  if (const std::optional<Buffered> b = buffered(offset)) onBufferedWrite(*b, offset);
  checkSwitchOffOrder();
  for (auto& l : listeners_) l();
}

// Looks only at the enable bit and the stop time, not at clock or faults, so a transcoder whose
// PLL was just taken away still counts as busy and the check can report it.
bool DisplayEngineModel::transcoderBusy(uint32_t t) const {
  return (value(pipeReg(t, kTransConf)) & kConfEnable) != 0 || clock_.now() < trans_stop_until_us_[t];
}

void DisplayEngineModel::switchOffFault(uint32_t t, const std::string& what) {
  // checkSwitchOffOrder repeats its tests after each write, so without this return one missing
  // feed would be reported again and again. Only the first fault is kept until the next enable.
  if (off_fault_[t]) return;  // the transcoder is hung already
  const bool enabled = (value(pipeReg(t, kTransConf)) & kConfEnable) != 0;
  const std::string text = fmt::format("{} switched off while transcoder {} {}", what, t,
                                       enabled ? "was enabled" : "had not yet stopped");
  off_fault_[t] = latch(text);
  if (diagnostics_ != nullptr) diagnostics_->diagnose(text);
}

// Each feed is judged once it was seen on during the transcoder's busy
// time: a transcoder enabled without one has an enable fault instead.
void DisplayEngineModel::checkSwitchOffOrder() {
  checkHungBuffers();
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    Feeds& f = feeds_[t];
    if (!transcoderBusy(t)) {
      // Forgets what was seen, so that feeds may be switched off freely once the last frame is
      // out.
      f = {};
      continue;
    }
    const uint32_t func = value(transReg(t, kFuncCtl));
    if (func & kFuncEnable) {
      f.function = true;
      const std::optional<uint32_t> port = portOfSelect(field(func, kFuncPortShift, kFuncPortBits));
      // Moving the function to another port does not count as cutting the old port's power; the
      // new port must first be seen powered.
      if (port != f.port) f.power = false;  // judged for the port now driven
      f.port = port;
    } else if (f.function) {
      switchOffFault(t, fmt::format("the port function of transcoder {}", t));
    }
    const std::optional<uint32_t> clockPort = clockPortOf(t);
    // The first clock port seen is kept. Changing the select to a different port takes the other
    // branch, just as clearing it does, because the transcoder loses the clock it was running on.
    if (clockPort && (!f.clock_port || f.clock_port == clockPort)) {
      f.clock_port = clockPort;
    } else if (f.clock_port) {
      switchOffFault(t, fmt::format("the clock select of transcoder {}", t));
    }
    // Judged by whether the PLL is requested, not by whether it is locked, and only after a
    // request was seen during this busy time.
    if (f.clock_port) {
      if (plls_.requested(pllOfPort(*f.clock_port))) {
        f.pll = true;
      } else if (f.pll) {
        switchOffFault(t, fmt::format("PLL {}", pllOfPort(*f.clock_port)));
      }
    }
    if (f.port) {
      // f.port outlives a cleared function enable, so the power of the port last driven goes on
      // being checked until the transcoder has stopped.
      if (ports_.requested(kPortPowerRequestBit[*f.port])) {
        f.power = true;
      } else if (f.power) {
        switchOffFault(t, fmt::format("port {} power", *f.port));
      }
    }
  }
}

// A buffer whose lanes hang in their power-down still draws on its port's
// power and clock.
void DisplayEngineModel::checkHungBuffers() {
  for (uint32_t port = 0; port < kPorts; ++port) {
    Hung& h = buffer_hung_[port];
    if (!h.on || h.reported) continue;
    // Only a feed that was on when the hang began can be reported. If both have gone by the time
    // of the check, power is the one named.
    const char* what = h.power && !ports_.requested(kPortPowerRequestBit[port]) ? "power"
                       : h.pll && !plls_.requested(pllOfPort(port))             ? "PLL"
                                                                                 : nullptr;
    if (what == nullptr) continue;
    // One report per hang; enabling the buffer again, or a new hang, replaces the record.
    h.reported = true;
    if (diagnostics_ != nullptr)
      diagnostics_->diagnose(
          fmt::format("port {} {} switched off while port buffer {} was not idle", port, what, port));
  }
}

bool DisplayEngineModel::pictureRunning(uint32_t port) const {
  if (port >= kPorts) return false;
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    const uint32_t func = value(transReg(t, kFuncCtl));
    if (!(func & kFuncEnable) || field(func, kFuncPortShift, kFuncPortBits) != kPortSelect[port] || !transcoderRunning(t))
      continue;
    const uint32_t p = field(func, kFuncInputShift, kFuncInputBits);
    // The input field can hold a number with no pipe behind it, so the range test must come before
    // plane_fault_ is indexed.
    if (p < kPipes && (value(pipeReg(p, kPlaneCtl)) & kPlaneEnable) && !plane_fault_[p]) return true;
  }
  return false;
}

// Differs from pictureRunning in testing transcoderBusy, which stays true through the last frame,
// and in ignoring the plane.
bool DisplayEngineModel::streamRunning(uint32_t port) const {
  if (port >= kPorts) return false;
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    const uint32_t func = value(transReg(t, kFuncCtl));
    if (!(func & kFuncEnable) || field(func, kFuncPortShift, kFuncPortBits) != kPortSelect[port]) continue;
    // A transcoder switched off still sends the frame it is in.
    const std::optional<uint32_t> clockPort = clockPortOf(t);
    if (transcoderBusy(t) && !trans_fault_[t] && clockPort && portClockRunning(*clockPort)) return true;
  }
  return false;
}

std::vector<std::string> DisplayEngineModel::blocksOn() {
  std::vector<std::string> on;
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    // Goes through read32 because the active bit is derived there and is not in the stored value.
    // A transcoder finishing its last frame is therefore still listed.
    if (read32(pipeReg(t, kTransConf)) & (kConfEnable | kConfActive)) on.push_back(fmt::format("transcoder {}", t));
    if (value(transReg(t, kFuncCtl)) & kFuncEnable) on.push_back(fmt::format("port function of transcoder {}", t));
    if (value(transReg(t, kTransport)) & kTransportEnable) on.push_back(fmt::format("transport of transcoder {}", t));
    if (clockPortOf(t)) on.push_back(fmt::format("clock select of transcoder {}", t));
  }
  for (uint32_t p = 0; p < kPipes; ++p) {
    if (value(pipeReg(p, kPlaneCtl)) & kPlaneEnable) on.push_back(fmt::format("plane {}", p));
    if (value(kScalerBlock + kScalerStride * p + kScalerCtl) & kScalerEnable) on.push_back(fmt::format("scaler {}", p));
  }
  for (uint32_t port = 0; port < kPorts; ++port) {
    if (value(kPortBuffer[port]) & kBufferEnable) on.push_back(fmt::format("port buffer {}", port));
    if (buffer_hung_[port].on) on.push_back(fmt::format("port buffer {} not idle", port));
    if (plls_.requested(pllOfPort(port))) on.push_back(fmt::format("PLL {}", pllOfPort(port)));
    if (ports_.requested(kPortPowerRequestBit[port])) on.push_back(fmt::format("port {} power", port));
  }
  return on;
}

// The old value is fetched before anything is stored, since the handlers find switch-on and
// switch-off edges by comparing the two. Buffer, plane control and transcoder configuration are
// stored before their handlers run.
void DisplayEngineModel::writeRegister(uint32_t offset, uint32_t v) {
  const uint32_t old = value(offset);
  if (auto port = bufferPort(offset)) {
    reg(offset) = v & ~kBufferIdle;
    onPortBuffer(*port, old, v);
    return;
  }
  for (uint32_t p = 0; p < kPipes; ++p) {
    if (offset == kEventStatus + kEventStride * p) {
      // Clearing means moving the reference time to now; the bit itself is not stored, and
      // eventStatusRead derives it from that time.
      if (v & kEventVblank) event_cleared_us_[p] = clock_.now();
      reg(offset) = v & ~kEventVblank;
      return;
    }
    if (offset == pipeReg(p, kPlaneCtl)) {
      reg(offset) = v;
      onPlaneControl(p, old, v);
      return;
    }
  }
  for (uint32_t t = 0; t < kTranscoders; ++t) {
    if (offset == pipeReg(t, kTransConf)) {
      reg(offset) = v & ~kConfActive;
      onTranscoderConf(t, old, v);
      return;
    }
    // No return here or after the timing check: both only observe, and the store at the end still
    // has to happen.
    if (offset == transReg(t, kTransport)) onTransportWhileWaking(t);
    for (uint32_t r : {kHTotal, kHBlank, kHSync, kVTotal, kVBlank, kVSync, kVSyncShift})
      if (offset == transReg(t, r)) onTimingWrite(t, offset, old, v);
  }
  reg(offset) = v;
}

// The lanes of a waking port buffer calibrate on what the transport sends
// when the buffer comes up; a transport written before the buffer reports
// awake leaves them misaligned until the buffer is switched off.
void DisplayEngineModel::onTransportWhileWaking(uint32_t t) {
  const uint32_t func = value(transReg(t, kFuncCtl));
  const std::optional<uint32_t> port = portOfSelect(field(func, kFuncPortShift, kFuncPortBits));
  // An earlier fault of the buffer is kept, so the first cause stays the one reported. Any
  // transport write in the wake time counts, even one that repeats the old value.
  if (!port || buffer_fault_[*port] || !(value(kPortBuffer[*port]) & kBufferEnable)) return;
  if (clock_.now() - buffer_enabled_us_[*port] >= kBufferWakeUs) return;
  buffer_fault_[*port] =
      latch(fmt::format("transport of transcoder {} written while port buffer {} was still waking", t, *port));
}

// Also has a side effect: any write with the enable bit clear drops the fault. Callers must
// therefore pass every write of the register through here, not only those that enable.
bool DisplayEngineModel::switchedOn(uint32_t old, uint32_t v, uint32_t enable, Latched& fault) {
  if (!(v & enable)) fault.reset();  // switching off ends what a faulty enable started
  return (v & enable) && !(old & enable);
}

void DisplayEngineModel::onTranscoderConf(uint32_t t, uint32_t old, uint32_t v) {
  // Must come before switchedOn, which drops the fault on this same write. Otherwise a transcoder
  // that never ran properly would be given a last frame to finish.
  if ((old & kConfEnable) && !(v & kConfEnable) && !trans_fault_[t]) {
    // The stop latency: the frame under way is finished first.
    const std::optional<uint32_t> port = clockPortOf(t);
    if (port && portClockRunning(*port)) {
      const double frame = frameTimeUs(t);
      const double sent = double(clock_.now() - trans_enabled_us_[t]);
      // Rounds up to the end of the current frame, counted from the enable. Enabled at 1000 and
      // cleared at 21000 with 16667 us frames, it has sent 1.2 frames, so it stops after the
      // second, at about 34334. Without a running clock no stop time is set and the transcoder is
      // free at once.
      trans_stop_until_us_[t] = trans_enabled_us_[t] + uint64_t(std::ceil((std::floor(sent / frame) + 1) * frame));
    }
  }
  // Rewriting the register with the enable bit already set ends here, so the frame count keeps its
  // origin.
  if (!switchedOn(old, v, kConfEnable, trans_fault_[t])) return;
  trans_enabled_us_[t] = clock_.now();
  trans_stop_until_us_[t] = 0;
  // A switch-off fault outlasts the disable and ends only here, while switchedOn already drops an
  // enable fault when the bit is cleared.
  off_fault_[t].reset();
  // Needed when the transcoder is enabled again within its last frame: it was busy throughout, so
  // checkSwitchOffOrder had no chance to forget the old feeds.
  feeds_[t] = {};
  const std::optional<uint32_t> port = clockPortOf(t);
  if (!port) {
    trans_fault_[t] = latch(fmt::format("transcoder {} enabled without a port clock selected", t));
  } else if (!portClockRunning(*port)) {
    trans_fault_[t] = latch(fmt::format("transcoder {} enabled before its PLL locked", t));
  }
}

void DisplayEngineModel::onPlaneControl(uint32_t p, uint32_t old, uint32_t v) {
  if (!switchedOn(old, v, kPlaneEnable, plane_fault_[p])) return;
  // The fault stays until the plane is switched off, even if the transcoder starts in the
  // meantime.
  if (!transcoderOfPipe(p)) {
    plane_fault_[p] = latch(fmt::format("plane {} enabled before its pipe and transcoder were running", p));
  }
}

void DisplayEngineModel::onPortBuffer(uint32_t port, uint32_t old, uint32_t v) {
  if ((old & kBufferEnable) && !(v & kBufferEnable)) {
    const Hang mode = buffer_hang_mode_[port];
    // "Once" hangs while the count is still 0, so the second switch-off of that buffer completes
    // normally.
    if (mode == Hang::Always || (mode == Hang::Once && buffer_hangs_[port] == 0)) {
      ++buffer_hangs_[port];
      // Records which feeds are requested at this moment, so that one already off beforehand is
      // not reported later.
      buffer_hung_[port] = Hung{true, ports_.requested(kPortPowerRequestBit[port]), plls_.requested(pllOfPort(port))};
    }
  }
  if (v & kBufferEnable) buffer_hung_[port] = Hung{};
  if (!switchedOn(old, v, kBufferEnable, buffer_fault_[port])) return;
  buffer_enabled_us_[port] = clock_.now();
  // Counted even if the enable turns out to be faulty below.
  ++buffer_sessions_[port];
  std::optional<uint32_t> function;
  for (uint32_t t = 0; t < kTranscoders && !function; ++t)
    if (field(value(transReg(t, kFuncCtl)), kFuncPortShift, kFuncPortBits) == kPortSelect[port]) function = t;
  // Only the first unmet condition is latched, in the order power, function, clock. The later
  // tests rely on the earlier ones: `function` is dereferenced only once it is known to be set.
  if (!portPowered(port)) {
    buffer_fault_[port] = latch(fmt::format("port buffer {} enabled without port power", port));
  } else if (!function) {
    // A transcoder with no clock selected gives nullopt, which compares unequal to any port and so
    // ends up here too.
    buffer_fault_[port] = latch(fmt::format("port buffer {} enabled before its port function", port));
  } else if (clockPortOf(*function) != port || !portClockRunning(port)) {
    buffer_fault_[port] = latch(fmt::format("port buffer {} enabled without its port clock", port));
  }
}

std::vector<std::string> DisplayEngineModel::faults() const {
  std::vector<Fault> all;
  for (const auto& f : trans_fault_)
    if (f) all.push_back(*f);
  for (const auto& f : off_fault_)
    if (f) all.push_back(*f);
  for (const auto& f : plane_fault_)
    if (f) all.push_back(*f);
  for (const auto& f : buffer_fault_)
    if (f) all.push_back(*f);
  // The sequence numbers come from one counter shared by the four arrays, so sorting by them
  // restores the order in which the faults arose across blocks.
  std::sort(all.begin(), all.end(), [](const Fault& a, const Fault& b) { return a.sequence < b.sequence; });
  std::vector<std::string> out;
  for (const Fault& f : all) out.push_back(f.text);
  return out;
}

}  // namespace sim
