// The register aperture (BAR0) of the simulated display controller. Offset
// ranges are claimed by models; unclaimed offsets behave as plain storage.
// Every access is logged with its virtual time so tests can check order and
// counts.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"

namespace sim {

class RegisterBus;

// Power gating. A block of the controller works only while the supplies it
// hangs on are up: the power domain it sits in, and for some blocks a power
// well of their own (an AUX channel's or a port's). A model declares what it
// needs once, with RegisterBus::requirePower (or Machine::requirePower by
// model name); the bus then consults the supplies on every access to any
// range the model claims. While a supply is off the block does not work:
// reads return 0, writes are ignored and reported as a hardware diagnostic
// (a lost write is a driver that did not power the block first), so a
// transfer started on an unpowered engine never completes and the driver's
// wait times out. The supply factories of the power models are in
// sim/display/power_supplies.h.
struct PowerSupply {
  std::string name;  // for diagnostics, e.g. "power domain 2"
  std::function<bool()> on;
};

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

  // Runs after every driver-side write has reached its model (a model that
  // watches state several blocks make up samples it here).
  void addWriteListener(std::function<void()> listener) { write_listeners_.push_back(std::move(listener)); }

  // Routed but unlogged access (a model reading a neighbour, a report).
  uint32_t inspect32(uint32_t offset);

  const std::vector<RegisterAccess>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  uint64_t accessCount() const { return access_count_; }
  // Keeping every access costs memory in long runs; counting always goes on.
  void setLogging(bool on) { logging_ = on; }

  // Accesses to one offset in the log, in order.
  std::vector<RegisterAccess> accessesTo(uint32_t offset) const;

  // ---- power gating (see PowerSupply)
  // `model` works only while `supply` is on (several supplies: all of them).
  void requirePower(RegisterModel* model, PowerSupply supply);
  // The registers in [begin, end) work only while `supply` is on, on top of
  // what their model needs (a model whose blocks sit in different domains).
  void requirePower(uint32_t begin, uint32_t end, PowerSupply supply);
  // The first supply of the model at `offset` that is off, or nullptr.
  const PowerSupply* missingPower(uint32_t offset);
  // Accesses that found their block unpowered.
  uint64_t gatedReads() const { return gated_reads_; }
  uint64_t gatedWrites() const { return gated_writes_; }

  // ---- hardware diagnostics: misuse the models observed (a write to an
  // unpowered block, a power domain out of order, a clock the granted power
  // level does not allow). A correct driver causes none.
  void diagnose(std::string message);
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }
  void clearDiagnostics() {
    diagnostics_.clear();
    reported_.clear();
  }

 private:
  struct Range {
    uint32_t begin, end;
    RegisterModel* model;
  };
  RegisterModel* find(uint32_t offset) const;
  const PowerSupply* missingPower(RegisterModel* model);
  const PowerSupply* missingPower(RegisterModel* model, uint32_t offset);
  void lostWrite(uint32_t offset, const PowerSupply& supply);
  void record(RegisterAccess::Kind kind, uint8_t width, uint32_t offset, uint64_t value);

  VirtualClock& clock_;
  std::vector<Range> ranges_;
  std::map<uint32_t, uint32_t> storage_;
  std::vector<RegisterAccess> log_;
  std::vector<std::function<void()>> write_listeners_;
  uint64_t access_count_ = 0;
  bool logging_ = true;
  std::map<RegisterModel*, std::vector<PowerSupply>> power_;
  struct GatedRange {
    uint32_t begin, end;
    PowerSupply supply;
  };
  std::vector<GatedRange> gated_ranges_;
  uint64_t gated_reads_ = 0;
  uint64_t gated_writes_ = 0;
  std::vector<std::string> diagnostics_;
  std::set<std::string> reported_;
  uint64_t suppressed_diagnostics_ = 0;
};

}  // namespace sim
