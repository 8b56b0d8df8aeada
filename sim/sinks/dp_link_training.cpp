/*
 * Plays the receiver's part in DisplayPort link training: it compares the signal the source sends
 * with what the source wrote to the DPCD and stores lane status, alignment and drive requests
 * there. update() is the hub, reached on signal changes, on writes to the link registers, before
 * status reads and from trained(). It judges the old conditions up to the present, samples the new
 * ones, opens or closes attempts when something changed, and writes the status. No timer runs;
 * elapsed time is worked out from since_ at each call. Nothing happens until connect() has
 * supplied a clock.
 */
#include "sim/sinks/dp_link_training.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/machine/scenario_values.h"
#include "sim/sinks/dp_sink.h"

namespace sim {

namespace {

// DPCD of link configuration and status, from the DisplayPort standard.
constexpr uint32_t kLinkBwSet = 0x100, kLaneCountSet = 0x101, kTrainingPatternSet = 0x102;
constexpr uint32_t kTrainingLaneSet = 0x103;
constexpr uint32_t kLinkRateSet = 0x115;
constexpr uint32_t kSupportedLinkRates = 0x010;
// kStatusEnd is exclusive: the second adjust request byte, 0x207, is the last one that
// writeStatus() fills in.
constexpr uint32_t kLaneStatus = 0x202, kAlignStatus = 0x204, kAdjustRequest = 0x206, kStatusEnd = 0x208;
constexpr uint8_t kScramblingDisable = 0x20;
constexpr uint8_t kNoAuxHandshake = 0x40;  // in MAX_DOWNSPREAD 0x003
constexpr uint8_t kInterlaneAlignDone = 0x01;
constexpr uint8_t kCrDone = 0x1, kEqDone = 0x2, kSymbolLocked = 0x4;
// Code 10 gives 270000 kHz, which at ten bits per symbol is 2.7 Gbit/s per lane.
constexpr uint32_t kRateCodeKHz = 27000;       // symbol clock per LINK_BW_SET unit
constexpr uint32_t kTableUnitSymbolKHz = 20;  // SUPPORTED_LINK_RATES unit 200 kHz, / 10
// At 270000 kHz this accepts a deviation of up to 1620 kHz either way.
constexpr double kRateTolerance = 0.006;       // down-spread included
constexpr uint64_t kFastClockLockUs = 400;     // pattern 1 time a panel needs without handshake
constexpr uint64_t kFastEqualizeUs = 600;      // and pattern 2, 3 or 4 time
constexpr uint32_t kMainLinkChannelCodingSet = 0x108;
constexpr uint32_t kHbr3SymbolKHz = 810000;  // 8.1 Gbit/s

// DisplayPort 1.4: a sink that supports pattern 4 equalizes at 8.1 Gbit/s
// with pattern 4 only (the other patterns do not stress its equalizer enough
// at that rate).
bool equalizesWithPattern(uint8_t pattern, uint32_t rateKHz, bool tps4Supported) {
  const bool hbr3 = std::abs(double(rateKHz) - kHbr3SymbolKHz) <= kHbr3SymbolKHz * kRateTolerance;
  return !(hbr3 && tps4Supported && pattern != 4);
}

using json = nlohmann::json;

// Null stands for a need that no drive level can meet: settle() treats a lane without a level as
// failing the check.
std::optional<uint8_t> levelOf(const json& v, const std::string& what) {
  if (v.is_null()) return std::nullopt;
  return uint8_t(scenarioUint(v, what, 3));
}

void lanesOf(const json& j, const std::string& what, std::array<std::optional<uint8_t>, 4>& out) {
  if (!j.is_array() || j.empty() || j.size() > 4) throw ScenarioError(what + ": expected 1 to 4 levels");
  // A short list repeats its last level for the remaining lanes: [1, 2] becomes 1, 2, 2, 2.
  for (size_t i = 0; i < 4; ++i) out[i] = levelOf(j[std::min(i, j.size() - 1)], what);
}

uint32_t rateKHzOfKey(const std::string& key, const std::string& what) {
  const uint64_t v = scenarioUintText(key, what, 0xFFFF);
  // One byte is read as a LINK_BW_SET code, anything larger as a SUPPORTED_LINK_RATES entry. 10
  // and 13500 both give 270000 kHz and so name the same rate.
  return v <= 0xFF ? uint32_t(v) * kRateCodeKHz : uint32_t(v) * kTableUnitSymbolKHz;
}

}  // namespace

bool DpLinkTraining::Signal::operator==(const Signal& o) const {
  // An unreported drive equals only another unreported one, and the same goes for each single
  // lane; levels are compared only where both sides have them.
  auto sameDrive = [](const auto& a, const auto& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    for (size_t i = 0; i < 4; ++i) {
      if ((*a)[i].has_value() != (*b)[i].has_value()) return false;
      if ((*a)[i] && ((*a)[i]->swing != (*b)[i]->swing || (*a)[i]->pre_emphasis != (*b)[i]->pre_emphasis))
        return false;
    }
    return true;
  };
  return on == o.on && symbol_khz == o.symbol_khz && lanes == o.lanes && pattern == o.pattern &&
         session == o.session && sameDrive(drive, o.drive);
}

// Decides in update() whether anything has changed. A condition left out of this comparison could
// change without restarting the receiver's waiting time.
bool DpLinkTraining::Conditions::operator==(const Conditions& o) const {
  for (size_t i = 0; i < 4; ++i)
    if (lane_set[i].swing != o.lane_set[i].swing || lane_set[i].pre_emphasis != o.lane_set[i].pre_emphasis ||
        max_swing[i] != o.max_swing[i] || max_pre_emphasis[i] != o.max_pre_emphasis[i])
      return false;
  return signal == o.signal && rate_khz == o.rate_khz && lanes == o.lanes && selected == o.selected &&
         scrambling_disabled == o.scrambling_disabled;
}

DpLinkTraining::DpLinkTraining(DpSink& sink) : sink_(sink) {}

void DpLinkTraining::configure(const json& j) {
  const std::string what = "dp.training";
  scenarioCheckKeys(j, what,
                    {"lock_swing", "eq_pre_emphasis", "rates", "adjust_request", "alignment_losses",
                     "alignment_lost_after_us", "alignment_lag_us", "fast_training"});
  // The general needs are read before the rates because each rate entry starts as a copy of them
  // and overrides only the keys it gives.
  if (j.contains("lock_swing")) lanesOf(j["lock_swing"], what + ".lock_swing", defaults_.lock_swing);
  if (j.contains("eq_pre_emphasis")) lanesOf(j["eq_pre_emphasis"], what + ".eq_pre_emphasis", defaults_.eq_pre_emphasis);
  if (j.contains("rates")) {
    for (const auto& [key, r] : scenarioObject(j["rates"], what + ".rates").items()) {
      const std::string w = what + ".rates." + key;
      scenarioCheckKeys(r, w, {"lock_swing", "eq_pre_emphasis", "equalizes"});
      LaneNeeds n = defaults_;
      if (r.contains("lock_swing")) lanesOf(r["lock_swing"], w + ".lock_swing", n.lock_swing);
      if (r.contains("eq_pre_emphasis")) lanesOf(r["eq_pre_emphasis"], w + ".eq_pre_emphasis", n.eq_pre_emphasis);
      if (r.contains("equalizes")) n.equalizes = scenarioBool(r["equalizes"], w + ".equalizes");
      per_rate_[rateKHzOfKey(key, w)] = n;
    }
  }
  if (j.contains("adjust_request")) {
    const json& a = j["adjust_request"];
    if (!a.is_array() || a.size() != 2) throw ScenarioError(what + ".adjust_request: expected [swing, pre-emphasis]");
    // Once set, this pair is requested on each configured lane, whatever the lane receives and
    // even when it is already locked.
    fixed_request_ = Drive{uint8_t(scenarioUint(a[0], what + ".adjust_request", 3)),
                           uint8_t(scenarioUint(a[1], what + ".adjust_request", 3))};
  }
  if (j.contains("alignment_losses"))
    alignment_losses_ = uint32_t(scenarioUint(j["alignment_losses"], what + ".alignment_losses", 1000));
  if (j.contains("alignment_lag_us"))
    alignment_lag_us_ = scenarioUint(j["alignment_lag_us"], what + ".alignment_lag_us", 1000000);
  if (j.contains("alignment_lost_after_us"))
    alignment_lost_after_us_ = scenarioUint(j["alignment_lost_after_us"], what + ".alignment_lost_after_us");
  if (j.contains("fast_training")) {
    const std::string w = what + ".fast_training";
    scenarioCheckKeys(j["fast_training"], w, {"rate", "lanes"});
    const json& f = j["fast_training"];
    if (!f.contains("rate") || !f.contains("lanes")) throw ScenarioError(w + ": needs rate and lanes");
    // The rate is a LINK_BW_SET code here, never a table entry: 10 means 270000 kHz.
    fast_ = Link{uint32_t(scenarioUint(f["rate"], w + ".rate", 0xFF)) * kRateCodeKHz,
                 uint32_t(scenarioUint(f["lanes"], w + ".lanes", 4))};
    // Tells the source that the panel can train without AUX handshake. The bit is added to the
    // stored value, so the other capabilities in this register stay as they are.
    sink_.setDpcd(0x003, uint8_t(sink_.dpcd(0x003) | kNoAuxHandshake));
  }
}

void DpLinkTraining::connect(VirtualClock& clock, SignalSource source) {
  clock_ = &clock;
  source_ = std::move(source);
  // The state found at connection is the baseline, so a signal already present is not taken as a
  // change. The source must be stored first because sample() calls it.
  cond_ = sample();
  since_ = clock.now();
}

void DpLinkTraining::disconnect() {
  // The clock stays, so later updates still run, but sample() then sees a default signal.
  source_ = nullptr;
  trained_.reset();
}

const DpLinkTraining::LaneNeeds& DpLinkTraining::needsFor(uint32_t rate_khz) const {
  // An exact match is enough because settle() passes the configured rate, not the measured one,
  // and the keys are computed with the same units.
  auto it = per_rate_.find(rate_khz);
  return it == per_rate_.end() ? defaults_ : it->second;
}

uint32_t DpLinkTraining::configuredRateKHz() const {
  // Whichever of LINK_BW_SET and LINK_RATE_SET was written last decides; afterWrite() keeps track
  // of it.
  if (!rate_from_select_) return uint32_t(sink_.dpcd(kLinkBwSet)) * kRateCodeKHz;
  const uint32_t index = sink_.dpcd(kLinkRateSet) & 0x7;
  // Entries are two bytes, low byte first. Index 2 reads 0x014 and 0x015; with 0xBC and 0x34
  // there, the entry is 13500 and the rate 270000 kHz.
  const uint32_t entry = sink_.dpcd(kSupportedLinkRates + 2 * index) | sink_.dpcd(kSupportedLinkRates + 2 * index + 1) << 8;
  return entry * kTableUnitSymbolKHz;
}

uint32_t DpLinkTraining::waitUs(bool equalization) const {
  // Code 0 means 100 us for clock recovery and 400 us for equalization. Other codes count in steps
  // of 4 ms for both: 2 gives 8 ms, and anything from 4 up gives 16 ms.
  const uint8_t code = sink_.dpcd(0x00E) & 0x7F;
  if (code == 0) return equalization ? 400 : 100;
  return 4000u * std::min<uint8_t>(code, 4);
}

bool DpLinkTraining::patternSupported(uint8_t pattern) const {
  if (pattern == 3) return (sink_.dpcd(0x002) & 0x40) != 0;
  if (pattern == 4) return (sink_.dpcd(0x003) & 0x80) != 0;
  // Patterns 1 and 2 need no capability bit. No selection (0) and an unknown one (0xFF) both come
  // out as unsupported.
  return pattern == 1 || pattern == 2;
}

DpLinkTraining::Conditions DpLinkTraining::sample() const {
  Conditions c;
  if (source_) c.signal = source_();
  c.rate_khz = configuredRateKHz();
  // The masks remove the flag bits above the lane count, so 0x84 means four lanes. The sink's own
  // maximum limits what the source can configure.
  c.lanes = std::min<uint32_t>(sink_.dpcd(kLaneCountSet) & 0x1F, sink_.dpcd(0x002) & 0x1F);
  const uint8_t set = sink_.dpcd(kTrainingPatternSet);
  // The selection is bits 3:0 from DPCD 1.4 on, bits 1:0 before; 0111b
  // selects pattern 4 on sinks that have it.
  const uint8_t wide = set & 0xF, narrow = set & 0x3;
  if (wide == 7 && patternSupported(4)) {
    c.selected = 4;
  } else {
    // Pattern bits 0111b without pattern 4 support give 0xFF on a 1.4 sink, but 3 on an older one,
    // which looks at the low two bits only.
    const uint8_t v = sink_.dpcd(0x000) >= 0x14 ? wide : narrow;
    c.selected = v <= 3 ? v : 0xFF;  // 0xFF: a selection the sink does not know
  }
  c.scrambling_disabled = (set & kScramblingDisable) != 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t b = sink_.dpcd(kTrainingLaneSet + i);
    // Swing is in bits 1:0 and pre-emphasis in bits 4:3, each followed by its maximum-reached
    // flag: 0x0A is swing 2 with pre-emphasis 1.
    c.lane_set[i] = Drive{uint8_t(b & 0x3), uint8_t((b >> 3) & 0x3)};
    c.max_swing[i] = (b & 0x04) != 0;
    c.max_pre_emphasis[i] = (b & 0x20) != 0;
  }
  return c;
}

std::optional<DpLinkTraining::Drive> DpLinkTraining::laneDrive(const Conditions& c, uint32_t lane) const {
  // A signal that does not report its drive is taken to send what the source announced. When it
  // does report, an empty entry means that no drive arrives on that lane.
  if (!c.signal.drive) return c.lane_set[lane];
  return (*c.signal.drive)[lane];
}

// Brings the lane states up to the present for the conditions in cond_, which have held since
// since_. It changes neither of these, so update() can call it both before and after it takes over
// new conditions.
void DpLinkTraining::settle() {
  if (clock_ == nullptr) return;
  const uint64_t now = clock_->now();
  const Conditions& c = cond_;
  const Signal& s = c.signal;
  // Fast training needs a training pattern to arrive while none is selected in the DPCD; selecting
  // one makes this a normal handshake.
  const bool fastMode = fast_active_ && c.selected == 0 && s.on &&
                        (s.pattern == Pattern::Tps1 || s.pattern == Pattern::Tps2 || s.pattern == Pattern::Tps3 ||
                         s.pattern == Pattern::Tps4);
  const bool handshake = c.selected != 0;
  // A receiver the source put in D3 (SET_POWER 0x600: 010b, or 101b with
  // AUX kept on) has its main link powered down.
  const uint8_t power = sink_.dpcd(0x600) & 0x7;
  const bool asleep = power == 0x2 || power == 0x5;

  if (!handshake && !fastMode) {
    // Not training: a trained link holds while it is still sent.
    if (trained_) {
      const Link& l = trained_->link;
      // The session must match too, so a new one ends the old link even at the same rate. Sending
      // more lanes than were trained does no harm.
      const bool held = s.on && !asleep && s.session == trained_->session && s.lanes >= l.lanes &&
                        std::abs(s.symbol_khz - l.symbol_khz) <= l.symbol_khz * kRateTolerance &&
                        s.pattern != Pattern::None;
      if (!held) {
        trained_.reset();
        lanes_ = {};
        aligned_ = false;
      } else if (alignment_losses_ > 0 && now - trained_->at_us >= alignment_lost_after_us_) {
        // Each trained link uses up one loss: with a count of 2, two trainings lose their
        // alignment and the third one holds. The lane bits stay set, so the source sees only the
        // alignment go.
        --alignment_losses_;
        trained_.reset();
        aligned_ = false;
      }
    } else if (!s.on) {
      // Lane results of an unfinished training stay readable while the signal is on and are
      // cleared once it goes off.
      lanes_ = {};
      aligned_ = false;
    }
    return;
  }

  const uint32_t rate = fastMode ? fast_->symbol_khz : c.rate_khz;
  const uint32_t lanes = fastMode ? fast_->lanes : c.lanes;
  // The receiver accepts the signal only near the configured rate. Without handshake the lane
  // count must match exactly as well, since the source had no way to announce another one.
  const bool rateOk = s.on && !asleep && rate > 0 && std::abs(s.symbol_khz - rate) <= rate * kRateTolerance &&
                      (!fastMode || s.lanes == lanes);
  uint8_t received = 0;
  switch (s.pattern) {
    case Pattern::Tps1: received = 1; break;
    case Pattern::Tps2: received = 2; break;
    case Pattern::Tps3: received = 3; break;
    case Pattern::Tps4: received = 4; break;
    default: break;
  }
  // Without handshake the arriving pattern stands in for the selection, so the phase follows the
  // signal.
  const uint8_t selected = fastMode ? received : c.selected;
  const bool crPhase = selected == 1 && received == 1;
  // Pattern 4 is sent scrambled, the other training patterns are not, so the scrambling disable
  // bit has to agree with the selection.
  const bool scramblingRight = fastMode || (selected == 4 ? !c.scrambling_disabled : c.scrambling_disabled);
  const bool eqPhase = selected >= 2 && selected <= 4 && received == selected && patternSupported(selected) &&
                       scramblingRight && equalizesWithPattern(selected, rate, patternSupported(4));
  // Without handshake nothing tells the source when to look: the panel
  // locks within fixed times of each pattern instead of its read interval.
  const uint64_t lockUs = fastMode ? (crPhase ? kFastClockLockUs : kFastEqualizeUs) : waitUs(!crPhase);
  // Until the wait is over the earlier lane results stand, and a source that reads too soon gets
  // the old status.
  if (now - since_ < lockUs) return;

  const LaneNeeds& needs = needsFor(rate);
  // With no lanes configured the loop finds no fault, so zero lanes must be ruled out at the
  // start.
  bool allEq = lanes > 0;
  for (uint32_t i = 0; i < 4; ++i) {
    LaneState& lane = lanes_[i];
    if (i >= lanes) {
      // Lanes beyond the configured count report no lock and request nothing.
      lane = {};
      continue;
    }
    // A wrong rate or a lane that is not sent leaves d empty: the checks below fail and the
    // request is worked out from the lowest drive.
    const std::optional<Drive> d = rateOk && i < s.lanes ? laneDrive(c, i) : std::nullopt;
    // Without handshake nothing is announced; else the announcement must
    // be what arrives.
    const Drive arriving = d.value_or(Drive{});
    const bool announced = fastMode || !s.drive ||
                           (d.has_value() && arriving.swing == c.lane_set[i].swing &&
                            arriving.pre_emphasis == c.lane_set[i].pre_emphasis);
    // More swing than needed also locks the lane. A need without a level never does, which models
    // a lane that cannot train.
    const bool swingOk = d.has_value() && announced && needs.lock_swing[i] && arriving.swing >= *needs.lock_swing[i];
    const bool emphasisOk =
        d.has_value() && announced && needs.eq_pre_emphasis[i] && arriving.pre_emphasis >= *needs.eq_pre_emphasis[i];
    if (crPhase) {
      lane.cr = swingOk;
      // Going back to pattern 1 discards equalization, so it has to be reached again after the new
      // clock recovery.
      lane.eq = lane.locked = false;
    } else {
      // Equalization can lose clock recovery but not gain it: a lane that failed under pattern 1
      // stays failed until that pattern is sent again.
      lane.cr = lane.cr && swingOk;
      lane.eq = lane.locked = lane.cr && eqPhase && needs.equalizes && emphasisOk;
    }
    allEq = allEq && lane.eq;
    const Drive now_drive = d ? *d : Drive{};
    Drive want = now_drive;
    if (!lane.cr && !(c.max_swing[i] && !fastMode)) {
      // Swing and pre-emphasis together may not exceed 3. Swing 1 with pre-emphasis 1 asks for
      // swing 2; from there min(3, 2) keeps it at 2. In a handshake, a lane flagged as at maximum
      // swing is not asked for more.
      want.swing = uint8_t(std::min(now_drive.swing + 1, 3 - std::min<int>(now_drive.pre_emphasis, 3)));
    } else if (!crPhase && !lane.eq && !(c.max_pre_emphasis[i] && !fastMode)) {
      // The same limit applies to pre-emphasis: at swing 2 it can rise from 0 to 1 and no further,
      // at swing 3 not at all.
      want.pre_emphasis = uint8_t(std::min(now_drive.pre_emphasis + 1, 3 - now_drive.swing));
    }
    lane.request = fixed_request_ ? *fixed_request_ : want;
  }
  // Alignment follows the lanes by the configured lag: with a 400 us wait and a 1000 us lag it
  // appears 1400 us after the last change.
  aligned_ = !crPhase && allEq && now - since_ >= lockUs + alignment_lag_us_;
}

// Packs two lanes into each byte, the even lane in the low half. Lane 1 with all three bits set
// makes 0x70 in the first status byte, and a request for swing 2 with pre-emphasis 1 on that lane
// makes 0x60.
void DpLinkTraining::writeStatus() {
  uint8_t status[2] = {0, 0}, adjust[2] = {0, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    const LaneState& l = lanes_[i];
    const uint8_t bits = uint8_t((l.cr ? kCrDone : 0) | (l.eq ? kEqDone : 0) | (l.locked ? kSymbolLocked : 0));
    status[i / 2] |= uint8_t(bits << (4 * (i % 2)));
    adjust[i / 2] |= uint8_t((l.request.swing | l.request.pre_emphasis << 2) << (4 * (i % 2)));
  }
  sink_.setDpcd(kLaneStatus, status[0]);
  sink_.setDpcd(kLaneStatus + 1, status[1]);
  sink_.setDpcd(kAlignStatus, aligned_ ? kInterlaneAlignDone : 0);
  sink_.setDpcd(kAdjustRequest, adjust[0]);
  sink_.setDpcd(kAdjustRequest + 1, adjust[1]);
}

// Judges the results reached under the conditions still in cond_, so it must run before update()
// replaces them. A success records the session and the time, which settle() needs later to tell
// whether the link still holds.
void DpLinkTraining::endTraining(bool fast) {
  const uint32_t lanes = fast ? fast_->lanes : cond_.lanes;
  bool ok = lanes > 0 && aligned_;
  for (uint32_t i = 0; i < lanes && i < 4; ++i) ok = ok && lanes_[i].cr && lanes_[i].eq && lanes_[i].locked;
  if (ok) {
    trained_ = Trained{{fast ? fast_->symbol_khz : cond_.rate_khz, lanes}, cond_.signal.session, clock_->now()};
  } else {
    trained_.reset();
  }
  closeAttempt(ok);
}

void DpLinkTraining::closeAttempt(bool trained) {
  // Without an open attempt there is nothing to log, so callers need not check first.
  if (in_attempt_ && !attempts_.empty()) {
    Attempt& a = attempts_.back();
    a.end_us = clock_->now();
    a.trained = trained;
    clock_->timeline().add(TimelineSpan::Activity, lane_,
                           std::string(a.fast ? "fast link training " : "link training ") +
                               std::to_string(a.symbol_khz) + " kHz x" + std::to_string(a.lanes) +
                               (trained ? "" : " (failed)"),
                           a.start_us, a.end_us);
    // Clock recovery on each lane of the attempt moves the blame for a failure to equalization;
    // one lane without it is enough to blame clock recovery.
    bool cr = a.lanes > 0;
    for (uint32_t i = 0; i < a.lanes && i < 4; ++i) cr = cr && lanes_[i].cr;
    a.outcome = trained ? "trained" : cr ? "equalization not done" : "clock recovery not done";
    for (uint32_t i = 0; i < 4; ++i) a.final_drive[i] = laneDrive(cond_, i).value_or(Drive{});
  }
  in_attempt_ = false;
}

void DpLinkTraining::update() {
  // The flag keeps a call that arrives while an update is running from starting another one inside
  // it.
  if (clock_ == nullptr || in_update_) return;
  in_update_ = true;
  // The old conditions are judged first, so a wait that has run out by now still counts even if
  // the source has just changed something.
  settle();
  const Conditions next = sample();
  // Consumed once. It makes a repeated write of pattern 1 start a new training although the
  // sampled conditions are the same as before.
  const bool restart = restart_;
  restart_ = false;
  if (!(next == cond_) || restart) {
    const Conditions previous = cond_;
    const bool wasTraining = previous.selected != 0;
    const bool fastWasEq = fast_active_ && previous.selected == 0 && previous.signal.on &&
                           (previous.signal.pattern == Pattern::Tps2 || previous.signal.pattern == Pattern::Tps3 ||
                            previous.signal.pattern == Pattern::Tps4);
    auto sendsTps1 = [](const Signal& sig) { return sig.on && sig.pattern == Pattern::Tps1; };
    // Without a selected pattern, only a panel that trains without
    // handshake takes pattern 1 arriving as the start of a training.
    const bool startsFast = next.selected == 0 && fast_ && sendsTps1(next.signal) && !sendsTps1(previous.signal);
    // Selecting pattern 1 (again) starts a training, even when the last
    // one was left without ending it.
    const bool startsHandshake = (next.selected != 0 && !wasTraining) || (restart && next.selected == 1);
    // A training left unfinished ends with its link: the port switched off
    // or another rate or lane count configured.
    if (in_attempt_ && (!next.signal.on || next.signal.session != previous.signal.session ||
                        (!fast_active_ && (next.rate_khz != previous.rate_khz || next.lanes != previous.lanes))))
      closeAttempt(false);
    // Deselecting the pattern is how the source ends a handshake, whether the training succeeded
    // or not.
    if (wasTraining && next.selected == 0) endTraining(false);
    // Without handshake, going from an equalization pattern to idle or pixels marks the end. This
    // has to come before fast_active_ is cleared below.
    if (fastWasEq && (next.signal.pattern == Pattern::Idle || next.signal.pattern == Pattern::Pixels)) endTraining(true);
    if (next.selected != 0 || !next.signal.on || next.signal.pattern == Pattern::Idle ||
        next.signal.pattern == Pattern::Pixels || next.signal.pattern == Pattern::None)
      fast_active_ = false;
    // A recorded pattern of 0 means that nothing after pattern 1 was seen. A fast attempt that got
    // further stays in the log and is closed as failed below.
    if (startsHandshake && in_attempt_ && !attempts_.empty() && attempts_.back().fast && attempts_.back().pattern == 0) {
      attempts_.pop_back();  // pattern 1 came before the handshake began: not a fast training
      in_attempt_ = false;
    }
    if (startsFast) fast_active_ = true;
    if ((startsFast || startsHandshake) && in_attempt_) closeAttempt(false);
    if (startsFast || startsHandshake) {
      trained_.reset();
      Attempt a;
      a.start_us = clock_->now();
      a.fast = next.selected == 0;
      a.symbol_khz = a.fast ? fast_->symbol_khz : next.rate_khz;
      a.lanes = a.fast ? fast_->lanes : next.lanes;
      a.channel_coding = sink_.dpcd(kMainLinkChannelCodingSet);
      attempts_.push_back(a);
      in_attempt_ = true;
    }
    if (in_attempt_ && !attempts_.empty()) {
      Attempt& a = attempts_.back();
      const uint8_t eq = next.selected >= 2 && next.selected <= 4 ? next.selected : 0;
      // Kept when the selection returns to 0, so the attempt remembers its last equalization
      // pattern.
      if (eq) a.pattern = eq;
      // Counts changes of the levels announced for lane 0; writing the same levels again, or
      // changing other lanes alone, adds nothing.
      if (!(next.lane_set[0].swing == previous.lane_set[0].swing &&
            next.lane_set[0].pre_emphasis == previous.lane_set[0].pre_emphasis))
        ++a.lane_set_writes;
      if (a.fast) {
        if (next.signal.pattern == Pattern::Tps2) a.pattern = 2;
        if (next.signal.pattern == Pattern::Tps3) a.pattern = 3;
        if (next.signal.pattern == Pattern::Tps4) a.pattern = 4;
      }
    }
    // Register writes of one instant (a PHY drive cleared and set again)
    // are no change the receiver can see: conditions back to what they
    // were before a change at this same instant keep their age.
    const uint64_t now = clock_->now();
    // Only the first change of an instant saves the earlier state, so several writes in a row are
    // all compared with what held before them.
    if (now != glitch_at_us_) {
      before_glitch_ = previous;
      before_glitch_since_ = since_;
      glitch_at_us_ = now;
    }
    // If conditions held since 1000, the drive is cleared at 5000 and set again still at 5000,
    // since_ first becomes 5000 and then goes back to 1000.
    since_ = now == glitch_at_us_ && next == before_glitch_ ? before_glitch_since_ : now;
    cond_ = next;
    // While a pattern is selected, the status shows what now arrives only
    // after the read interval: the wait every change imposes on the source.
    if (next.selected >= 1 && next.selected <= 4 && next.signal.on)
      clock_->timeline().waitContinued(lane_,
                              next.selected == 1 ? "training read interval (clock recovery)"
                                                 : "training read interval (equalization)",
                              since_, since_ + waitUs(next.selected != 1));
    // The new conditions can have an effect at once: a signal that went off drops a trained link
    // without any waiting time.
    settle();
  }
  // Written even without a change, since time alone may have completed a wait, an alignment lag or
  // an alignment loss.
  writeStatus();
  in_update_ = false;
}

void DpLinkTraining::sourceChanged() { update(); }

void DpLinkTraining::beforeRead(uint32_t address, size_t length) {
  // Updates only for reads that overlap 0x202 to 0x207, so that the status is current at the
  // moment it is read. Two bytes from 0x200 end just before it and are left alone.
  if (address < kStatusEnd && address + length > kLaneStatus) update();
}

// Must be called when the DPCD already holds the new bytes, because update() samples the registers
// and not this span.
void DpLinkTraining::afterWrite(uint32_t address, std::span<const uint8_t> bytes) {
  const uint32_t end = address + uint32_t(bytes.size());
  if (address <= kLinkBwSet && end > kLinkBwSet) rate_from_select_ = false;
  // Checked second, so a single write that covers both rate registers leaves the table selection
  // in charge.
  if (address <= kLinkRateSet && end > kLinkRateSet) rate_from_select_ = true;
  if (address <= kTrainingPatternSet && end > kTrainingPatternSet) {
    // The write may begin at an earlier register: in one that starts at 0x100 the pattern is the
    // third byte.
    const uint8_t set = bytes[kTrainingPatternSet - address];
    if ((sink_.dpcd(0x000) >= 0x14 ? (set & 0xF) : (set & 0x3)) == 1) restart_ = true;
  }
  // Covers 0x100 to 0x106, the link configuration with the lane drive settings. A write that also
  // reaches 0x115 updates twice, which is harmless since the second call finds no change.
  if (address < kTrainingLaneSet + 4 && end > kLinkBwSet) update();
  if (address <= kLinkRateSet && end > kLinkRateSet) update();
}

std::optional<DpLinkTraining::Link> DpLinkTraining::trained() {
  // Without this, a link lost through elapsed time or a changed signal would still be reported as
  // trained.
  update();
  if (!trained_) return std::nullopt;
  return trained_->link;
}

}  // namespace sim
