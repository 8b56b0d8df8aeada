/*
 * Answers proxied PCI requests from the simulator's models. handle is the entry for messages: it
 * brings the virtual clock up to real time, then passes configuration accesses to configRead and
 * configWrite and memory accesses to barRead and barWrite, where decode turns a guest address into
 * a BAR index and offset. Graphics memory is copied directly, while BAR0 offsets go through the
 * register bus. A write to the harness register, or a direct call, runs snapshot, which collects
 * the models' state and the counters gathered on the way into images and a JSON report.
 */
#include "sim/qemu_remote/remote_device.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "sim/display/controller.h"
#include "sim/display/core_clock_model.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/power_domains_model.h"
#include "sim/machine/link_training_report.h"
#include "sim/machine/machine.h"
#include "sim/scanout/png_image.h"
#include "sim/scanout/scanout.h"

namespace sim::qemu_remote {

namespace {

using Json = nlohmann::ordered_json;

uint64_t RoundUpToPowerOfTwo(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Writes exactly `digits` lower-case digits from the right, zero-padded; higher bits are dropped.
// Hex(0x1A2B, 6) is "001a2b".
std::string Hex(uint64_t v, int digits) {
  static const char* d = "0123456789abcdef";
  std::string s(size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = d[v & 0xF];
  return s;
}

Json Timing(const VideoTiming& t) {
  return {{"h_active", t.h_active}, {"h_front", t.h_front}, {"h_sync", t.h_sync}, {"h_back", t.h_back},
          {"v_active", t.v_active}, {"v_front", t.v_front}, {"v_sync", t.v_sync}, {"v_back", t.v_back},
          {"hsync", t.h_positive ? "+" : "-"}, {"vsync", t.v_positive ? "+" : "-"}, {"interlaced", t.interlaced}};
}

// A display without a signal gets just its reason. A PNG that cannot be written is noted as
// png_error, so one failed image does not cost the rest of the report.
Json ScanoutEntry(const DisplaySignal& s, const std::filesystem::path& dir) {
  Json e = {{"port", s.port}, {"display", s.display}, {"signal", s.signal}};
  if (!s.signal) {
    e["reason"] = s.reason;
    return e;
  }
  e["transcoder"] = s.transcoder.value_or(0);
  e["pipe"] = s.pipe.value_or(0);
  e["mode"] = s.mode;
  e["timing"] = Timing(s.timing);
  e["pixel_clock_khz"] = s.timing.pixel_khz;
  if (s.link) e["link"] = {{"symbol_clock_khz", s.link->symbol_clock_khz}, {"lanes", s.link->lanes}};
  e["bits_per_color"] = s.bits_per_color;
  e["scaled"] = s.scaled;
  e["plane_on"] = s.plane_on;
  e["image"] = {{"width", s.picture.width}, {"height", s.picture.height}, {"checksum", Hex(s.picture.checksum(), 16)}};
  if (!dir.empty()) {
    const std::string name = "display-" + std::to_string(s.port) + ".png";
    try {
      writePng(s.picture, dir / name);
      e["png"] = name;
    } catch (const std::exception& x) {
      e["png_error"] = x.what();
    }
  }
  return e;
}

}  // namespace

// The 2048 minimum matches PCI, where an expansion ROM BAR's address bits start at bit 11. A ROM
// of 60000 bytes gives 65536; zero bytes keeps romSize_ at 0, and configWrite then leaves the
// register at zero. start_ is the zero point of followHostClock.
RemoteDevice::RemoteDevice(Machine& machine, DisplayController& controller, uint64_t romBytes)
    : machine_(machine),
      controller_(controller),
      romSize_(romBytes != 0 ? std::max<uint64_t>(RoundUpToPowerOfTwo(romBytes), 2048) : 0),
      start_(std::chrono::steady_clock::now()) {}

void RemoteDevice::followHostClock() {
  const uint64_t elapsed =
      uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
  // Moves the virtual clock forward only: when it is already ahead of real time, it is left alone
  // until the host catches up.
  if (elapsed > machine_.clock().now()) machine_.clock().advance(elapsed - machine_.clock().now());
}

// The clock advances before the dispatch, so a model sees the current time during the access. A
// payload of the wrong size makes as() return nullopt; such reads answer all ones, and such writes
// still return a value, because the proxy waits for a reply.
std::optional<uint64_t> RemoteDevice::handle(const Message& m) {
  ++messages_[commandName(m.command)];
  followHostClock();
  switch (m.command) {
    case Command::kSyncSysmem:
    case Command::kSetIrqFd:
      // The models reach no guest memory and raise no interrupt: the
      // descriptors are not needed.
      for (int fd : m.fds) close(fd);
      return std::nullopt;
    case Command::kPciConfigRead: {
      const auto p = m.as<PciConfigPayload>();
      return p ? uint64_t(configRead(p->address, p->length)) : ~0ull;
    }
    case Command::kPciConfigWrite: {
      const auto p = m.as<PciConfigPayload>();
      if (!p) return ~0ull;
      configWrite(p->address, p->value, p->length);
      return 0;
    }
    case Command::kBarRead: {
      const auto p = m.as<BarAccessPayload>();
      if (!p || !p->memory) {
        ++strayAccesses_;
        return ~0ull;
      }
      return barRead(p->address, p->size);
    }
    case Command::kBarWrite: {
      const auto p = m.as<BarAccessPayload>();
      if (!p || !p->memory) {
        ++strayAccesses_;
        return 0;
      }
      barWrite(p->address, p->value, p->size);
      return 0;
    }
    case Command::kDeviceReset:
      return 0;
    case Command::kReturn:
    case Command::kCount:
      break;
  }
  for (int fd : m.fds) close(fd);
  return std::nullopt;
}

// Accepts 1, 2 or 4 bytes, naturally aligned, inside the 256-byte space; anything else reads as
// all ones. Testing length first keeps the modulo from dividing by zero, and the alignment means
// no access straddles the ROM BAR's dword.
uint32_t RemoteDevice::configRead(uint32_t address, int length) {
  if ((length != 1 && length != 2 && length != 4) || address % unsigned(length) != 0 || address >= 256)
    return ~0u;
  if (address >= kRomBarRegister && address < kRomBarRegister + 4) {
    const uint32_t value = romBar_ >> (8 * (address - kRomBarRegister));
    return length == 4 ? value : value & ((1u << (8 * length)) - 1);
  }
  if (address >= kSnapshotRegister) return 0;
  return machine_.pci().configRead(address, unsigned(length));
}

void RemoteDevice::configWrite(uint32_t address, uint32_t value, int length) {
  if ((length != 1 && length != 2 && length != 4) || address % unsigned(length) != 0 || address >= 256) return;
  if (address >= kRomBarRegister && address < kRomBarRegister + 4) {
    if (romSize_ == 0) return;
    // Narrow writes replace just their own bytes: one byte at 0x33 gives shift 24 and mask
    // 0xFF000000, and the other three bytes keep their value.
    const unsigned shift = 8 * (address - kRomBarRegister);
    const uint32_t mask = (length == 4 ? ~0u : ((1u << (8 * length)) - 1)) << shift;
    // Sizing works through the writable bits: with a 65536-byte ROM, writing 0xFFFFF800 reads back
    // as 0xFFFF0000, whose lowest set address bit is the size.
    const uint32_t merged = (romBar_ & ~mask) | ((value << shift) & mask);
    // Address bits above the ROM's size and the enable bit are writable.
    romBar_ = merged & (uint32_t(~(romSize_ - 1)) | 1u);
    return;
  }
  if (address == kSnapshotRegister && length == 4) {
    snapshot(snapshotRoot_ / ("snapshot-" + std::to_string(value)));
    return;
  }
  if (address >= kSnapshotRegister) return;
  machine_.pci().configWrite(address, unsigned(length), value);
}

// Finds the first BAR holding the whole access and sets *offset only on a match. The comparisons
// subtract instead of adding, so addresses near the top of 64 bits cannot wrap: in a 16 MiB BAR at
// 0xE0000000, a 4-byte access at 0xE0FFFFFE has 2 bytes left and does not match. A base of 0
// counts as not programmed.
int RemoteDevice::decode(uint64_t address, unsigned size, uint64_t* offset) const {
  const PciFunction& pci = machine_.pci();
  if (!pci.memoryDecodeEnabled()) return -1;
  for (unsigned i = 0; i < 6; ++i) {
    const uint64_t base = pci.barAddress(i), length = pci.barSize(i);
    if (length == 0 || base == 0 || address < base || address - base >= length || size > length - (address - base))
      continue;
    *offset = address - base;
    return int(i);
  }
  return -1;
}

uint64_t RemoteDevice::barRead(uint64_t address, unsigned size) {
  uint64_t offset = 0;
  const int bar = decode(address, size, &offset);
  // The size limit also keeps the memcpy below inside the 8-byte value.
  if (bar < 0 || size == 0 || size > 8) {
    ++strayAccesses_;
    return ~0ull;
  }
  if (bar == machine_.pci().apertureBar()) {
    uint64_t v = 0;
    std::memcpy(&v, machine_.aperture().data() + offset, size);
    return v;
  }
  if (bar != 0) {
    ++strayAccesses_;
    return ~0ull;
  }
  RegisterBus& bus = machine_.bus();
  if (size == 8 && offset % 8 == 0) return bus.read64(uint32_t(offset));
  if (size == 4 && offset % 4 == 0) return bus.read32(uint32_t(offset));
  // A narrower read returns its part of the register's dword.
  ++narrowRegisterAccesses_;
  // A 1-byte read at offset 0x102 reads the dword at 0x100 and shifts it by 16.
  const uint32_t dword = bus.read32(uint32_t(offset & ~3ull));
  const uint32_t shifted = dword >> (8 * (offset & 3));
  // The mask is skipped from 4 bytes up, where the shift count would reach 32, which is undefined
  // for a 32-bit value.
  return size >= 4 ? shifted : shifted & ((1u << (8 * size)) - 1);
}

void RemoteDevice::barWrite(uint64_t address, uint64_t value, unsigned size) {
  uint64_t offset = 0;
  const int bar = decode(address, size, &offset);
  if (bar < 0 || size == 0 || size > 8) {
    ++strayAccesses_;
    return;
  }
  if (bar == machine_.pci().apertureBar()) {
    std::memcpy(machine_.aperture().data() + offset, &value, size);
    return;
  }
  if (bar != 0) {
    ++strayAccesses_;
    return;
  }
  // Counted before the width is checked, so dropped narrow writes appear in this tally too.
  const std::string model = machine_.modelAt(uint32_t(offset));
  ++registerWrites_[model.empty() ? "storage" : model];
  RegisterBus& bus = machine_.bus();
  if (size == 8 && offset % 8 == 0) return bus.write64(uint32_t(offset), value);
  if (size == 4 && offset % 4 == 0) return bus.write32(uint32_t(offset), uint32_t(value));
  // Registers take whole dwords; the hardware drops a narrower write.
  ++narrowRegisterAccesses_;
  bus.diagnose("a " + std::to_string(size) + "-byte write to register 0x" + Hex(offset, 6) + " was dropped");
}

void RemoteDevice::snapshot(const std::filesystem::path& dir) {
  followHostClock();
  std::filesystem::create_directories(dir);
  Json r;
  Json displays = Json::array();
  for (const DisplaySignal& s : scanOut(machine_, controller_)) displays.push_back(ScanoutEntry(s, dir));
  r["scanout"] = {{"displays", std::move(displays)}};
  r["links"] = {{"training", linkTrainingReport(controller_.displays())}};
  const DisplayCoreModels core = displayCoreModels(machine_);
  // The section is left out unless all three models exist, as it reads from each.
  if (core.powerDomains != nullptr && core.dataBuffer != nullptr && core.coreClock != nullptr) {
    Json domains = Json::array(), on = Json::array(), requested = Json::array();
    for (unsigned d = 0; d < PowerDomainsModel::kDomains; ++d) {
      domains.push_back({{"domain", d},
                         {"requested", core.powerDomains->requested(d)},
                         {"state", core.powerDomains->powered(d)},
                         {"status", core.powerDomains->statusUp(d)}});
      // Listed as on only when state and status are both up; the full list above keeps the two
      // apart.
      if (core.powerDomains->powered(d) && core.powerDomains->statusUp(d)) on.push_back(d);
      if (core.powerDomains->requested(d)) requested.push_back(d);
    }
    Json banks = Json::array();
    for (unsigned b = 0; b < DataBufferModel::kBank.size(); ++b)
      banks.push_back({{"bank", b}, {"requested", core.dataBuffer->requested(b)}, {"powered", core.dataBuffer->powered(b)}});
    r["display_core"] = {
        {"power_domains_on", on},
        {"power_domains_requested", requested},
        {"power_domains", domains},
        {"data_buffer", banks},
        {"core_pll",
         {{"enabled", core.coreClock->pllEnabled()}, {"locked", core.coreClock->pllLocked()},
          {"ratio", core.coreClock->pllRatio()}}},
        {"core_clock_simulated",
         {{"reference_khz", core.coreClock->referenceKHz()}, {"control_code", core.coreClock->controlCode()},
          {"frequency_khz", core.coreClock->frequencyKHz()}}}};
  }
  const PciFunction& pci = machine_.pci();
  r["pci_function"] = {{"command", "0x" + Hex(pci.command(), 4)},
                       {"memory", pci.memoryDecodeEnabled()},
                       {"bus_master", pci.busMasterEnabled()},
                       {"bar0", "0x" + Hex(pci.barAddress(0), 8)},
                       {"bar2", "0x" + Hex(pci.barAddress(2), 8)},
                       {"rom_bar", "0x" + Hex(romBar_, 8)}};
  Json diagnostics = Json::array();
  for (const std::string& d : machine_.bus().diagnostics()) diagnostics.push_back("hardware: " + d);
  r["diagnostics"] = std::move(diagnostics);
  r["register_accesses"] = machine_.bus().accessCount();
  r["time_us"] = machine_.clock().now();
  r["remote"] = {{"messages", messages_},
                 {"register_writes", registerWrites_},
                 {"stray_accesses", strayAccesses_},
                 {"narrow_register_accesses", narrowRegisterAccesses_}};
  // The temporary stream closes at the end of this statement, so the report is flushed before
  // snapshot returns to configWrite and the guest's write is answered.
  std::ofstream(dir / "report.json") << r.dump(2) << "\n";
}

}  // namespace sim::qemu_remote
