// The receiver side of DisplayPort main-link training, as a sink runs it:
// the link configuration the source writes (LINK_BW_SET 0x100 or the eDP
// LINK_RATE_SET 0x115 index into SUPPORTED_LINK_RATES 0x010.., LANE_COUNT_SET
// 0x101, TRAINING_PATTERN_SET 0x102, TRAINING_LANEx_SET 0x103..0x106) and the
// status it reports (LANEx_y_STATUS 0x202..0x203, LANE_ALIGN_STATUS_UPDATED
// 0x204, ADJUST_REQUEST_LANEx_y 0x206..0x207), judged against what actually
// arrives on the main-link lanes: the rate of the port's clock, the lanes the
// port drives, the pattern its transport sends and each lane's voltage
// swing and pre-emphasis.
//
// A lane recovers its clock while the source sends training pattern 1 with
// pattern 1 selected, at the configured rate, with at least the lane's
// lock swing; it keeps the clock through equalization while its swing
// suffices. A lane equalizes (CHANNEL_EQ_DONE, SYMBOL_LOCKED) while the
// source sends the selected pattern 2, 3 or 4 (one the sink supports, with
// scrambling off for 2 and 3 and on for 4) and the lane has at least its
// equalization pre-emphasis; lanes are aligned when every configured lane
// is equalized; at 8.1 Gbit/s a sink that supports pattern 4 equalizes
// with pattern 4 only. Status follows a change of what arrives only after the
// sink's read interval (TRAINING_AUX_RD_INTERVAL: 100 us for clock
// recovery and 400 us for equalization at code 0, 4 ms x code otherwise);
// read earlier, it still shows the state before the change. Lanes that need
// more drive ask for one more swing level (clock recovery) or one more
// pre-emphasis level (equalization) in their adjust request.
//
// The receiver tunes its clock recovery and equalizer to the levels the
// source announces in TRAINING_LANEx_SET: when the PHY's drive is known, a
// lane whose announced swing or pre-emphasis differs from what arrives
// neither recovers its clock nor equalizes. A lane set with
// MAX_SWING_REACHED (bit 2) or MAX_PRE-EMPHASIS_REACHED (bit 5) is never
// asked for more of that level. Inter-lane alignment follows the lanes'
// equalization after the sink's alignment lag (0 unless described).
// Register writes of one instant that leave what arrives as it was (a PHY
// drive cleared and set again) are no change the receiver sees.
//
// A sink in power state D3 (DPCD 0x600) neither recovers a clock nor
// equalizes.
//
// The link is trained when the source ends training (pattern select 0) with
// every configured lane recovered, equalized, locked and aligned; it stays
// trained while the port keeps sending at that rate and lane count without
// being switched off (a port buffer disabled and enabled again, or training
// started again, ends it). A panel that trains without AUX handshake locks
// to training patterns 1 then 2/3/4 at its fast-training rate and lanes
// alone, with no pattern selected (pattern 1 for 400 us, then the other for
// 600 us), and is trained when the source moves on to idle or pixel data.
//
// Channel description (the DP sink's "training" object, all optional):
//   "lock_swing": [0, 0, 0, 0]       per lane, the least voltage swing level
//                                    that recovers the clock; null: the lane
//                                    never locks
//   "eq_pre_emphasis": [0, 0, 0, 0]  per lane, the least pre-emphasis level
//                                    that equalizes; null: never
//   "rates": { "30": { "lock_swing": [...], "eq_pre_emphasis": [...],
//                      "equalizes": false } }   overrides per link-rate code
//                                    (eDP table rates by their code 6, 10,
//                                    20, 30 or the 200 kHz value)
//   "adjust_request": [vs, pe]       the sink always asks for these levels
//                                    (a sink whose requests never change)
//   "alignment_lag_us": 300           inter-lane alignment comes this long
//                                    after every lane equalized
//   "alignment_losses": 1, "alignment_lost_after_us": 100000
//                                    the link loses inter-lane alignment this
//                                    many times, that long after training ends
//   "fast_training": { "rate": 20, "lanes": 2 }  trains without handshake at
//                                    exactly this link (also sets DPCD 0x003
//                                    bit 6)
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/virtual_clock.h"

namespace sim {

class DpSink;

class DpLinkTraining {
 public:
  // What arrives on the main link from the source's port.
  struct Drive {
    uint8_t swing = 0;
    uint8_t pre_emphasis = 0;
  };
  enum class Pattern { None, Tps1, Tps2, Tps3, Tps4, Idle, Pixels };
  struct Signal {
    bool on = false;          // the port drives its lanes
    double symbol_khz = 0;    // link symbol clock (rate / 10)
    uint32_t lanes = 0;       // lanes the port drives
    Pattern pattern = Pattern::None;
    // Per lane; nullopt: no valid drive. Unset when the PHY applies the
    // announced lane set itself.
    std::optional<std::array<std::optional<Drive>, 4>> drive;
    uint64_t session = 0;  // changes whenever the port is switched on again
    bool operator==(const Signal& o) const;
  };
  using SignalSource = std::function<Signal()>;

  struct Link {
    uint32_t symbol_khz = 0;
    uint32_t lanes = 0;
  };
  // One training as the sink saw it, for reports.
  struct Attempt {
    uint64_t start_us = 0, end_us = 0;
    uint32_t symbol_khz = 0, lanes = 0;
    uint8_t pattern = 0;  // equalization pattern 2..4 (0: none reached)
    bool fast = false;
    bool trained = false;
    // "trained", or where it stopped: "clock recovery not done",
    // "equalization not done" (with the source ending training or leaving
    // it for another attempt).
    std::string outcome;
    uint32_t lane_set_writes = 0;
    std::array<Drive, 4> final_drive{};
    // MAIN_LINK_CHANNEL_CODING_SET (0x108) when training began (1: 8b/10b).
    uint8_t channel_coding = 0;
  };

  explicit DpLinkTraining(DpSink& sink);

  // Throws ScenarioError for a malformed description.
  void configure(const nlohmann::json& description);
  // The port this sink hangs on, and the clock.
  void connect(VirtualClock& clock, SignalSource source);
  // The timeline lane this sink's waits are recorded on (its port).
  void setTimelineLane(std::string lane) { lane_ = std::move(lane); }
  void disconnect();

  // The source's signal may have changed now.
  void sourceChanged();
  // Hooks of the sink's DPCD: before a native read, after a native write.
  void beforeRead(uint32_t address, size_t length);
  void afterWrite(uint32_t address, std::span<const uint8_t> bytes);

  // The link while it is trained and still sent.
  std::optional<Link> trained();
  const std::vector<Attempt>& attempts() const { return attempts_; }

 private:
  struct LaneNeeds {
    std::array<std::optional<uint8_t>, 4> lock_swing{0, 0, 0, 0};
    std::array<std::optional<uint8_t>, 4> eq_pre_emphasis{0, 0, 0, 0};
    bool equalizes = true;
  };
  struct LaneState {
    bool cr = false, eq = false, locked = false;
    Drive request{};
  };
  struct Conditions {
    Signal signal;
    std::array<bool, 4> max_swing{}, max_pre_emphasis{};  // the lane set's reached flags
    uint32_t rate_khz = 0;  // configured symbol clock
    uint32_t lanes = 0;     // configured lane count
    uint8_t selected = 0;   // selected pattern 0..4
    bool scrambling_disabled = false;
    std::array<Drive, 4> lane_set{};
    bool operator==(const Conditions& o) const;
  };

  Conditions sample() const;
  // Applies what the conditions held since `since_` achieve by now.
  void settle();
  void update();
  void endTraining(bool fast);
  void closeAttempt(bool trained);
  void writeStatus();
  const LaneNeeds& needsFor(uint32_t rate_khz) const;
  uint32_t configuredRateKHz() const;
  uint32_t waitUs(bool equalization) const;
  bool patternSupported(uint8_t pattern) const;
  std::optional<Drive> laneDrive(const Conditions& c, uint32_t lane) const;

  DpSink& sink_;
  VirtualClock* clock_ = nullptr;
  std::string lane_ = "sink";
  SignalSource source_;
  LaneNeeds defaults_;
  std::map<uint32_t, LaneNeeds> per_rate_;  // by symbol clock kHz
  std::optional<Drive> fixed_request_;
  uint32_t alignment_losses_ = 0;
  uint64_t alignment_lost_after_us_ = 100000;
  uint64_t alignment_lag_us_ = 0;
  std::optional<Link> fast_;

  Conditions cond_{};
  uint64_t since_ = 0;
  Conditions before_glitch_{};
  uint64_t before_glitch_since_ = 0, glitch_at_us_ = UINT64_MAX;
  bool rate_from_select_ = false;
  std::array<LaneState, 4> lanes_{};
  bool aligned_ = false;
  struct Trained {
    Link link;
    uint64_t session = 0;
    uint64_t at_us = 0;
  };
  std::optional<Trained> trained_;
  std::vector<Attempt> attempts_;
  bool in_attempt_ = false;
  bool fast_active_ = false;
  bool restart_ = false;  // pattern 1 was just selected  // a training without handshake is under way
  bool in_update_ = false;
};

}  // namespace sim
