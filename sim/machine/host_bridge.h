// Connects the driver's platform primitives (platform/host) to the simulated
// machine: MMIO inside BAR0 goes to the register bus, port I/O goes to the
// port handlers (PCI configuration mechanism #1, VGA sequencer), and the
// interrupt flag is tracked so tests can check it was restored.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/host/host_backend.h"
#include "sim/display/register_bus.h"

namespace sim {

struct PortHandler {
  std::function<uint32_t(uint16_t port, unsigned width)> read;
  std::function<void(uint16_t port, unsigned width, uint32_t value)> write;
};

class HostBridge {
 public:
  HostBridge();
  ~HostBridge();  // uninstalls itself if installed
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  // MMIO window [base, base+size) routed to `bus` (BAR0 of the controller).
  void setRegisterWindow(uint64_t base, uint64_t size, RegisterBus* bus);
  // Whether the function decodes its register window (command register
  // memory enable); accesses while it does not are strays: reads return all
  // ones and writes are dropped, as on a bus with nothing answering.
  void setRegisterDecode(bool enabled) { decode_ = enabled; }
  // Ports [first, last] routed to `handler`.
  void addPorts(uint16_t first, uint16_t last, PortHandler handler);

  // Another device's memory-mapped registers (a PCI function's BAR as it is
  // decoded now): accesses the register window does not take go to the
  // first device whose `decodes` accepts the address.
  struct MmioDevice {
    std::function<bool(uint64_t address)> decodes;
    std::function<uint32_t(uint64_t address)> read32;
    std::function<void(uint64_t address, uint32_t value)> write32;
  };
  void addMmioDevice(MmioDevice device) { devices_.push_back(std::move(device)); }

  void install();
  void uninstall();

  bool interruptsEnabled() const { return interrupts_enabled_; }
  uint64_t interruptDisableCount() const { return disable_count_; }
  // MMIO accesses outside every window (a driver bug); tests expect 0.
  uint64_t strayAccesses() const { return stray_; }

 private:
  static uint32_t mmioRead32(void* ctx, uint64_t address);
  static void mmioWrite32(void* ctx, uint64_t address, uint32_t value);
  static uint64_t mmioRead64(void* ctx, uint64_t address);
  static void mmioWrite64(void* ctx, uint64_t address, uint64_t value);
  static uint32_t ioRead(void* ctx, uint16_t port, unsigned width);
  static void ioWrite(void* ctx, uint16_t port, unsigned width, uint32_t value);
  static bool setInterrupts(void* ctx, bool enabled);
  RegisterBus* window(uint64_t address, uint32_t* offset);
  const PortHandler* portHandler(uint16_t port) const;

  HostPlatformOps ops_{};
  const HostPlatformOps* previous_ = nullptr;
  bool installed_ = false;
  std::vector<MmioDevice> devices_;
  uint64_t base_ = 0, size_ = 0;
  RegisterBus* bus_ = nullptr;
  bool decode_ = true;
  struct PortRange {
    uint16_t first, last;
    PortHandler handler;
  };
  std::vector<PortRange> ports_;
  bool interrupts_enabled_ = true;
  uint64_t disable_count_ = 0;
  uint64_t stray_ = 0;
};

}  // namespace sim
