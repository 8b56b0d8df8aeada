// The controller's two panel power sequencers (0xC7200 and 0xC7300: status,
// control, on delays, off delays). Each one switches a built-in panel's
// supply in virtual time:
//   off --control bit 0 set--> powering up (status bit 29) for the on-delay
//   field 28..16 x 100 us --> powered (bit 31)
//   powered --bit 0 cleared--> powering down (bits 31 and 28) for the
//   off-delay field 28..16 x 100 us --> supply off, power-cycle delay
//   (bit 27) for (control field 8..4 - 1) x 100 ms --> off; a power-on
//   request waits until the cycle delay is over.
// Control bit 3 forces the supply on in any state, the power-cycle delay
// included: it bypasses the sequencer, so a driver that forces the supply
// waits the panel's off time itself. Control bit 2 lights the backlight
// while the panel is powered. The on-delay field 12..0 and the off-delay
// field 12..0 are kept but time nothing.
//
// The panel on a sequencer answers its AUX channel once its supply has been
// on for its ready time (the eDP panel's T3, power on to HPD and AUX ready:
// before it the panel does not answer). The model reports each change of
// that to the display hookup, which sets the eDP sink's power flag.
//
// A panel's backlight lights a picture. It is lit by the sequencer's
// backlight bit or, on a panel that offers it, by its DPCD display control
// (the eDP sink's 0x720 bit 0, read through setSignals). It may come on only
// while a pipe and its plane run the panel's port, and must go off before
// the panel's valid video ends: before the transcoder, its pipe or the port
// function stops. (A plane switched off and on under a running pipe, as a
// resolution change does, leaves the video valid: the panel shows black.)
//
// The panel's own minimum delays, as a panel datasheet gives them in the eDP
// standard's names, are judged at the panel from what it sees in virtual
// time (so a delay register programmed short shows as the delay it times):
//   T8  valid video to backlight on
//   T9  backlight off to end of valid video
//   T10 end of valid video to supply off
//   T11 the supply rail's fall time: switched on again sooner, the panel's
//       logic never saw the supply go away (no clean power-on reset)
//   T12 supply off to supply on again (power-off time)
// A violation is a latched panel fault (faults()) and a hardware diagnostic
// naming the delay with the measured and the minimum time.
//
// Scenario section "panel_power" (all optional):
//   {"panels": [{"index": 0, "ready_after_us": 20000, "never_ready": false,
//                "on_at_reset": false, "stuck": false,
//                "request_reads_clear": false,
//                "t8_us": 10000, "t9_us": 10000, "t10_us": 0,
//                "t11_us": 10000, "t12_us": 500000}]}
// "ready_after_us" is the panel's T3; the t.._us keys default to the values
// shown (typical datasheet minimums; the standard's 500 ms power-off time).
// "on_at_reset": firmware left the panel powered; "stuck": the sequencer
// accepts requests but never finishes a sequence; "request_reads_clear":
// the power-on request (control bit 0) is write-only: the sequencer acts on
// what was written but the bit reads back 0, so a read-modify-write of the
// control register drops the request. A scenario with this
// section drives the panels' power flags from time 0; without it the flags
// keep what the display descriptions say until the first change.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;
class DisplayHookup;

namespace pps {
constexpr unsigned kSequencers = 2;
constexpr uint32_t kBase[kSequencers] = {0xC7200, 0xC7300};
constexpr uint32_t kStatus = 0x0;
constexpr uint32_t kControl = 0x4;
constexpr uint32_t kOnDelays = 0x8;
constexpr uint32_t kOffDelays = 0xC;
constexpr uint32_t kBlockBytes = 0x10;

constexpr uint32_t kStatusPowered = 1u << 31;
constexpr uint32_t kStatusPoweringUp = 1u << 29;
constexpr uint32_t kStatusPoweringDown = 1u << 28;
constexpr uint32_t kStatusCycleDelay = 1u << 27;

constexpr uint32_t kControlPowerOn = 1u << 0;
constexpr uint32_t kControlBacklight = 1u << 2;
constexpr uint32_t kControlForceSupply = 1u << 3;
constexpr unsigned kControlCycleShift = 4;
constexpr uint32_t kControlCycleMask = 0x1Fu << kControlCycleShift;

constexpr unsigned kDelayHighShift = 16;
constexpr uint32_t kDelayFieldMask = 0x1FFF;
constexpr uint64_t kDelayUnitUs = 100;
constexpr uint64_t kCycleUnitUs = 100000;
}  // namespace pps

class PanelPowerModel : public RegisterModel {
 public:
  enum class Phase { Off, PoweringUp, Powered, PoweringDown, CycleDelay };

  // What happened to a panel, when.
  struct Event {
    enum Kind {
      SupplyOn,
      SupplyOff,
      Powered,
      PowerDownStart,
      CycleDone,
      Ready,
      NotReady,
      BacklightOn,
      BacklightOff,
      VideoOn,
      VideoOff
    };
    uint64_t time_us;
    unsigned panel;
    Kind kind;
  };

  // A panel's minimum delays in microseconds (see the top of this file).
  struct Delays {
    uint64_t t8 = 10000;
    uint64_t t9 = 10000;
    uint64_t t10 = 0;
    uint64_t t11 = 10000;
    uint64_t t12 = 500000;
  };

  // What the panel on a sequencer sees of the rest of the machine.
  struct Signals {
    bool attached = false;      // a panel hangs on the sequencer
    bool video = false;         // valid video arrives on its port
    bool picture = false;       // ... and a plane feeds it
    bool auxBacklight = false;  // its DPCD display control enables the backlight
    std::string port;           // for diagnostics, e.g. "port 0"
  };

  explicit PanelPowerModel(VirtualClock& clock);

  // Adds the model to the machine, registers "panel_power" and feeds the
  // panels' power flags to `displays`.
  static PanelPowerModel& attach(Machine& machine, DisplayHookup& displays);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  void configure(const nlohmann::json& section);

  // Panel state now.
  Phase phase(unsigned panel);
  bool supplyOn(unsigned panel);
  bool panelReady(unsigned panel);  // its AUX answers
  bool backlightOn(unsigned panel);
  const std::vector<Event>& events() const { return events_; }
  // Time of the first event of `kind` on `panel` at or after `from_us`.
  std::optional<uint64_t> firstEvent(unsigned panel, Event::Kind kind, uint64_t from_us = 0) const;

  void setReadyAfter(unsigned panel, uint64_t us) { seq_[panel].readyAfterUs = us; }
  void setNeverReady(unsigned panel, bool never) { seq_[panel].neverReady = never; }
  void setStuck(unsigned panel, bool stuck) { seq_[panel].stuck = stuck; }
  void setDelays(unsigned panel, const Delays& delays) { seq_[panel].delays = delays; }
  const Delays& delays(unsigned panel) const { return seq_[panel].delays; }
  // Receives each change of a panel's readiness (panel index, ready).
  void onReadyChange(std::function<void(unsigned, bool)> listener) { listener_ = std::move(listener); }
  // Where the model reads what each panel sees (`observe` samples it).
  void setSignals(std::function<Signals(unsigned)> signals) { signals_ = std::move(signals); }
  // Where faults are reported (a hardware diagnostic).
  void setDiagnose(std::function<void(std::string)> diagnose) { diagnose_ = std::move(diagnose); }
  // Samples every panel's signals now and judges what changed; the machine
  // calls it after each register write and each step of the clock.
  void observe();
  // The faults a panel latched, oldest first.
  const std::vector<std::string>& faults(unsigned panel) const { return seq_[panel].faults; }
  // Reports every panel's readiness now, changed or not.
  void publish();

 private:
  struct Sequencer {
    uint32_t control = 0, onDelays = 0, offDelays = 0;
    Phase phase = Phase::Off;
    uint64_t phaseStart = 0;
    uint64_t controlWritten = 0;
    bool supply = false;
    uint64_t readyAt = 0;  // when the panel answers once supplied
    bool ready = false;
    bool backlight = false;
    uint64_t readyAfterUs = 0;
    bool neverReady = false;
    bool stuck = false;
    bool requestReadsClear = false;
    Delays delays;
    Signals seen;  // the signals last sampled
    bool video = false;
    // The last time each edge happened (none yet: nullopt).
    std::optional<uint64_t> supplyOnAt, supplyOffAt, videoOnAt, videoOffAt, backlightOnAt, backlightOffAt;
    std::vector<std::string> faults;
  };

  // Brings every sequencer forward to `now`.
  void advanceTo(uint64_t now);
  void step(unsigned panel, uint64_t now);
  void enter(unsigned panel, Phase phase, uint64_t at);
  void updateOutputs(unsigned panel, uint64_t at, uint64_t now);
  void record(uint64_t at, unsigned panel, Event::Kind kind) { events_.push_back({at, panel, kind}); }
  // The panel's view of its supply, backlight and video edges.
  void supplyEdge(unsigned panel, bool on, uint64_t at);
  void backlightEdge(unsigned panel, bool on, uint64_t at);
  void videoEdge(unsigned panel, bool on, uint64_t at);
  // A minimum delay `name` measured `measured` against `minimum` (µs).
  void judgeDelay(unsigned panel, const char* name, const char* what, uint64_t measured, uint64_t minimum);
  void fault(unsigned panel, std::string message);
  static bool locate(uint32_t offset, unsigned* panel, uint32_t* reg);

  VirtualClock& clock_;
  std::array<Sequencer, pps::kSequencers> seq_{};
  std::vector<Event> events_;
  std::function<void(unsigned, bool)> listener_;
  std::function<Signals(unsigned)> signals_;
  std::function<void(std::string)> diagnose_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
