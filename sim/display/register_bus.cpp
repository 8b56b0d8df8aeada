#include "sim/display/register_bus.h"

namespace sim {

void RegisterBus::map(uint32_t begin, uint32_t end, RegisterModel* model) {
  ranges_.push_back(Range{begin, end, model});
}

RegisterModel* RegisterBus::find(uint32_t offset) const {
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    if (offset >= it->begin && offset < it->end) return it->model;
  }
  return nullptr;
}

void RegisterBus::record(RegisterAccess::Kind kind, uint8_t width, uint32_t offset, uint64_t value) {
  ++access_count_;
  if (logging_) log_.push_back(RegisterAccess{clock_.now(), kind, width, offset, value});
}

uint32_t RegisterBus::read32(uint32_t offset) {
  uint32_t value = inspect32(offset);
  record(RegisterAccess::Read, 4, offset, value);
  return value;
}

void RegisterBus::write32(uint32_t offset, uint32_t value) {
  record(RegisterAccess::Write, 4, offset, value);
  if (RegisterModel* m = find(offset)) {
    m->write32(offset, value);
  } else {
    storage_[offset] = value;
  }
}

uint64_t RegisterBus::read64(uint32_t offset) {
  uint64_t value;
  if (RegisterModel* m = find(offset)) {
    value = m->read64(offset);
  } else {
    value = uint64_t(peek(offset)) | (uint64_t(peek(offset + 4)) << 32);
  }
  record(RegisterAccess::Read, 8, offset, value);
  return value;
}

void RegisterBus::write64(uint32_t offset, uint64_t value) {
  record(RegisterAccess::Write, 8, offset, value);
  if (RegisterModel* m = find(offset)) {
    m->write64(offset, value);
  } else {
    storage_[offset] = uint32_t(value);
    storage_[offset + 4] = uint32_t(value >> 32);
  }
}

uint32_t RegisterBus::peek(uint32_t offset) const {
  auto it = storage_.find(offset);
  return it == storage_.end() ? 0 : it->second;
}

void RegisterBus::poke(uint32_t offset, uint32_t value) { storage_[offset] = value; }

uint32_t RegisterBus::inspect32(uint32_t offset) {
  if (RegisterModel* m = find(offset)) return m->read32(offset);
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
