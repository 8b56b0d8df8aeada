/*
 * Assembles the simulated PCI display controller, applies scenario sections to it, records which
 * register model claims which BAR0 range, and publishes the controller to firmware. A scenario
 * runs from configureFile through configure, which hands each section to its handler; pci,
 * registers and rom come first because the constructor registers them. Changes in the PCI function
 * come back through a listener to updateDecoding, which keeps the bridge's register window in
 * step. Once installController has stored a handle, configure and reconfigurePci refuse to run
 * until uninstallController clears it.
 */
#include "sim/machine/machine.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/common/bounded_file.h"
#include "sim/rom/board_table.h"
#include "sim/rom/option_rom.h"
#include "sim/sinks/edid_json.h"

namespace sim {

namespace {

constexpr uint64_t kMiB = 1ULL << 20;
// A larger image is a scenario mistake, not an option ROM.
constexpr uint64_t kMaxRomBytes = 16 * kMiB;

EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

}  // namespace

// An absolute path is returned as it is; with "scenarios" as directory, "boards/x.json" becomes
// "scenarios/boards/x.json".
std::filesystem::path ScenarioContext::resolve(const std::string& path) const {
  std::filesystem::path p(path);
  return p.is_absolute() || directory.empty() ? p : directory / p;
}

Machine::Machine(VirtualClock& clock, const PciFunctionConfig& pci)
    : clock_(clock), bus_(clock), pci_(pci), vga_(clock), pciIo_(pci_, bus_) {
  configMechanism_.attach(&pci_);
  configMechanism_.installPorts(bridge_);
  vga_.installPorts(bridge_);
  devicePath_ = std::make_unique<PciDevicePath>(pci_.device(), pci_.function());
  pci_.setChangeListener([this] { updateDecoding(); });
  // The listener only sees later changes, so the bridge is given the initial BAR0 window and
  // decode state by hand, before it is installed.
  updateDecoding();
  bridge_.install();
  registerBuiltinSections();
}

// The listener captures this and writes to bridge_, which is destroyed before pci_ because members
// go in reverse order of declaration. Clearing it first keeps a late change from reaching a dead
// bridge.
Machine::~Machine() {
  pci_.setChangeListener(nullptr);
  bridge_.uninstall();
}

// A BAR0 of size 0 passes a null bus, so the bridge gets no target for the window. The decode
// enable is passed separately because it can change while the address stays the same.
void Machine::updateDecoding() {
  bridge_.setRegisterWindow(pci_.barAddress(0), pci_.barSize(0), pci_.barSize(0) != 0 ? &bus_ : nullptr);
  bridge_.setRegisterDecode(pci_.memoryDecodeEnabled());
}

// The device path encodes the device and function numbers, so it is rebuilt after they may have
// changed. That destroys the old path object, one reason why an installed controller, whose handle
// carries it, blocks the call.
void Machine::reconfigurePci(const PciFunctionConfig& config) {
  if (controller_ != nullptr) throw ScenarioError("the controller is already installed");
  try {
    pci_.configure(config);
  } catch (const std::exception& e) {
    throw ScenarioError(e.what());
  }
  devicePath_ = std::make_unique<PciDevicePath>(pci_.device(), pci_.function());
}

// ---------------------------------------------------------------- sections

void Machine::registerSection(const std::string& name, SectionHandler handler) {
  // "name" and "description" are reserved because configure accepts them as keys without a
  // handler.
  if (hasSection(name) || name == "name" || name == "description")
    throw std::logic_error("scenario section \"" + name + "\" is already registered");
  sections_.push_back(Section{name, std::move(handler)});
}

bool Machine::hasSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return true;
  return false;
}

void Machine::configure(const nlohmann::json& scenario, const std::filesystem::path& directory) {
  if (!scenario.is_object()) throw ScenarioError("scenario: expected a JSON object");
  if (controller_ != nullptr) throw ScenarioError("scenario: the controller is already installed");
  // All keys are checked before the first handler runs, so an unknown section is reported with
  // nothing applied yet.
  for (const auto& [key, unused] : scenario.items()) {
    if (key != "name" && key != "description" && !hasSection(key))
      throw ScenarioError("scenario: unknown section \"" + key + "\"");
  }
  ScenarioContext context{*this, directory};
  // Walks the registered sections rather than the file's keys, so a handler can depend on those
  // registered before it. If one throws, the sections before it stay applied.
  for (const auto& section : sections_) {
    auto it = scenario.find(section.name);
    if (it == scenario.end()) continue;
    try {
      section.handler(*it, context);
    } catch (const RealEdidDirMissing& e) {
      // Rethrown as its own type so that a caller can still tell it from other scenario errors.
      throw RealEdidDirMissing(section.name + ": " + e.what());
    } catch (const ScenarioError& e) {
      throw ScenarioError(section.name + ": " + e.what());
    } catch (const nlohmann::json::exception& e) {
      // A handler that reads a value of the wrong JSON type ends up here, so callers see a
      // ScenarioError and not a library exception.
      throw ScenarioError(section.name + ": " + e.what());
    }
  }
}

void Machine::configureFile(const std::filesystem::path& file) {
  configure(scenarioJsonFile(file, "scenario"), file.parent_path());
}

void Machine::registerBuiltinSections() {
  registerSection("pci", [this](const nlohmann::json& s, const ScenarioContext&) { configurePciSection(s); });
  registerSection("registers", [this](const nlohmann::json& s, const ScenarioContext&) { configureRegisters(s); });
  registerSection("rom", [this](const nlohmann::json& s, const ScenarioContext& c) { configureRom(s, c); });
  // Expectations belong to the scenario tests; the machine has nothing to set up.
  registerSection("expect", [](const nlohmann::json&, const ScenarioContext&) {});
}

// Overlays the given fields on a copy of the current configuration, so an absent key keeps its
// present value. The copy takes effect in one step through reconfigurePci at the end; only the
// segment is applied directly, because it belongs to the PCI I/O protocol and not to the
// function's configuration.
void Machine::configurePciSection(const nlohmann::json& s) {
  scenarioCheckKeys(s, "pci",
                    {"vendor_id", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "class", "segment",
                     "bus", "device", "function", "command", "bar0", "bar0_base", "bar0_size_mib", "bar2",
                     "bar2_size_mib"});
  // A controller on a segment other than 0 is reached through its PCI I/O
  // protocol only: the legacy configuration ports address segment 0.
  if (s.contains("segment")) {
    const uint64_t segment = scenarioUint(s["segment"], "segment", 0xFFFF);
    pciIo_.setSegment(segment);
    if (segment != 0) configMechanism_.detach(&pci_);
  }
  PciFunctionConfig c = pci_.config();
  // Each call passes the limit of its field, which may be narrower than the C++ type: PCI gives a
  // device number 5 bits (0x1F) and a function number 3 (0x7).
  auto u = [&](const char* key, uint64_t max, auto& field) {
    if (s.contains(key)) field = static_cast<std::remove_reference_t<decltype(field)>>(scenarioUint(s[key], key, max));
  };
  u("vendor_id", 0xFFFF, c.vendorId);
  u("device_id", 0xFFFF, c.deviceId);
  u("subsystem_vendor_id", 0xFFFF, c.subsystemVendorId);
  u("subsystem_id", 0xFFFF, c.subsystemId);
  u("revision", 0xFF, c.revision);
  u("bus", 0xFF, c.bus);
  u("device", 0x1F, c.device);
  u("function", 0x7, c.function);
  u("command", 0xFFFF, c.commandAtReset);
  if (s.contains("class")) {
    const auto& cls = s["class"];
    if (cls.is_array()) {
      if (cls.size() != 3) throw ScenarioError("class: expected [base, sub, prog-if]");
      uint8_t parts[3];
      for (int i = 0; i < 3; ++i) {
        if (!cls[i].is_string()) throw ScenarioError("class: entries are hex strings such as \"03\"");
        // The added prefix makes the entry hexadecimal, so "10" means 16 and not 10.
        parts[i] = uint8_t(scenarioUintText("0x" + cls[i].get<std::string>(), "class", 0xFF));
      }
      c.baseClass = parts[0];
      c.subClass = parts[1];
      c.progIf = parts[2];
    } else {
      uint64_t v = scenarioUint(cls, "class", 0xFFFFFF);
      // The single number packs the three bytes with the base class on top: 0x030280 gives base
      // 0x03, sub 0x02 and prog-if 0x80.
      c.baseClass = uint8_t(v >> 16);
      c.subClass = uint8_t(v >> 8);
      c.progIf = uint8_t(v);
    }
  }
  auto barWidth = [&](const char* key, PciBarConfig& bar) {
    if (!s.contains(key)) return;
    uint64_t bits = scenarioUint(s[key], key, 64);
    if (bits != 32 && bits != 64) throw ScenarioError(std::string(key) + ": 32 or 64");
    bar.is64 = bits == 64;
  };
  // In PCI a 64-bit BAR takes two consecutive slots, so BAR0 may use slots 0 and 1, and BAR2 slots
  // 2 and 3.
  PciBarConfig& bar0 = c.bars[0];
  PciBarConfig& bar2 = c.bars[2];
  barWidth("bar0", bar0);
  barWidth("bar2", bar2);
  // Sizes are given in MiB and stored in bytes: 16 becomes 0x1000000. The limits are 2 GiB for
  // BAR0 and 1 TiB for BAR2.
  if (s.contains("bar0_size_mib")) bar0.size = scenarioUint(s["bar0_size_mib"], "bar0_size_mib", 2048) * kMiB;
  if (s.contains("bar2_size_mib")) bar2.size = scenarioUint(s["bar2_size_mib"], "bar2_size_mib", 1ULL << 20) * kMiB;
  // An explicit base is taken as given. Only an inherited one is moved, when the scenario leaves a
  // 32-bit BAR0 with a base it cannot hold.
  if (s.contains("bar0_base")) {
    bar0.base = scenarioUint(s["bar0_base"], "bar0_base");
  } else if (!bar0.is64 && bar0.base >= (1ULL << 32)) {
    bar0.base = 0xC0000000ULL;  // a 32-bit BAR0 needs an address below 4 GiB
  }
  // The slots that would hold the upper halves follow the widths chosen.
  c.bars[1] = PciBarConfig{};
  c.bars[3] = PciBarConfig{};
  reconfigurePci(c);
}

// Checks offsets against the BAR0 size in force now, so the pci section has to be applied first,
// which registration order ensures. Ownership is likewise judged by the models attached at this
// moment.
void Machine::configureRegisters(const nlohmann::json& s) {
  if (!s.is_object()) throw ScenarioError("expected an object of offset: value");
  for (const auto& [key, value] : s.items()) {
    uint64_t offset = scenarioUintText(key, "offset", 0xFFFFFFFF);
    // Registers are 32 bits wide: 0x180F08 passes, while 0x180F0A leaves a remainder of 2 and is
    // rejected.
    if (offset % 4 != 0) throw ScenarioError("offset " + key + " is not 4-byte aligned");
    if (offset >= pci_.barSize(0)) throw ScenarioError("offset " + key + " lies outside BAR0");
    std::string owner = modelAt(uint32_t(offset));
    if (!owner.empty()) throw ScenarioError("offset " + key + " belongs to model \"" + owner + "\"");
    bus_.poke(uint32_t(offset), uint32_t(scenarioUint(value, key, 0xFFFFFFFF)));
  }
}

namespace {

// Container header fields the corruption option aims at (offsets from "$CPD").
constexpr size_t kContainerPayloadEndField = 80;
constexpr size_t kContainerSignedHeader = 92;
constexpr size_t kContainerPayload = 992;
// Configuration image byte 0x50: payload byte 16, right after the signature.
constexpr size_t kConfigImageSpareByte = rom::kPayloadOffset + 16;

// Reads a little-endian value: the bytes 80 04 00 00 give 0x480, or 1152. Access goes through
// at(), so an offset past the end throws.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

// Tests for the key before reading it, because at() on a missing key would throw the library's
// exception; a missing key and a wrong type give the same message.
std::string StringField(const nlohmann::json& s, const char* key) {
  if (!s.contains(key) || !s.at(key).is_string()) throw ScenarioError(std::string(key) + ": expected a string");
  return s.at(key).get<std::string>();
}

// A signed option ROM built from a board description, with the fault
// options applied.
std::vector<uint8_t> BuildBoardRom(const nlohmann::json& s, const ScenarioContext& context) {
  scenarioCheckKeys(s, "rom", {"board", "key", "omit", "corrupt"});
  if (!s.contains("key")) throw ScenarioError("a board needs \"key\" (the PEM private key that signs it)");
  const std::string board = context.resolve(StringField(s, "board")).string();
  const std::string key = context.resolve(StringField(s, "key")).string();
  rom::RomLayout layout;
  try {
    const rom::BoardRom table = rom::BuildBoardTable(rom::ReadBoardFile(board));
    layout = rom::BuildOptionRom(table.table, table.optionBits, rom::SigningKey::FromPemFile(key), table.container);
  } catch (const rom::BoardError& e) {
    throw ScenarioError(board + ": " + e.what());
  } catch (const rom::RomError& e) {
    throw ScenarioError(e.what());
  }
  // The signature is already in these bytes, so the changes below are not signed again. The layout
  // supplies the image offsets they aim at.
  std::vector<uint8_t> bytes = layout.rom;
  const size_t container = layout.containerImage + rom::kPayloadOffset;
  if (s.contains("corrupt")) {
    const std::string region = StringField(s, "corrupt");
    size_t at = 0;
    if (region == "signed_header") {
      at = container + kContainerSignedHeader;
    } else if (region == "container_payload") {
      at = container + kContainerPayload;
    } else if (region == "image_record") {
      // The image record has no fixed place: the header field holds the payload's end relative to
      // the container, and the record starts there. A field value of 1152 puts its first byte at
      // container + 1152.
      at = container + Le32(bytes, container + kContainerPayloadEndField);
    } else if (region == "config_image") {
      at = layout.configImage + kConfigImageSpareByte;
    } else if (region == "past_signed_length") {
      // The first byte of the configuration image the signature does not
      // cover (a board whose container's covered length stops short).
      if (layout.coveredLength >= layout.configImageLength)
        throw ScenarioError("corrupt: past_signed_length needs a covered length short of the configuration image");
      // The covered length counts from the start of the configuration image. With 0x2000 bytes
      // covered out of 0x3000, bytes 0 to 0x1FFF are signed and the one at 0x2000 is flipped.
      at = layout.configImage + layout.coveredLength;
    } else {
      throw ScenarioError("corrupt: \"" + region +
                          "\" is none of signed_header, container_payload, image_record, config_image, "
                          "past_signed_length");
    }
    // XOR with 1 changes the byte whatever its value, so the corruption cannot turn out to be a
    // no-op.
    bytes.at(at) ^= 0x01;
  }
  // Comes after the corruption because the offsets used there refer to the full ROM; erasing the
  // container first would shift them.
  if (s.contains("omit")) {
    const std::string image = StringField(s, "omit");
    const auto split = bytes.begin() + std::ptrdiff_t(layout.configImage);
    if (image == "container") {
      bytes.erase(bytes.begin(), split);  // the configuration image is already the last one
    } else if (image == "config_image") {
      // The container is not the last image in the full ROM, so it is packed again on its own
      // instead of just being cut off.
      bytes = rom::PackOptionRom({std::vector<uint8_t>(bytes.begin(), split)});
    } else {
      throw ScenarioError("omit: \"" + image + "\" is neither container nor config_image");
    }
  }
  return bytes;
}

}  // namespace

// Either fills bytes directly (board, hex) or leaves a name in file to be loaded further down; all
// forms then meet at the size check and setOptionRom. "board" is tested first because that form
// allows a different set of keys.
void Machine::configureRom(const nlohmann::json& s, const ScenarioContext& context) {
  std::vector<uint8_t> bytes;
  std::string file;
  if (s.is_string()) {
    file = s.get<std::string>();
  } else if (s.is_object() && s.contains("board")) {
    bytes = BuildBoardRom(s, context);
  } else {
    scenarioCheckKeys(s, "rom", {"file", "hex"});
    // Also rejects an empty object, so when "hex" is absent below, "file" must be there.
    if (s.size() != 1) throw ScenarioError("give exactly one of \"file\", \"hex\" or \"board\"");
    if (s.contains("hex")) {
      bytes = scenarioHexBytes(s["hex"], "hex", ":");
    } else {
      if (!s["file"].is_string()) throw ScenarioError("file: expected a string");
      file = s["file"].get<std::string>();
    }
  }
  if (!file.empty()) {
    std::filesystem::path path = context.resolve(file);
    std::string error;
    if (!ReadBoundedFile(path, kMaxRomBytes, "ROM image", bytes, error)) throw ScenarioError(error);
  }
  // The file reader has its own limit; this check extends it to images from hex text or a board.
  if (bytes.size() > kMaxRomBytes) throw ScenarioError("image larger than 16 MiB");
  setOptionRom(bytes);
}

// ---------------------------------------------------------------- models

RegisterModel& Machine::addModel(const std::string& name, std::unique_ptr<RegisterModel> model, uint32_t begin,
                                 uint32_t end) {
  if (model == nullptr) throw std::logic_error("model \"" + name + "\" is null");
  if (models_.count(name) != 0) throw std::logic_error("model \"" + name + "\" is already attached");
  // Taken before the move empties the pointer; the model itself stays at the same address inside
  // the map.
  RegisterModel& ref = *model;
  models_.emplace(name, std::move(model));
  // mapModel finds the model by name, so it has to be in models_ already.
  mapModel(name, begin, end);
  return ref;
}

// The end is exclusive: 0x1000 to 0x1004 claims a single register. claims_ repeats what the bus is
// told so that modelAt can name the owner.
void Machine::mapModel(const std::string& name, uint32_t begin, uint32_t end) {
  auto it = models_.find(name);
  if (it == models_.end()) throw std::logic_error("no model \"" + name + "\"");
  if (begin >= end) throw std::logic_error("model \"" + name + "\": empty range");
  bus_.map(begin, end, it->second.get());
  claims_.push_back(Claim{begin, end, name});
}

void Machine::requirePower(const std::string& name, PowerSupply supply) {
  auto it = models_.find(name);
  if (it == models_.end()) throw std::logic_error("no model \"" + name + "\"");
  bus_.requirePower(it->second.get(), std::move(supply));
}

// An unknown name gives null, which the model<T>() template passes through its dynamic_cast
// unchanged.
RegisterModel* Machine::findModel(const std::string& name) const {
  auto it = models_.find(name);
  return it == models_.end() ? nullptr : it->second.get();
}

// Searches from the newest claim back. If A claims 0x0 to 0x100 and B later claims 0x40 to 0x80,
// offset 0x50 belongs to B and 0x80 to A.
std::string Machine::modelAt(uint32_t offset) const {
  for (auto it = claims_.rbegin(); it != claims_.rend(); ++it)
    if (offset >= it->begin && offset < it->end) return it->name;
  return {};
}

// ---------------------------------------------------------------- firmware

EFI_HANDLE Machine::installController(EFI_BOOT_SERVICES* bootServices, EFI_STATUS* status) {
  // Stands when bootServices is null and nothing is installed; with a controller installed the
  // answer is EFI_ALREADY_STARTED, even for null boot services.
  EFI_STATUS result = EFI_INVALID_PARAMETER;
  EFI_HANDLE handle = nullptr;
  if (bootServices != nullptr && controller_ == nullptr) {
    // A null handle on input asks the firmware to create one. The arguments are GUID and interface
    // pairs, ended by the null pointer.
    result = bootServices->InstallMultipleProtocolInterfaces(&handle, &gDevicePathGuid, devicePath(), &gPciIoGuid,
                                                              pciIo(), nullptr);
  } else if (controller_ != nullptr) {
    result = EFI_ALREADY_STARTED;
  }
  if (status != nullptr) *status = result;
  if (EFI_ERROR(result)) return nullptr;
  controller_ = handle;
  return handle;
}

// UEFI removes an interface only if the pointer matches the installed one, so the device path must
// not have been rebuilt since installation; reconfigurePci refuses to do that while controller_ is
// set.
EFI_STATUS Machine::uninstallController(EFI_BOOT_SERVICES* bootServices) {
  if (bootServices == nullptr) return EFI_INVALID_PARAMETER;
  if (controller_ == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS status = bootServices->UninstallMultipleProtocolInterfaces(controller_, &gDevicePathGuid, devicePath(),
                                                                         &gPciIoGuid, pciIo(), nullptr);
  // On failure the handle is kept, so the machine still counts as installed and the call can be
  // repeated.
  if (!EFI_ERROR(status)) controller_ = nullptr;
  return status;
}

}  // namespace sim
