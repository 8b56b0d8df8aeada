// The simulated display controller as a remote PCI device of QEMU's PCI
// proxy (x-pci-proxy-dev): configuration space, BAR0 registers and BAR2
// graphics memory are the simulator's own models (sim::Machine with a
// sim::DisplayController, described by the same scenario JSON gopsim reads),
// reached through mpqemu messages instead of the host build's platform
// backend. The firmware in QEMU is the driver's only user.
//
// What differs from the host machine:
//  - time: the models' clock follows the host's monotonic clock from the
//    device's creation, since the firmware's Stall is real time; the waits
//    the models impose keep their modelled durations;
//  - addresses: BAR accesses come with guest-physical addresses, decoded
//    against the BARs as the firmware programmed them (memory decoding on);
//  - the expansion ROM BAR (0x30): QEMU serves the ROM's contents from its
//    romfile; the device answers the BAR's sizing for a ROM of `romBytes`
//    (rounded up to a power of two, as QEMU maps it) and keeps its address
//    and enable bit;
//  - a harness register (configuration offset 0xFC, outside the header and
//    any capability): a 32-bit write of N writes snapshot N (what each
//    display shows and the report) before the write completes, so that a
//    program in the guest can have a picture taken at a point of its run.
//
// Snapshots: DIR/display-<port>.png for each display with a signal and
// DIR/report.json with gopsim's sections that apply here ("scanout",
// "links" (training), "display_core", "diagnostics") and "remote" (message counts, register
// writes per model, accesses outside every BAR).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/qemu_remote/mpqemu_channel.h"

namespace sim {
class Machine;
class DisplayController;
}  // namespace sim

namespace sim::qemu_remote {

// Configuration offset of the harness register.
constexpr uint32_t kSnapshotRegister = 0xFC;
constexpr uint32_t kRomBarRegister = 0x30;

class RemoteDevice {
 public:
  RemoteDevice(Machine& machine, DisplayController& controller, uint64_t romBytes);

  // Handles one message; returns the reply's value, or nullopt for a message
  // that takes none.
  std::optional<uint64_t> handle(const Message& message);

  // Writes snapshot files into `dir` (created).
  void snapshot(const std::filesystem::path& dir);
  // Where snapshot N of the harness register goes: DIR/snapshot-N.
  void setSnapshotRoot(const std::filesystem::path& root) { snapshotRoot_ = root; }

 private:
  void followHostClock();
  uint32_t configRead(uint32_t address, int length);
  void configWrite(uint32_t address, uint32_t value, int length);
  uint64_t barRead(uint64_t address, unsigned size);
  void barWrite(uint64_t address, uint64_t value, unsigned size);
  // BAR index whose decoded range holds [address, address + size), or -1.
  int decode(uint64_t address, unsigned size, uint64_t* offset) const;

  Machine& machine_;
  DisplayController& controller_;
  uint64_t romSize_;  // power of two (0: no ROM BAR)
  uint32_t romBar_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::filesystem::path snapshotRoot_;
  std::map<std::string, uint64_t> messages_;
  // Register writes per model (the latest claim on the offset; "storage"
  // for unclaimed registers): how far the driver got with the hardware.
  std::map<std::string, uint64_t> registerWrites_;
  uint64_t strayAccesses_ = 0;
  uint64_t narrowRegisterAccesses_ = 0;
};

}  // namespace sim::qemu_remote
