// The display engine between the framebuffer and the ports, as register
// models: transcoders with their timing, M/N, port function, port clock and
// DisplayPort transport; pipes with source size and depth; primary planes;
// pipe scalers; port power; port buffers; line time and vertical-blank
// events. Registers keep what is written (read-only bits excepted); what the
// hardware does on top:
//  - transcoder configuration bit 30 (active) follows the enable bit once the
//    transcoder's port clock runs;
//  - a port power state bit follows its request after a few microseconds;
//  - a port buffer reports idle (bit 7) until it is enabled with its port
//    powered and clocked;
//  - the pipe event status latches a vertical blank, when unmasked, at each
//    frame boundary of the transcoder feeding the pipe (frames counted from
//    its enable); writing 1 clears it.
// The order constraints are checked as the hardware meets them: a transcoder
// enabled without its port clock running, a plane enabled before its pipe's
// transcoder runs, a port buffer enabled before a transcoder's port function
// selects the port, without the port's clock or without its power. Such an
// enable is latched as a fault (the block runs garbage until it is switched
// off again), and the scanout reports the first fault as the reason for "no
// signal". So is a DisplayPort transport written while the port buffer it
// sends through is still waking (its lanes calibrate on what arrives when
// they come up).
//
// Switching off has its order too. A transcoder whose enable is cleared
// finishes the frame it is sending: it stays active (bit 30) until that
// frame's end, the stop latency a driver waits out by polling bit 30. While
// a transcoder is enabled or still finishing its frame, what feeds it must
// stay on: its port function, its clock select, the PLL that clock comes
// from and the power of the port its function drives. Switching one of
// them off under it leaves the transcoder hung mid-frame; that is latched
// as a fault of the transcoder (until it is enabled again) and reported as
// a hardware diagnostic.
//
// Double buffering. While a pipe runs (a running transcoder takes it as
// input), what it scans out is changed only at the start of its vertical
// blank, so that no frame shows half of an update. Its plane registers
// (control, offset, stride, size, surface, x offset), its scaler's window
// position, window size and control, and its source size are double
// buffered: a write lands in the armed copy, which is what a read returns,
// while the scanout reads the live copy. An update is armed by one write per
// block, the last of the block's programming: the plane surface for the
// plane, the window size for the scaler, the source size for itself; at the
// first vertical blank after the arming write every armed copy of that block
// becomes live, including those written after it. A plane register written
// without a later surface write stays waiting however many frames pass.
// While the pipe is off no vertical blank comes and writes take effect at
// once; so does whatever was waiting when the pipe stops. The vertical
// blank that latches an update is the one the pipe event status reports:
// the same frame boundary, at the same instant.
//
// The transcoder timing registers (horizontal and vertical total, blank and
// sync, vertical sync shift) are not double buffered: the timing generator
// counts with them as they are, and changing one while the transcoder runs
// or finishes its last frame breaks the frame under way (the sink loses
// sync). Such a write is reported as a hardware diagnostic.
//
// Scenario section "display_engine":
//   { "plane_surface": ["0x0C000000", ...] }  the plane surface registers of
//   planes 0, 1, 2 in order as the boot firmware left them (0 at reset).
//   { "port_buffer_never_idle": {"1": "once", "2": "always"} }  a port
//   buffer whose lanes hang in their power-down: after its enable is cleared
//   its idle bit never sets, the first time only ("once") or every time
//   ("always"); enabling it again ends the hang. While a buffer hangs its
//   port's power and PLL must stay on: switching one of them off is a
//   hardware diagnostic, and hardware_after_stop lists the buffer as
//   "port buffer N not idle".
//
// What a port sends on its main link (portSignal) is what the attached
// sink's link training sees; listeners hear of every register write, after
// which that may have changed.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/aux_power_model.h"
#include "sim/display/register_bus.h"

namespace sim {

class Machine;
class DisplayPllModel;

struct TrainedLink {
  uint32_t symbol_clock_khz = 0;  // link rate / 10 (270000 for 2.7 Gb/s)
  uint32_t lanes = 0;
};

class DisplayEngineModel : public RegisterModel {
 public:
  // A port buffer's lanes power up and calibrate for this long after the
  // enable (its idle bit stays set meanwhile).
  static constexpr uint64_t kBufferWakeUs = 1000;

  // The ports' power wells (0x45454) are their own model; the engine asks it
  // whether a port has power.
  DisplayEngineModel(VirtualClock& clock, DisplayPllModel& plls, PortPowerModel& ports)
      : clock_(clock), plls_(plls), ports_(ports) {}
  static DisplayEngineModel& attach(Machine& machine, DisplayPllModel& plls, PortPowerModel& ports);
  void configure(const nlohmann::json& section);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // What a register holds (no side effects): for a double-buffered
  // register its armed copy.
  uint32_t value(uint32_t offset) const;
  // What the hardware uses now: for a double-buffered register its live
  // copy (the update latched by the last vertical blank), for any other its
  // value.
  uint32_t live(uint32_t offset);
  // The name of a double-buffered register ("plane 0 surface", "pipe 1
  // source size", ...), empty for another.
  static std::string bufferedName(uint32_t offset);

  // What port 0..4 sends: whether its buffer drives the lanes (enabled,
  // awake, powered and clocked, no latched fault), the clock, the lanes
  // (buffer lane field), the pattern field of the enabled transport of the
  // transcoder whose function selects the port (nullopt: none), and a count
  // of the buffer's enables.
  struct PortSignal {
    bool on = false;
    double symbol_khz = 0;
    uint32_t lanes = 0;
    std::optional<uint32_t> pattern;
    uint64_t session = 0;
  };
  PortSignal portSignal(uint32_t port);
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  // Where switch-off order faults are reported (none: not reported).
  void setDiagnostics(RegisterBus* bus) { diagnostics_ = bus; }
  // Checks that nothing feeding a busy transcoder was switched off; the
  // PLL and port power models call it after their writes.
  void checkSwitchOffOrder();
  // Whether transcoder t is enabled or still finishing its last frame.
  bool transcoderBusy(uint32_t t) const;
  // The engine's blocks still switched on, in words ("transcoder 0",
  // "port buffer 1", "PLL 2", "port 1 power", ...).
  std::vector<std::string> blocksOn();
  // Whether a running transcoder drives `port` from a pipe whose plane is
  // enabled (a picture a backlight may light).
  bool pictureRunning(uint32_t port) const;
  // Whether a transcoder sends a video stream out of `port`, with or
  // without a plane, up to the end of its last frame (valid video as a
  // panel sees it).
  bool streamRunning(uint32_t port) const;

  // Latched order faults, oldest first, of the blocks still enabled.
  std::vector<std::string> faults() const;
  std::optional<std::string> transcoderFault(uint32_t t) const {
    return trans_fault_.at(t) ? text(trans_fault_[t]) : text(off_fault_.at(t));
  }
  std::optional<std::string> planeFault(uint32_t p) const { return text(plane_fault_.at(p)); }
  std::optional<std::string> bufferFault(uint32_t port) const { return text(buffer_fault_.at(port)); }

  // Whether the port PLL of `port` is locked, and its output in kHz.
  bool portClockRunning(uint32_t port) const;
  double portClockKHz(uint32_t port) const;
  // The port (0..4) whose clock the transcoder's clock select routes to it.
  std::optional<uint32_t> clockPortOf(uint32_t t) const;
  // The port (0..4) a port select code names.
  static std::optional<uint32_t> portOfSelect(uint32_t select);
  bool portPowered(uint32_t port);

  // Pixel clock of the transcoder's stream in kHz: the TMDS clock for HDMI
  // and DVI, link M/N times the link symbol clock for DisplayPort; 0 when it
  // cannot be told.
  double streamClockKHz(uint32_t t) const;
  // The transcoder feeding pipe p (function control enabled with p as input
  // and the transcoder running).
  std::optional<uint32_t> transcoderOfPipe(uint32_t p) const;

 private:
  uint32_t& reg(uint32_t offset) { return regs_[offset]; }
  void onTranscoderConf(uint32_t t, uint32_t old, uint32_t value);
  void onPlaneControl(uint32_t p, uint32_t old, uint32_t value);
  void onPortBuffer(uint32_t port, uint32_t old, uint32_t value);
  void onTransportWhileWaking(uint32_t t);
  bool transcoderRunning(uint32_t t) const;
  uint32_t bufferRead(uint32_t port);
  uint32_t eventStatusRead(uint32_t p);
  double frameTimeUs(uint32_t t) const;

  VirtualClock& clock_;
  DisplayPllModel& plls_;
  PortPowerModel& ports_;
  std::map<uint32_t, uint32_t> regs_;
  struct Fault {
    uint64_t sequence = 0;
    std::string text;
  };
  using Latched = std::optional<Fault>;
  static std::optional<std::string> text(const Latched& f) {
    return f ? std::optional<std::string>(f->text) : std::nullopt;
  }
  Latched latch(std::string text) { return Fault{++fault_sequence_, std::move(text)}; }
  // Whether `enable` went from clear to set; clearing it drops `fault`.
  static bool switchedOn(uint32_t old, uint32_t v, uint32_t enable, Latched& fault);

  std::array<Latched, 4> trans_fault_{};
  // What fed a busy transcoder since it was enabled (switch-off order).
  struct Feeds {
    bool function = false, pll = false, power = false;
    std::optional<uint32_t> port, clock_port;
  };
  std::array<Feeds, 4> feeds_{};
  std::array<Latched, 4> off_fault_{};
  std::array<uint64_t, 4> trans_stop_until_us_{};
  RegisterBus* diagnostics_ = nullptr;
  void switchOffFault(uint32_t t, const std::string& what);
  std::array<Latched, 3> plane_fault_{};
  std::array<Latched, 5> buffer_fault_{};
  std::array<uint64_t, 5> buffer_enabled_us_{};
  std::array<uint64_t, 3> event_cleared_us_{};
  std::array<uint64_t, 4> trans_enabled_us_{};
  std::array<uint64_t, 5> buffer_sessions_{};
  // Power-down hangs (port_buffer_never_idle): which switch-offs hang, and
  // the hang under way with what fed the buffer when it began.
  enum class Hang { Never, Once, Always };
  std::array<Hang, 5> buffer_hang_mode_{};
  std::array<uint32_t, 5> buffer_hangs_{};
  struct Hung {
    bool on = false, power = false, pll = false, reported = false;
  };
  std::array<Hung, 5> buffer_hung_{};
  void checkHungBuffers();
  std::vector<std::function<void()>> listeners_;
  void writeRegister(uint32_t offset, uint32_t value);
  uint64_t fault_sequence_ = 0;

  // Double buffering: the groups of a pipe's registers that latch together.
  enum Group : uint32_t { kPlaneGroup, kScalerGroup, kSourceGroup, kGroups };
  struct Buffered {
    uint32_t pipe = 0;
    Group group = kPlaneGroup;
    bool arms = false;  // the group's arming write
  };
  static std::optional<Buffered> buffered(uint32_t offset);
  static std::vector<uint32_t> groupRegisters(uint32_t p, Group g);
  void onBufferedWrite(const Buffered& b, uint32_t offset);
  // Makes live whatever a vertical blank since its arming (or a stopped
  // pipe) has latched by now.
  void latchDue();
  void latchGroup(uint32_t p, Group g);
  bool groupWaiting(uint32_t p, Group g) const;
  std::map<uint32_t, uint32_t> live_;
  // Per pipe and group: when the waiting update was armed.
  std::array<std::array<std::optional<uint64_t>, kGroups>, 3> armed_us_{};
  // Per pipe: some armed copy may differ from its live copy.
  std::array<bool, 3> waiting_{};
  void onTimingWrite(uint32_t t, uint32_t offset, uint32_t old, uint32_t value);
};

}  // namespace sim
