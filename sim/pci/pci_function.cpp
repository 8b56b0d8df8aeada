/*
 * Models the configuration space of one PCI function. An access of 1, 2 or 4 bytes becomes a dword
 * read, and a write merges its bytes into that dword before storing the writable parts.
 * configure() replaces the whole state and can back one BAR with host memory, whose address
 * becomes the BAR's base. The listener, when set, runs after the state has changed, so it can read
 * the new values.
 */
#include "sim/pci/pci_function.h"

#include <sys/mman.h>

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint64_t k4GiB = 1ULL << 32;

// v & (v - 1) clears the lowest set bit, leaving 0 only when there was one; zero itself is
// excluded first.
bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Address bits a BAR of this size decodes (the bits software can write).
uint64_t addressMask(const PciBarConfig& bar) {
  // Relies on a power-of-two size: 0x1000 gives a mask ending in F000.
  uint64_t mask = ~(bar.size - 1);
  return bar.is64 ? mask : (mask & 0xFFFFFFFFULL);
}

// Only reads the configuration, so configure() can call it before touching any state.
void validate(const PciFunctionConfig& config) {
  for (unsigned i = 0; i < config.bars.size(); ++i) {
    const PciBarConfig& bar = config.bars[i];
    const std::string name = "BAR" + std::to_string(i);
    if (bar.size == 0) continue;
    // The low four bits of a memory BAR hold flags, so 16 bytes is the smallest size that leaves
    // them free of address bits.
    if (!isPowerOfTwo(bar.size) || bar.size < 16) throw std::invalid_argument(name + ": size must be a power of two >= 16");
    if (bar.is64) {
      if (i + 1 >= config.bars.size()) throw std::invalid_argument(name + ": a 64-bit BAR needs the next slot");
      if (config.bars[i + 1].size != 0) throw std::invalid_argument(name + ": the next slot holds its upper half");
    } else {
      // At 4 GiB a 32-bit BAR would have no address bits left to write.
      if (bar.size > (k4GiB >> 1)) throw std::invalid_argument(name + ": too large for a 32-bit BAR");
      if (!bar.hostMemory && bar.base >= k4GiB) throw std::invalid_argument(name + ": base above 4 GiB in a 32-bit BAR");
    }
    // Host-backed BARs skip the base checks because configure() overwrites their base with the
    // mapping's address.
    if (!bar.hostMemory && (bar.base & (bar.size - 1)) != 0) throw std::invalid_argument(name + ": base not aligned to its size");
    if (i > 0 && config.bars[i - 1].is64 && config.bars[i - 1].size != 0)
      throw std::invalid_argument(name + ": slot holds the upper half of BAR" + std::to_string(i - 1));
  }
  unsigned host = 0;
  for (const auto& bar : config.bars) host += (bar.size != 0 && bar.hostMemory) ? 1 : 0;
  // The object tracks a single aperture_, so a second mapping would have no owner.
  if (host > 1) throw std::invalid_argument("at most one BAR can be backed by host memory");
}

// Anonymous memory of `size` bytes aligned to `size`, below 4 GiB when
// `below4GiB` (a 32-bit BAR must be able to hold the address).
uint8_t* mapAligned(uint64_t size, bool below4GiB) {
  // MAP_NORESERVE sets no swap space aside, so a large aperture costs little until its pages are
  // touched.
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (!below4GiB) {
    // Twice the size is sure to hold an aligned block. With size 0x10000 and a start of 0x23000,
    // the block is 0x30000 to 0x40000; the head from 0x23000 and the tail up to 0x43000 are
    // unmapped.
    void* raw = mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, kFlags, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + size - 1) & ~uintptr_t(size - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + size * 2;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    return reinterpret_cast<uint8_t*>(aligned);
  }
  // Tries each multiple of the size, so candidates are aligned by construction. Starting at `size`
  // avoids address 0.
  for (uint64_t addr = size; addr + size <= k4GiB; addr += size) {
    void* want = reinterpret_cast<void*>(uintptr_t(addr));
    // MAP_FIXED_NOREPLACE fails where something is already mapped instead of replacing it, and the
    // loop moves on.
    void* got = mmap(want, size, PROT_READ | PROT_WRITE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == want) return static_cast<uint8_t*>(got);
    if (got != MAP_FAILED) munmap(got, size);  // kernel treated the address as a hint
  }
  return nullptr;
}

}  // namespace

std::array<PciBarConfig, 6> PciFunctionConfig::defaultBars() {
  std::array<PciBarConfig, 6> bars{};
  bars[0] = PciBarConfig{kDefaultBar0Size, true, false, kDefaultBar0Base, false};
  // The base of 0 is a filler: this BAR is host-backed, so configure() supplies the address.
  bars[2] = PciBarConfig{kDefaultBar2Size, true, true, 0, true};
  return bars;
}

PciFunction::PciFunction(const PciFunctionConfig& config) { configure(config); }

PciFunction::~PciFunction() { releaseAperture(); }

// Can be called repeatedly: the null pointer left behind makes the next call skip munmap.
void PciFunction::releaseAperture() {
  if (aperture_ != nullptr) munmap(aperture_, apertureSize_);
  aperture_ = nullptr;
  apertureSize_ = 0;
  apertureBar_ = -1;
}

void PciFunction::mapAperture(unsigned index) {
  const PciBarConfig& bar = config_.bars[index];
  aperture_ = mapAligned(bar.size, !bar.is64);
  if (aperture_ == nullptr) throw std::runtime_error("BAR" + std::to_string(index) + ": no aligned host mapping");
  apertureSize_ = bar.size;
  apertureBar_ = int(index);
}

void PciFunction::configure(const PciFunctionConfig& config) {
  // Runs first, so a rejected configuration leaves the old state and mapping in place.
  validate(config);
  releaseAperture();
  config_ = config;
  command_ = config.commandAtReset & pcicfg::kCommandWritable;
  cacheLineSize_ = latencyTimer_ = interruptLine_ = 0;
  for (unsigned i = 0; i < bars_.size(); ++i) {
    PciBarConfig& bar = config_.bars[i];
    if (bar.size != 0 && bar.hostMemory) {
      mapAperture(i);
      // Changes the copy in config_, not the caller's object. The BAR then holds a real address of
      // this process; a later BAR write changes the register but does not move the mapping.
      bar.base = reinterpret_cast<uintptr_t>(aperture_);
    }
    bars_[i].value = bar.size != 0 ? (bar.base & addressMask(bar)) : 0;
  }
  if (listener_) listener_();
}

// Maps a slot to the BAR it belongs to: with a 64-bit BAR in slot 0, slots 0 and 1 both give 0. An
// unused slot gives -1, reads as 0 and ignores writes.
int PciFunction::barOwner(unsigned slot) const {
  if (config_.bars[slot].size != 0) return int(slot);
  if (slot > 0 && config_.bars[slot - 1].size != 0 && config_.bars[slot - 1].is64) return int(slot - 1);
  return -1;
}

// Masking is what makes BAR sizing work: after all ones are written to both halves of a 64-bit, 16
// MiB BAR, the low dword reads 0xFF000000 plus flags and the high one 0xFFFFFFFF.
uint32_t PciFunction::barDword(unsigned slot) const {
  int owner = barOwner(slot);
  if (owner < 0) return 0;
  const PciBarConfig& bar = config_.bars[owner];
  uint64_t value = bars_[owner].value & addressMask(bar);
  if (unsigned(owner) != slot) return uint32_t(value >> 32);
  uint32_t flags = (bar.is64 ? pcicfg::kBarType64 : 0) | (bar.prefetchable ? pcicfg::kBarPrefetchable : 0);
  return (uint32_t(value) & ~pcicfg::kBarFlagMask) | flags;
}

void PciFunction::writeBarDword(unsigned slot, uint32_t value) {
  int owner = barOwner(slot);
  if (owner < 0) return;
  uint64_t& stored = bars_[owner].value;
  // Each write replaces one half and keeps the other, so a 64-bit base passes through a mixed
  // value between its two writes.
  if (unsigned(owner) == slot) {
    stored = (stored & 0xFFFFFFFF00000000ULL) | (value & ~pcicfg::kBarFlagMask);
  } else {
    stored = (stored & 0xFFFFFFFFULL) | (uint64_t(value) << 32);
  }
  stored &= addressMask(config_.bars[owner]);
}

uint32_t PciFunction::readDword(uint32_t offset) const {
  switch (offset) {
    case pcicfg::kVendorId:
      return config_.vendorId | (uint32_t(config_.deviceId) << 16);
    case pcicfg::kCommand:
      return command_;  // status: no capabilities, no errors latched
    case pcicfg::kRevision:
      return config_.revision | (uint32_t(config_.progIf) << 8) | (uint32_t(config_.subClass) << 16) |
             (uint32_t(config_.baseClass) << 24);
    case pcicfg::kCacheLineSize:
      return cacheLineSize_ | (uint32_t(latencyTimer_) << 8);  // header type 0, no BIST
    case pcicfg::kSubsystemVendorId:
      return config_.subsystemVendorId | (uint32_t(config_.subsystemId) << 16);
    case pcicfg::kInterruptLine:
      return interruptLine_ | (uint32_t(config_.interruptPin) << 8);
    default:
      if (offset >= pcicfg::kBar0 && offset < pcicfg::kBar0 + 24) return barDword((offset - pcicfg::kBar0) / 4);
      return 0;
  }
}

void PciFunction::writeDword(uint32_t offset, uint32_t value, uint32_t byteMask) {
  switch (offset) {
    case pcicfg::kCommand:
      // Only the low two bytes belong to the command register; a write to the status half leaves
      // it alone.
      if (byteMask & 0x3) command_ = uint16_t(value) & pcicfg::kCommandWritable;
      return;
    case pcicfg::kCacheLineSize:
      if (byteMask & 0x1) cacheLineSize_ = uint8_t(value);
      if (byteMask & 0x2) latencyTimer_ = uint8_t(value >> 8);
      return;
    case pcicfg::kInterruptLine:
      if (byteMask & 0x1) interruptLine_ = uint8_t(value);
      return;
    default:
      // No byteMask is needed here: the merged value already carries the old bytes, and
      // writeBarDword() strips the flag bits read back with them.
      if (offset >= pcicfg::kBar0 && offset < pcicfg::kBar0 + 24) writeBarDword((offset - pcicfg::kBar0) / 4, value);
      return;
  }
}

static bool validAccess(uint32_t offset, unsigned width) {
  // The width test comes first, so the modulo cannot divide by 0. Natural alignment also keeps an
  // access inside one dword.
  return (width == 1 || width == 2 || width == 4) && offset < pcicfg::kSize && offset % width == 0;
}

uint32_t PciFunction::configRead(uint32_t offset, unsigned width) const {
  if (!validAccess(offset, width)) return 0xFFFFFFFFu;
  uint32_t dword = readDword(offset & ~3u) >> ((offset & 3) * 8);
  return width == 4 ? dword : (dword & ((1u << (width * 8)) - 1));
}

void PciFunction::configWrite(uint32_t offset, unsigned width, uint32_t value) {
  if (!validAccess(offset, width)) return;
  const unsigned shift = (offset & 3) * 8;
  // For one byte at offset 0x0D, shift is 8, lanes is 0xFF00 and byteMask is 0x2.
  const uint32_t lanes = width == 4 ? 0xFFFFFFFFu : (((1u << (width * 8)) - 1) << shift);
  const uint32_t byteMask = ((1u << width) - 1) << (offset & 3);
  const uint32_t base = offset & ~3u;
  uint32_t merged = (readDword(base) & ~lanes) | ((value << shift) & lanes);
  writeDword(base, merged, byteMask);
  if (listener_) listener_();
}

// Applies the same writable mask as a configuration write and notifies the listener as well.
void PciFunction::setCommand(uint16_t value) {
  command_ = value & pcicfg::kCommandWritable;
  if (listener_) listener_();
}

// Returns 0 for a bad index, an unused slot, the upper half of a 64-bit BAR or an unassigned base.
// The command register is not consulted, so callers must check memory decoding themselves.
uint64_t PciFunction::barAddress(unsigned index) const {
  if (index >= bars_.size() || config_.bars[index].size == 0) return 0;
  return bars_[index].value & addressMask(config_.bars[index]) & ~uint64_t(pcicfg::kBarFlagMask);
}

uint64_t PciFunction::barSize(unsigned index) const { return index < bars_.size() ? config_.bars[index].size : 0; }

}  // namespace sim
