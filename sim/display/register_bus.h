// The register aperture (BAR0) of the simulated display controller. Offset
// ranges are claimed by models; unclaimed offsets behave as plain storage.
// Every access is logged with its virtual time so tests can check order and
// counts.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"

namespace sim {

class RegisterBus;

// A block of the controller. Offsets passed in are absolute BAR0 offsets.
class RegisterModel {
 public:
  virtual ~RegisterModel() = default;
  virtual uint32_t read32(uint32_t offset) = 0;
  virtual void write32(uint32_t offset, uint32_t value) = 0;
  // 64-bit accesses default to two 32-bit halves, low first.
  virtual uint64_t read64(uint32_t offset) {
    uint64_t lo = read32(offset);
    return lo | (uint64_t(read32(offset + 4)) << 32);
  }
  virtual void write64(uint32_t offset, uint64_t value) {
    write32(offset, uint32_t(value));
    write32(offset + 4, uint32_t(value >> 32));
  }
};

struct RegisterAccess {
  enum Kind : uint8_t { Read, Write };
  uint64_t time_us;
  Kind kind;
  uint8_t width;  // 4 or 8
  uint32_t offset;
  uint64_t value;  // value read or written
};

class RegisterBus {
 public:
  explicit RegisterBus(VirtualClock& clock) : clock_(clock) {}

  VirtualClock& clock() { return clock_; }

  // Claims [begin, end) for `model` (not owned). Later claims take precedence
  // over earlier overlapping ones.
  void map(uint32_t begin, uint32_t end, RegisterModel* model);

  // Driver-side accesses: logged and routed.
  uint32_t read32(uint32_t offset);
  void write32(uint32_t offset, uint32_t value);
  uint64_t read64(uint32_t offset);
  void write64(uint32_t offset, uint64_t value);

  // Plain storage behind unclaimed offsets; models and scenarios use these to
  // preset or inspect values without logging.
  uint32_t peek(uint32_t offset) const;
  void poke(uint32_t offset, uint32_t value);

  // Routed but unlogged access (a model reading a neighbour, a report).
  uint32_t inspect32(uint32_t offset);

  const std::vector<RegisterAccess>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  uint64_t accessCount() const { return access_count_; }
  // Keeping every access costs memory in long runs; counting always goes on.
  void setLogging(bool on) { logging_ = on; }

  // Accesses to one offset in the log, in order.
  std::vector<RegisterAccess> accessesTo(uint32_t offset) const;

 private:
  struct Range {
    uint32_t begin, end;
    RegisterModel* model;
  };
  RegisterModel* find(uint32_t offset) const;
  void record(RegisterAccess::Kind kind, uint8_t width, uint32_t offset, uint64_t value);

  VirtualClock& clock_;
  std::vector<Range> ranges_;
  std::map<uint32_t, uint32_t> storage_;
  std::vector<RegisterAccess> log_;
  uint64_t access_count_ = 0;
  bool logging_ = true;
};

}  // namespace sim
