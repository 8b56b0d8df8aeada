/*
 * Turns the platform layer's plain function calls into calls on one HostBridge object. The
 * constructor fills a table of static functions with `this` as context, install() swaps that table
 * in and keeps the one it replaced, and uninstall() puts the old one back. Each static function
 * recovers the object from its context and looks up a target by address or port.
 */
#include "sim/machine/host_bridge.h"

namespace sim {

HostBridge::HostBridge() {
  ops_.context = this;
  ops_.mmioRead32 = &HostBridge::mmioRead32;
  ops_.mmioWrite32 = &HostBridge::mmioWrite32;
  ops_.mmioRead64 = &HostBridge::mmioRead64;
  ops_.mmioWrite64 = &HostBridge::mmioWrite64;
  ops_.ioRead = &HostBridge::ioRead;
  ops_.ioWrite = &HostBridge::ioWrite;
  ops_.setInterruptsEnabled = &HostBridge::setInterrupts;
}

// The installed table points into this object, so it has to be withdrawn before the memory goes
// away.
HostBridge::~HostBridge() { uninstall(); }

void HostBridge::setRegisterWindow(uint64_t base, uint64_t size, RegisterBus* bus) {
  base_ = base;
  size_ = size;
  bus_ = bus;
}

void HostBridge::addPorts(uint16_t first, uint16_t last, PortHandler handler) {
  ports_.push_back(PortRange{first, last, std::move(handler)});
}

void HostBridge::install() {
  // A second swap would store our own table in previous_, and the earlier one could no longer be
  // restored.
  if (installed_) return;
  previous_ = HostPlatformInstall(&ops_);
  installed_ = true;
}

void HostBridge::uninstall() {
  if (!installed_) return;
  HostPlatformInstall(previous_);
  installed_ = false;
}

RegisterBus* HostBridge::window(uint64_t address, uint32_t* offset) {
  // Testing address < base_ first keeps the subtraction from wrapping, and comparing the
  // difference avoids base_ + size_, which could overflow. With base 0xC0000000 and size
  // 0x1000000, 0xC0000010 gives offset 0x10, while 0xC1000000 is a stray.
  if (bus_ == nullptr || !decode_ || address < base_ || address - base_ >= size_) {
    ++stray_;
    return nullptr;
  }
  *offset = uint32_t(address - base_);
  return bus_;
}

const PortHandler* HostBridge::portHandler(uint16_t port) const {
  // Ranges are tried in the order they were added, so the earlier of two overlapping ones wins.
  for (const auto& r : ports_) {
    if (port >= r.first && port <= r.last) return &r.handler;
  }
  return nullptr;
}

uint32_t HostBridge::mmioRead32(void* ctx, uint64_t address) {
  auto* self = static_cast<HostBridge*>(ctx);
  for (const MmioDevice& d : self->devices_)
    if (d.decodes(address)) return d.read32(address);
  uint32_t offset;
  RegisterBus* bus = self->window(address, &offset);
  return bus ? bus->read32(offset) : 0xFFFFFFFFu;
}

void HostBridge::mmioWrite32(void* ctx, uint64_t address, uint32_t value) {
  auto* self = static_cast<HostBridge*>(ctx);
  for (const MmioDevice& d : self->devices_)
    if (d.decodes(address)) return d.write32(address, value);
  uint32_t offset;
  if (RegisterBus* bus = self->window(address, &offset)) bus->write32(offset, value);
}

uint64_t HostBridge::mmioRead64(void* ctx, uint64_t address) {
  auto* self = static_cast<HostBridge*>(ctx);
  uint32_t offset;
  RegisterBus* bus = self->window(address, &offset);
  return bus ? bus->read64(offset) : ~0ULL;
}

void HostBridge::mmioWrite64(void* ctx, uint64_t address, uint64_t value) {
  auto* self = static_cast<HostBridge*>(ctx);
  uint32_t offset;
  if (RegisterBus* bus = self->window(address, &offset)) bus->write64(offset, value);
}

uint32_t HostBridge::ioRead(void* ctx, uint16_t port, unsigned width) {
  auto* self = static_cast<HostBridge*>(ctx);
  const PortHandler* h = self->portHandler(port);
  if (h == nullptr || !h->read) return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  return h->read(port, width);
}

void HostBridge::ioWrite(void* ctx, uint16_t port, unsigned width, uint32_t value) {
  auto* self = static_cast<HostBridge*>(ctx);
  const PortHandler* h = self->portHandler(port);
  if (h != nullptr && h->write) h->write(port, width, value);
}

bool HostBridge::setInterrupts(void* ctx, bool enabled) {
  auto* self = static_cast<HostBridge*>(ctx);
  bool previous = self->interrupts_enabled_;
  // Counts each request to disable, even when interrupts are already off.
  if (!enabled) ++self->disable_count_;
  self->interrupts_enabled_ = enabled;
  return previous;
}

}  // namespace sim
