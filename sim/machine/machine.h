// The simulated machine: one PCI display controller (configuration space,
// BAR0 register bus, BAR2 graphics aperture in host memory, option ROM, PCI
// I/O protocol and device path), the host bridge that routes the driver's
// MMIO and port I/O to it (configuration mechanism #1, VGA sequencer), and a
// registry of register models attached to the bus.
//
// Construction installs the host bridge as the driver's platform backend
// (destruction removes it again), so keep one Machine alive at a time.
//
// Scenario JSON: each top-level key is a section handled by whoever
// registered it. Built in:
//   "pci": { "vendor_id", "device_id", "subsystem_vendor_id", "subsystem_id",
//            "revision", "class": ["03","00","00"] (base, sub, prog-if, hex)
//                       or 0x030000,
//            "segment" (not 0: reached through its PCI I/O protocol only, not
//            through the configuration ports 0xCF8/0xCFC),
//            "bus", "device", "function", "command" (at reset),
//            "bar0": 32|64, "bar0_base", "bar0_size_mib",
//            "bar2": 32|64, "bar2_size_mib" (0 = BAR2 unimplemented) }
//   "registers": { "0x180F08": "0x80000000", ... }  presets of plain
//            register storage (4-byte aligned offsets inside BAR0; offsets a
//            model owns are rejected: set those through the model's section)
//   "rom": "file.rom" (path relative to the scenario file)
//          | { "file": "file.rom" } | { "hex": "55AA..." }
//          | { "board": "boards/x.json", "key": "../keys/dev/dev_key3.pem",
//              "omit": "container" | "config_image",
//              "corrupt": "signed_header" | "container_payload" |
//                         "image_record" | "config_image" |
//                         "past_signed_length" }
//          A board is built in-process into a signed option ROM, as romtool
//          build does (paths relative to the scenario file). "omit" leaves
//          out one of the two images; "corrupt" flips one bit of a byte the
//          signature chain covers: the first signed header byte (container
//          offset 92), the first payload byte (992), the first image record
//          byte, or configuration image byte 0x50 (payload byte 16, inside
//          the covered length and read by nothing else); "past_signed_length"
//          flips the first byte past a covered length that stops short of
//          the configuration image (the board's "container.covered_length"),
//          a byte no signature vouches for.
//   "expect": what tests/scenarios checks after a gopsim run (format in
//            tests/scenarios/every_scenario_test.cpp); ignored here.
//   "name", "description": free text, ignored.
// Numbers are JSON integers or decimal / "0x" hex strings. Unknown sections
// and unknown fields are errors (ScenarioError).
//
// A model adds its own section in its setup code:
//   machine.registerSection("power", [&](const nlohmann::json& s,
//                                        const sim::ScenarioContext& ctx) {...});
// Handlers run in registration order (pci, registers, rom, then the models
// in the order they registered), not in the file's key order.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"
#include "sim/machine/host_bridge.h"
#include "sim/machine/scenario_values.h"
#include "sim/pci/pci_config_mechanism.h"
#include "sim/pci/pci_device_path.h"
#include "sim/pci/pci_function.h"
#include "sim/pci/pci_io_protocol.h"
#include "sim/pci/vga_sequencer.h"
#include "uefi/uefi.h"

namespace sim {

class Machine;

struct ScenarioContext {
  Machine& machine;
  // Directory of the scenario file; relative paths in sections resolve
  // against it (the current directory for in-memory scenarios).
  std::filesystem::path directory;
  std::filesystem::path resolve(const std::string& path) const;
};

using SectionHandler = std::function<void(const nlohmann::json& section, const ScenarioContext& context)>;

class Machine {
 public:
  explicit Machine(VirtualClock& clock, const PciFunctionConfig& pci = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- scenario configuration (before installController)
  // Registers a handler for top-level key `name`. Throws std::logic_error if
  // the name is taken.
  void registerSection(const std::string& name, SectionHandler handler);
  bool hasSection(const std::string& name) const;
  // Applies a whole scenario. Throws ScenarioError: unknown section, bad
  // field, or a handler's failure (the message is prefixed "<section>: ").
  void configure(const nlohmann::json& scenario, const std::filesystem::path& directory = {});
  // Reads and applies a scenario file (relative paths resolve against its
  // directory).
  void configureFile(const std::filesystem::path& file);
  // Replaces the PCI function's configuration (resets it, remaps the
  // aperture). Throws ScenarioError when the controller is installed.
  void reconfigurePci(const PciFunctionConfig& config);

  // ---- register models on BAR0
  // Takes ownership of `model` and claims [begin, end) for it (later claims
  // win over earlier overlapping ones). Names are unique.
  RegisterModel& addModel(const std::string& name, std::unique_ptr<RegisterModel> model, uint32_t begin,
                          uint32_t end);
  // Claims one more range for an already added model.
  void mapModel(const std::string& name, uint32_t begin, uint32_t end);
  RegisterModel* findModel(const std::string& name) const;
  template <typename T>
  T* model(const std::string& name) const {
    return dynamic_cast<T*>(findModel(name));
  }
  // Name of the model claiming `offset` (latest claim), or empty.
  std::string modelAt(uint32_t offset) const;
  // The model's registers work only while `supply` is on (power gating, see
  // PowerSupply in register_bus.h and sim/display/power_supplies.h).
  void requirePower(const std::string& name, PowerSupply supply);

  // ---- the controller as firmware sees it
  // Installs Device Path and PCI I/O on a new handle through
  // InstallMultipleProtocolInterfaces; returns the handle, or nullptr with
  // the firmware's status in *status.
  EFI_HANDLE installController(EFI_BOOT_SERVICES* bootServices, EFI_STATUS* status = nullptr);
  // Removes both protocols again (UninstallMultipleProtocolInterfaces).
  EFI_STATUS uninstallController(EFI_BOOT_SERVICES* bootServices);
  EFI_HANDLE controllerHandle() const { return controller_; }

  EFI_PCI_IO_PROTOCOL* pciIo() { return pciIo_.interface(); }
  EFI_DEVICE_PATH_PROTOCOL* devicePath() { return devicePath_->interface(); }
  void setOptionRom(std::span<const uint8_t> image) { pciIo_.setRom(image); }
  std::span<const uint8_t> optionRom() const { return pciIo_.rom(); }

  // ---- parts
  VirtualClock& clock() { return clock_; }
  RegisterBus& bus() { return bus_; }
  PciFunction& pci() { return pci_; }
  PciConfigMechanism& configMechanism() { return configMechanism_; }
  VgaSequencer& vga() { return vga_; }
  HostBridge& bridge() { return bridge_; }
  PciIoProtocol& pciIoProtocol() { return pciIo_; }
  // BAR2's host memory (the framebuffer lives in it).
  std::span<uint8_t> aperture() { return pci_.aperture(); }
  uint64_t registerBase() const { return pci_.barAddress(0); }

 private:
  struct Section {
    std::string name;
    SectionHandler handler;
  };
  struct Claim {
    uint32_t begin, end;
    std::string name;
  };
  void updateDecoding();
  void registerBuiltinSections();
  void configurePciSection(const nlohmann::json& section);
  void configureRegisters(const nlohmann::json& section);
  void configureRom(const nlohmann::json& section, const ScenarioContext& context);

  VirtualClock& clock_;
  RegisterBus bus_;
  PciFunction pci_;
  PciConfigMechanism configMechanism_;
  VgaSequencer vga_;
  HostBridge bridge_;
  PciIoProtocol pciIo_;
  std::unique_ptr<PciDevicePath> devicePath_;
  std::vector<Section> sections_;
  std::map<std::string, std::unique_ptr<RegisterModel>> models_;
  std::vector<Claim> claims_;
  EFI_HANDLE controller_ = nullptr;
};

}  // namespace sim
