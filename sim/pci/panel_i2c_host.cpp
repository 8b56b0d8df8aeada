/*
 * Models I2C host controllers that are PCI functions: data writes collect in pending_, and the
 * byte with the stop bit turns them into one recorded transfer whose outcome is raised in raw_.
 * The scenario handler creates each host through add(), which connects it to the configuration
 * mechanism and the memory bridge. A host claims no address until software has assigned a BAR and
 * enabled memory decoding.
 */
#include "sim/pci/panel_i2c_host.h"

#include <sstream>

#include "sim/display/register_bus.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"
#include "sim/pci/pci_config_mechanism.h"

namespace sim {

namespace {

constexpr uint32_t kControl = 0x00, kTarget = 0x04, kData = 0x10, kRawIntr = 0x34, kClearIntr = 0x40,
                   kClearAbort = 0x54, kEnable = 0x6C, kStatus = 0x70, kEnableStatus = 0x9C;
constexpr uint32_t kDataStop = 1u << 9;
constexpr uint32_t kTarget10Bit = 1u << 12;
constexpr uint32_t kIntrTxAbort = 1u << 6, kIntrTxEmpty = 1u << 4;
constexpr uint32_t kStatusTxNotFull = 1u << 1;
constexpr uint32_t kWindow = 0x1000;

PciFunctionConfig HostConfig(uint8_t bus, uint8_t device, uint8_t function) {
  PciFunctionConfig c;
  c.vendorId = 0x1D0F;  // placeholder
  c.deviceId = 0x00C1;
  c.baseClass = 0x0C;  // serial bus controller
  c.subClass = 0x80;
  c.bus = bus;
  c.device = device;
  c.function = function;
  c.commandAtReset = 0;  // firmware left it unassigned
  // Empties the slots first, so the function has just the two BARs set below. Their base of 0
  // counts as unassigned in decodes().
  c.bars = {};
  c.bars[0] = {kWindow, true, false, 0, false};
  c.bars[2] = {kWindow, true, false, 0, false};
  return c;
}

}  // namespace

PanelI2cHost::PanelI2cHost(VirtualClock& clock, RegisterBus& diagnostics, uint8_t bus, uint8_t device,
                           uint8_t function, std::set<uint16_t> targets)
    : clock_(clock), diag_(diagnostics), pci_(HostConfig(bus, device, function)), targets_(std::move(targets)) {}

bool PanelI2cHost::decodes(uint64_t address) const {
  if (!pci_.memoryDecodeEnabled()) return false;
  // These are slot numbers: the second BAR sits in slot 2.
  for (unsigned bar : {0u, 2u}) {
    const uint64_t base = pci_.barAddress(bar);
    if (base != 0 && address >= base && address < base + kWindow) return true;
  }
  return false;
}

// Finds a register or creates it as 0. Use the returned reference at once, since a later call may
// grow the vector and move its elements.
uint32_t& PanelI2cHost::reg(uint32_t offset) {
  for (auto& r : regs_)
    if (r.first == offset) return r.second;
  regs_.push_back({offset, 0});
  return regs_.back().second;
}

// Unlike reg(), looks up without creating an entry, so it can be const; a register not yet touched
// reads 0.
uint32_t PanelI2cHost::privateRegister(uint32_t offset) const {
  for (const auto& r : regs_)
    if (r.first == offset) return r.second;
  return 0;
}

uint32_t PanelI2cHost::read32(uint64_t address) {
  const uint64_t base = pci_.barAddress(0);
  if (address < base || address >= base + kWindow) return 0;  // BAR1 holds nothing the driver reads
  const uint32_t offset = uint32_t(address - base);
  switch (offset) {
    case kRawIntr: return raw_;
    // Each clearing read drops one flag only: after an abort, reading 0x40 leaves bit 6 set, and
    // 0x54 must be read.
    case kClearIntr: raw_ &= ~kIntrTxEmpty; return 0;
    case kClearAbort: raw_ &= ~kIntrTxAbort; return 0;
    // Bytes are taken at once, so the FIFO has room at every poll.
    case kStatus: return kStatusTxNotFull;
    case kEnableStatus: return reg(kEnable) & 1u;
    default: return reg(offset);
  }
}

void PanelI2cHost::write32(uint64_t address, uint32_t value) {
  const uint64_t base = pci_.barAddress(0);
  if (address < base || address >= base + kWindow) return;
  const uint32_t offset = uint32_t(address - base);
  // Sampled before the write is stored, so a write to the enable register is judged by the old
  // state. A target or control change while enabled is reported but still takes effect.
  const bool enabled = (reg(kEnable) & 1u) != 0;
  if ((offset == kTarget || offset == kControl) && enabled)
    diag_.diagnose("panel I2C host: target or control changed while enabled");
  if (offset != kData) {
    reg(offset) = value;
    return;
  }
  if (!enabled) {
    diag_.diagnose("panel I2C host: byte written while disabled (lost)");
    return;
  }
  // The cast keeps the data byte and drops the command bits. Writing 0x012 and then 0x234 ends a
  // transfer with bytes 0x12 and 0x34, because 0x200 is the stop bit.
  pending_.push_back(uint8_t(value));
  if ((value & kDataStop) == 0) return;
  const uint32_t t = reg(kTarget);
  PanelI2cTransfer x{clock_.now(), uint16_t(t & 0x3FF), (t & kTarget10Bit) != 0, pending_, false};
  // The target must be listed and the address mode must agree: with bit 12 set, control has to be
  // exactly 0x75; with it clear, anything but 0x75. A target register of 0x102C means address 0x2C
  // in 10-bit mode.
  x.acknowledged = targets_.count(x.target) != 0 && x.tenBit == (reg(kControl) == 0x75);
  raw_ |= x.acknowledged ? kIntrTxEmpty : kIntrTxAbort;
  transfers_.push_back(std::move(x));
  pending_.clear();
}

std::unique_ptr<PanelI2cHosts> PanelI2cHosts::attach(Machine& machine) {
  auto hosts = std::make_unique<PanelI2cHosts>();
  // The handler keeps this raw pointer, so the returned object must stay alive for as long as the
  // machine may run the section. Moving the unique_ptr does not change the address.
  PanelI2cHosts* self = hosts.get();
  machine.registerSection("panel_i2c", [self, &machine](const nlohmann::json& s, const ScenarioContext&) {
    scenarioCheckKeys(s, "panel_i2c", {"hosts"});
    for (const auto& h : s.value("hosts", nlohmann::json::array())) {
      scenarioCheckKeys(h, "panel_i2c.hosts", {"bus", "device", "function", "targets"});
      std::set<uint16_t> targets;
      for (const auto& t : h.value("targets", nlohmann::json::array()))
        targets.insert(uint16_t(scenarioUint(t, "panel_i2c.targets", 1023)));
      // A host entry without these keys lands at bus 0, device 21, function 0.
      self->add(machine, uint8_t(scenarioUint(h.value("bus", nlohmann::json(0)), "bus", 255)),
                uint8_t(scenarioUint(h.value("device", nlohmann::json(21)), "device", 31)),
                uint8_t(scenarioUint(h.value("function", nlohmann::json(0)), "function", 7)), std::move(targets));
    }
  });
  return hosts;
}

void PanelI2cHosts::add(Machine& machine, uint8_t bus, uint8_t device, uint8_t function, std::set<uint16_t> targets) {
  hosts_.push_back(std::make_unique<PanelI2cHost>(machine.clock(), machine.bus(), bus, device, function, std::move(targets)));
  // The mechanism and the bridge callbacks keep this pointer. Holding hosts by unique_ptr keeps it
  // valid when hosts_ grows.
  PanelI2cHost* h = hosts_.back().get();
  machine.configMechanism().attach(&h->pci());
  machine.bridge().addMmioDevice({[h](uint64_t a) { return h->decodes(a); }, [h](uint64_t a) { return h->read32(a); },
                                  [h](uint64_t a, uint32_t v) { h->write32(a, v); }});
}

}  // namespace sim
