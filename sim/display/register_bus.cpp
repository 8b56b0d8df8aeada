/*
 * Routes each access to the model that claimed its offset, or to plain storage, and checks the
 * power supplies on the way. The driver-side calls log the access and then go through find and
 * missingPower; inspect32 takes the same route without the log. A supply that is off turns a read
 * into 0, while a write that meets one at a claimed offset is dropped, counted and passed to
 * lostWrite, which feeds the diagnostics list. Claims and supplies are consulted anew at each
 * access, so either may be added later.
 */
#include "sim/display/register_bus.h"

#include <cstdio>

namespace sim {

void RegisterBus::map(uint32_t begin, uint32_t end, RegisterModel* model) {
  ranges_.push_back(Range{begin, end, model});
}

// Searches the newest claim first, which is what lets a later claim override an earlier one. The
// end is exclusive: a claim of 0x100 to 0x200 matches 0x1FC but not 0x200.
RegisterModel* RegisterBus::find(uint32_t offset) const {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    if (offset >= it->begin && offset < it->end) return it->model;
  }
  return nullptr;
}

void RegisterBus::record(RegisterAccess::Kind kind, uint8_t width, uint32_t offset, uint64_t value) {
  // Counted before the logging test, so accessCount keeps growing while logging is off.
  ++access_count_;
  if (logging_) log_.push_back(RegisterAccess{clock_.now(), kind, width, offset, value});
}

namespace {

// Enough to show what went wrong; a driver that keeps writing to an
// unpowered block would otherwise fill memory.
constexpr size_t kMaxDiagnostics = 64;

std::string Hex(uint64_t v) {
  // Large enough for any 64-bit value: "0x", 16 digits and the terminator take 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

void RegisterBus::requirePower(RegisterModel* model, PowerSupply supply) {
  power_[model].push_back(std::move(supply));
}

// nullptr covers three cases: no model, a model that declared no supply, and all supplies on.
// Otherwise the result points into power_, so it must not be kept across a later requirePower for
// the same model.
const PowerSupply* RegisterBus::missingPower(RegisterModel* model) {
  if (model == nullptr) return nullptr;
  auto it = power_.find(model);
  if (it == power_.end()) return nullptr;
  for (const PowerSupply& s : it->second)
    if (!s.on()) return &s;
  return nullptr;
}

void RegisterBus::requirePower(uint32_t begin, uint32_t end, PowerSupply supply) {
  gated_ranges_.push_back(GatedRange{begin, end, std::move(supply)});
}

const PowerSupply* RegisterBus::missingPower(RegisterModel* model, uint32_t offset) {
  // The model's own supplies are tested before the range's, so when both are off the diagnostic
  // names the model's.
  if (const PowerSupply* off = missingPower(model)) return off;
  for (const GatedRange& r : gated_ranges_)
    if (offset >= r.begin && offset < r.end && !r.supply.on()) return &r.supply;
  return nullptr;
}

const PowerSupply* RegisterBus::missingPower(uint32_t offset) { return missingPower(find(offset), offset); }

void RegisterBus::diagnose(std::string message) {
  if (diagnostics_.size() < kMaxDiagnostics) {
    diagnostics_.push_back(std::move(message));
  } else if (++suppressed_diagnostics_ == 1) {
    // The first message beyond the limit overwrites the newest entry with this notice, so the list
    // does not grow past 64; later ones are only counted.
    diagnostics_.back() = "... further hardware diagnostics suppressed";
  }
}

// One diagnostic per register and supply: a driver polling an unpowered
// engine repeats the same mistake.
void RegisterBus::lostWrite(uint32_t offset, const PowerSupply& supply) {
  std::string message = "write to " + Hex(offset) + " lost: " + supply.name + " is off";
  // The message text is the key: the same offset with the same supply is reported once, but a
  // second supply failing at that offset gives a new message.
  if (reported_.insert(message).second) diagnose(std::move(message));
}

uint32_t RegisterBus::read32(uint32_t offset) {
  uint32_t value = inspect32(offset);
  record(RegisterAccess::Read, 4, offset, value);
  return value;
}

void RegisterBus::write32(uint32_t offset, uint32_t value) {
  // Logged before routing, so a write that is then lost still appears in the log.
  record(RegisterAccess::Write, 4, offset, value);
  if (RegisterModel* m = find(offset)) {
    if (const PowerSupply* off = missingPower(m, offset)) {
      ++gated_writes_;
      lostWrite(offset, *off);
      return;
    }
    m->write32(offset, value);
  } else if (const PowerSupply* off = missingPower(nullptr, offset)) {
    ++gated_writes_;
    lostWrite(offset, *off);
  } else {
    storage_[offset] = value;
  }
  for (auto& l : write_listeners_) l();
}

uint64_t RegisterBus::read64(uint32_t offset) {
  uint64_t value;
  if (RegisterModel* m = find(offset)) {
    if (missingPower(m, offset) != nullptr) {
      ++gated_reads_;
      value = 0;
    } else {
      value = m->read64(offset);
    }
  } else {
    // The low word sits at the lower offset: words 0x1 and 0x2 read as 0x200000001.
    value = uint64_t(peek(offset)) | (uint64_t(peek(offset + 4)) << 32);
  }
  record(RegisterAccess::Read, 8, offset, value);
  return value;
}

void RegisterBus::write64(uint32_t offset, uint64_t value) {
  record(RegisterAccess::Write, 8, offset, value);
  if (RegisterModel* m = find(offset)) {
    if (const PowerSupply* off = missingPower(m, offset)) {
      ++gated_writes_;
      lostWrite(offset, *off);
      return;
    }
    m->write64(offset, value);
  } else {
    storage_[offset] = uint32_t(value);
    storage_[offset + 4] = uint32_t(value >> 32);
  }
  for (auto& l : write_listeners_) l();
}

uint32_t RegisterBus::peek(uint32_t offset) const {
  auto it = storage_.find(offset);
  return it == storage_.end() ? 0 : it->second;
}

void RegisterBus::poke(uint32_t offset, uint32_t value) { storage_[offset] = value; }

uint32_t RegisterBus::inspect32(uint32_t offset) {
  if (RegisterModel* m = find(offset)) {
    if (missingPower(m, offset) != nullptr) {
      // Counted here for read32 as well, since that goes through this method; unlogged reads
      // therefore also raise gatedReads.
      ++gated_reads_;
      return 0;
    }
    return m->read32(offset);
  }
  if (missingPower(nullptr, offset) != nullptr) {
    ++gated_reads_;
    return 0;
  }
  return peek(offset);
}

std::vector<RegisterAccess> RegisterBus::accessesTo(uint32_t offset) const {
  std::vector<RegisterAccess> out;
  for (const auto& a : log_) {
    if (a.offset == offset) out.push_back(a);
  }
  return out;
}

}  // namespace sim
