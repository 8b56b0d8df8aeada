// One PCI function of type 0 with a 256-byte configuration space: identity
// registers, command/status, six BAR slots whose sizing behaves as on real
// hardware, and a few read-write housekeeping bytes. Everything else reads as
// zero and ignores writes, as unimplemented configuration registers do.
//
// A BAR can be backed by host memory (the graphics aperture): the function
// maps anonymous memory aligned to the BAR's size and programs the BAR with
// that host virtual address, so CPU writes to "BAR base + offset" land in
// ordinary memory that the scanout model reads back through aperture().
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace sim {

// Placeholder identity of this build's simulated controller (no real
// vendor's values); scenarios normally name the IDs they want.
constexpr uint16_t kSimDefaultVendorId = 0x7E57;
constexpr uint16_t kSimDefaultDeviceId = 0x7E00;

// Configuration-space offsets (type 0 header).
namespace pcicfg {
constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kDeviceId = 0x02;
constexpr uint32_t kCommand = 0x04;
constexpr uint32_t kStatus = 0x06;
constexpr uint32_t kRevision = 0x08;
constexpr uint32_t kProgIf = 0x09;
constexpr uint32_t kSubClass = 0x0A;
constexpr uint32_t kBaseClass = 0x0B;
constexpr uint32_t kCacheLineSize = 0x0C;
constexpr uint32_t kLatencyTimer = 0x0D;
constexpr uint32_t kHeaderType = 0x0E;
constexpr uint32_t kBar0 = 0x10;  // BAR n at kBar0 + 4 n
constexpr uint32_t kSubsystemVendorId = 0x2C;
constexpr uint32_t kSubsystemId = 0x2E;
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint32_t kInterruptPin = 0x3D;
constexpr uint32_t kSize = 0x100;

constexpr uint16_t kCommandIo = 1u << 0;
constexpr uint16_t kCommandMemory = 1u << 1;
constexpr uint16_t kCommandBusMaster = 1u << 2;
// Implemented command bits: decode enables, parity/SERR reporting, INTx
// disable.
constexpr uint16_t kCommandWritable = 0x0547;

// Memory BAR low-dword flag bits.
constexpr uint32_t kBarType64 = 0x4;  // bits 2:1 = 2
constexpr uint32_t kBarPrefetchable = 0x8;
constexpr uint32_t kBarFlagMask = 0xF;
}  // namespace pcicfg

struct PciBarConfig {
  uint64_t size = 0;  // 0: unimplemented (reads 0, ignores writes); else a power of two >= 16
  bool is64 = false;  // occupies this slot and the next
  bool prefetchable = false;
  uint64_t base = 0;  // initial base (ignored for host-memory BARs)
  bool hostMemory = false;  // backed by an aligned host mapping; base = its address
};

struct PciFunctionConfig {
  uint16_t vendorId = kSimDefaultVendorId;
  uint16_t deviceId = kSimDefaultDeviceId;
  uint16_t subsystemVendorId = 0;
  uint16_t subsystemId = 0;
  uint8_t revision = 0;
  uint8_t baseClass = 0x03;  // display controller
  uint8_t subClass = 0x00;   // VGA compatible
  uint8_t progIf = 0x00;
  uint8_t bus = 0, device = 2, function = 0;
  // Decode state the platform's enumerator left behind.
  uint16_t commandAtReset = pcicfg::kCommandMemory | pcicfg::kCommandBusMaster;
  uint8_t interruptPin = 1;  // INTA#
  std::array<PciBarConfig, 6> bars = defaultBars();

  // BAR0: 64-bit 16 MiB register aperture at a fake physical address;
  // BAR2: 64-bit prefetchable 256 MiB graphics aperture in host memory.
  static constexpr uint64_t kDefaultBar0Base = 0x0000004000000000ULL;
  static constexpr uint64_t kDefaultBar0Size = 16ULL << 20;
  static constexpr uint64_t kDefaultBar2Size = 256ULL << 20;
  static std::array<PciBarConfig, 6> defaultBars();
};

class PciFunction {
 public:
  explicit PciFunction(const PciFunctionConfig& config = {});
  ~PciFunction();
  PciFunction(const PciFunction&) = delete;
  PciFunction& operator=(const PciFunction&) = delete;

  // Returns to reset state under a new configuration (remapping host-memory
  // BARs). Throws std::invalid_argument for an impossible BAR layout and
  // std::runtime_error when the host cannot provide an aligned mapping.
  void configure(const PciFunctionConfig& config);
  const PciFunctionConfig& config() const { return config_; }

  // Configuration accesses of width 1, 2 or 4 at a naturally aligned offset
  // below 256; anything else reads all ones / is dropped.
  uint32_t configRead(uint32_t offset, unsigned width) const;
  void configWrite(uint32_t offset, unsigned width, uint32_t value);
  // Called after every change of configuration state (config writes,
  // setCommand, configure): the machine re-derives its address decoding
  // from BAR0 and the command register.
  void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

  uint8_t bus() const { return config_.bus; }
  uint8_t device() const { return config_.device; }
  uint8_t function() const { return config_.function; }

  uint16_t command() const { return command_; }
  bool memoryDecodeEnabled() const { return (command_ & pcicfg::kCommandMemory) != 0; }
  bool ioDecodeEnabled() const { return (command_ & pcicfg::kCommandIo) != 0; }
  bool busMasterEnabled() const { return (command_ & pcicfg::kCommandBusMaster) != 0; }
  // Sets the implemented command bits directly (the PCI I/O Attributes path).
  void setCommand(uint16_t value);

  // Address currently programmed in BAR `index` (flag bits removed; the
  // upper half included for a 64-bit BAR); 0 for an unimplemented slot.
  uint64_t barAddress(unsigned index) const;
  uint64_t barSize(unsigned index) const;

  // Host memory behind the (first) host-memory BAR; empty when there is none.
  std::span<uint8_t> aperture() { return {aperture_, size_t(apertureSize_)}; }
  std::span<const uint8_t> aperture() const { return {aperture_, size_t(apertureSize_)}; }
  // Index of the host-memory BAR, or -1.
  int apertureBar() const { return apertureBar_; }

 private:
  struct BarState {
    uint64_t value = 0;  // address bits as last written (64 bits for a 64-bit BAR)
  };
  uint32_t readDword(uint32_t dwordOffset) const;
  void writeDword(uint32_t dwordOffset, uint32_t value, uint32_t byteMask);
  uint32_t barDword(unsigned slot) const;
  void writeBarDword(unsigned slot, uint32_t value);
  // Slot that owns BAR dword `slot` (itself, or the lower half of a 64-bit
  // BAR), or -1 when the slot is unimplemented.
  int barOwner(unsigned slot) const;
  void releaseAperture();
  void mapAperture(unsigned index);

  PciFunctionConfig config_;
  uint16_t command_ = 0;
  uint8_t cacheLineSize_ = 0, latencyTimer_ = 0, interruptLine_ = 0;
  std::array<BarState, 6> bars_{};
  uint8_t* aperture_ = nullptr;
  uint64_t apertureSize_ = 0;
  int apertureBar_ = -1;
  std::function<void()> listener_;
};

}  // namespace sim
