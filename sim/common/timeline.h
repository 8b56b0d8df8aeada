// What took virtual time on the simulated machine: spans on named lanes.
// The hardware models record each wait they impose (a request and the time
// its status becomes true, or a delay a standard mandates), the firmware
// records the Stall calls it served and the binding calls it made. Spans are
// stamped with the model's own times, not with the moment someone looked.
//
// Recording is off until a run turns it on (gopsim does), so models driven
// by unit tests pay nothing; a run records at most kMaxSpans waits and
// stalls and counts the rest (calls are always kept).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct TimelineSpan {
  enum Kind : uint8_t {
    Wait,     // a wait the hardware makes necessary (request -> ready, mandated delay)
    Stall,    // the firmware's Stall calls, adjacent ones merged
    Call,     // a call the firmware made into a driver (Supported, Start, Stop)
    Activity  // what a model saw going on (a link training), not itself a wait
  };
  Kind kind = Wait;
  std::string lane;   // "core", "aux engine 2", "port 1", "panel power 0", "firmware"
  std::string cause;  // what the span waits for or does
  uint64_t startUs = 0;
  uint64_t endUs = 0;
};

class Timeline {
 public:
  static constexpr size_t kMaxSpans = 50000;

  void setRecording(bool on) { recording_ = on; }
  // Whether a wait would be kept: callers that build a cause string check
  // this first.
  bool recording() const { return recording_ && spans_.size() < kMaxSpans; }

  void add(TimelineSpan::Kind kind, std::string lane, std::string cause, uint64_t startUs, uint64_t endUs) {
    if (!recording_) return;
    if (kind != TimelineSpan::Stall) lastStall_ = SIZE_MAX;
    if (spans_.size() >= kMaxSpans && kind != TimelineSpan::Call) {
      ++dropped_;
      return;
    }
    spans_.push_back(TimelineSpan{kind, std::move(lane), std::move(cause), startUs, endUs < startUs ? startUs : endUs});
  }
  void wait(std::string lane, std::string cause, uint64_t startUs, uint64_t endUs) {
    add(TimelineSpan::Wait, std::move(lane), std::move(cause), startUs, endUs);
  }
  // A wait that starts where the last such wait (same lane and cause) ended
  // extends it: a transfer's bytes on the wire are one wait.
  void waitContinued(const std::string& lane, const std::string& cause, uint64_t startUs, uint64_t endUs) {
    if (!recording_) return;
    if (lastContinued_ < spans_.size()) {
      TimelineSpan& last = spans_[lastContinued_];
      if (last.endUs >= startUs && last.lane == lane && last.cause == cause) {
        if (endUs > last.endUs) last.endUs = endUs;
        return;
      }
    }
    lastContinued_ = spans_.size();
    wait(lane, cause, startUs, endUs);
  }
  // A stall that starts where the last one ended extends it: a poll loop's
  // many short stalls are one wait, until the hardware records something
  // (the status it polled for came true, a transfer was sent).
  void stall(uint64_t startUs, uint64_t us) {
    if (!recording_) return;
    if (lastStall_ < spans_.size() && spans_[lastStall_].endUs == startUs) {
      spans_[lastStall_].endUs = startUs + us;
      return;
    }
    lastStall_ = spans_.size();
    add(TimelineSpan::Stall, "firmware", "Stall", startUs, startUs + us);
  }
  const std::vector<TimelineSpan>& spans() const { return spans_; }
  // Spans not kept since the limit was reached (callers that checked
  // recording() first are not counted).
  uint64_t dropped() const { return dropped_; }
  bool full() const { return spans_.size() >= kMaxSpans; }

 private:
  bool recording_ = false;
  std::vector<TimelineSpan> spans_;
  size_t lastStall_ = SIZE_MAX;
  size_t lastContinued_ = SIZE_MAX;
  uint64_t dropped_ = 0;
};

}  // namespace sim
