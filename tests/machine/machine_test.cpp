// The assembled machine: defaults as the driver sees them, scenario
// configuration (built-in sections, model sections, errors), the model
// registry and the controller handle installed through boot services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "sim/machine/machine.h"

namespace sim {
namespace {

using nlohmann::json;

// Tests the assembled machine mostly from the driver's side, through port I/O, MMIO and PCI I/O,
// and compares that with the models' state. Tests create a VirtualClock and a Machine on it, and
// configure() applies JSON sections or throws ScenarioError. cfgRead32 uses the PCI address and
// data ports: the address must be written first, since the data port answers for the last one
// selected. Bit 31 enables the access, with bus, device and function from bits 16, 11 and 8, so
// register 0x08 of 0:2.0 is 0x80001008. reg must be a multiple of 4.
uint32_t cfgRead32(const Machine& m, uint32_t reg) {
  const auto& c = const_cast<Machine&>(m).pci().config();
  PlatformIoWrite32(0xCF8, 0x80000000u | c.bus << 16 | c.device << 11 | c.function << 8 | reg);
  return PlatformIoRead32(0xCFC);
}

TEST(MachineDefaults, ControllerAnswersOnEveryPath) {
  VirtualClock clock;
  Machine m(clock);
  EXPECT_EQ(cfgRead32(m, 0x00), 0x7E007E57u) << "placeholder IDs at 0:2.0";
  // The low byte is the revision; shifting it out leaves the three class bytes.
  EXPECT_EQ(cfgRead32(m, 0x08) >> 8, 0x030000u);
  EXPECT_EQ(m.registerBase(), 0x0000004000000000ULL);
  // Written through the platform's MMIO path and read back from the bus, so both must lead to the
  // same register.
  PlatformMmioWrite32(m.registerBase() + 0x45404, 0xABC);
  EXPECT_EQ(m.bus().peek(0x45404), 0xABCu);
  EXPECT_EQ(m.aperture().size(), 256u << 20);
  // BAR2 holds the real address of the aperture buffer, so a pointer made from the BAR reaches its
  // memory directly.
  EXPECT_EQ(m.pci().barAddress(2), reinterpret_cast<uintptr_t>(m.aperture().data()));
  // Checked last, to show that none of the accesses above missed the controller.
  EXPECT_EQ(m.bridge().strayAccesses(), 0u);
}

TEST(MachineDefaults, VgaSequencerScreenOffIsStorageWithALog) {
  VirtualClock clock;
  Machine m(clock);
  // Sets the register without going through the ports, so it does not show up in the log counted
  // below.
  m.vga().setReg(kVgaSrClockingMode, 0x01);
  PlatformIoWrite8(0x3C4, 0x01);
  const uint8_t sr1 = PlatformIoRead8(0x3C5);
  // Separates the times of the accesses; the next write must be logged at 100.
  clock.advance(100);
  PlatformIoWrite8(0x3C5, sr1 | kVgaSrClockingScreenOff);
  // 0x01 with the screen-off bit 0x20 added; the bit that was there has to survive.
  EXPECT_EQ(m.vga().reg(kVgaSrClockingMode), 0x21u);
  PlatformIoWrite16(0x3C4, 0x0F02);  // index 2, data 0x0F in one access
  EXPECT_EQ(m.vga().reg(0x02), 0x0Fu);
  const auto& log = m.vga().log();
  // Index write, data read, data write, and the 16-bit access, which counts as one entry.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].port, 0x3C4);
  EXPECT_EQ(log[1].kind, PortAccess::Read);
  EXPECT_EQ(log[1].value, 0x01u);
  EXPECT_EQ(log[2].time_us, 100u);
  EXPECT_EQ(log[2].value, 0x21u);
}

TEST(MachineScenario, PciSectionSetsIdentityLayoutAndDecode) {
  VirtualClock clock;
  Machine m(clock);
  m.configure(json::parse(R"({
    "name": "board",
    "pci": {"vendor_id": "0x1234", "device_id": "0xABCD", "revision": 3, "class": ["03", "80", "01"],
            "bus": 0, "device": 3, "function": 1, "command": "0x0000",
            "bar0": 32, "bar2": 32, "bar2_size_mib": 128},
    "registers": {"0x180F08": "0x80000000", "0x4F018": 18}
  })"));
  EXPECT_EQ(cfgRead32(m, 0x00), 0xABCD1234u);
  // Class bytes 03, 80, 01 from the top down, with revision 3 in the lowest byte.
  EXPECT_EQ(cfgRead32(m, 0x08), 0x03800103u);
  EXPECT_EQ(cfgRead32(m, 0x10), 0xC0000000u) << "32-bit BAR0 gets a base below 4 GiB";
  EXPECT_EQ(cfgRead32(m, 0x14), 0u) << "slot 1 is no upper half";
  // In the low four bits of a memory BAR, 8 is the prefetchable flag, and a type of 0 means
  // 32-bit.
  EXPECT_EQ(cfgRead32(m, 0x18) & 0xF, 0x8u) << "32-bit prefetchable";
  EXPECT_EQ(m.aperture().size(), 128u << 20);
  // A 32-bit BAR cannot hold a higher address, so the buffer itself must lie below 4 GiB.
  EXPECT_LT(m.pci().barAddress(2), 1ULL << 32);
  const uint8_t* path = reinterpret_cast<const uint8_t*>(m.devicePath());
  // The ACPI node takes 12 bytes and the PCI node's header 4, which puts the function at byte 16
  // and the device at byte 17.
  EXPECT_EQ(path[16], 1) << "device path follows the function";
  EXPECT_EQ(path[17], 3);

  // Memory decoding off at reset: register accesses reach nothing until
  // the PCI I/O attributes enable it.
  EXPECT_EQ(PlatformMmioRead32(m.registerBase() + 0x180F08), 0xFFFFFFFFu);
  EXPECT_EQ(m.bridge().strayAccesses(), 1u);
  EFI_PCI_IO_PROTOCOL* io = m.pciIo();
  // 0x700 is the I/O, memory and bus master attributes together; the memory one turns decoding on.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, 0x700, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PlatformMmioRead32(m.registerBase() + 0x180F08), 0x80000000u);
  EXPECT_EQ(PlatformMmioRead32(m.registerBase() + 0x4F018), 18u);
  // Moving BAR0 moves the register window.
  PlatformIoWrite32(0xCF8, 0x80000000u | 3 << 11 | 1 << 8 | 0x10);
  // The address written before selects BAR0 of 0:3.1, so this moves the window to 0xD0000000. The
  // register keeps its value, because it belongs to the device and not to the address.
  PlatformIoWrite32(0xCFC, 0xD0000000u);
  EXPECT_EQ(PlatformMmioRead32(0xD0000000ULL + 0x180F08), 0x80000000u);
}

TEST(MachineScenario, ClassAsIntegerAndRomFromHexOrFile) {
  // The process ID keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("machine_rom_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> image = {0x55, 0xAA, 0x10, 0x00, 0xF0};
  {
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the machine reads it.
    std::ofstream(dir / "board.rom", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), 5);
    std::ofstream(dir / "board.json") << R"({"pci": {"class": 196608}, "rom": "board.rom"})";
  }
  VirtualClock clock;
  {
    Machine m(clock);
    // The scenario names the ROM as plain "board.rom", which has to be found next to the scenario
    // file and not in the working directory.
    m.configureFile(dir / "board.json");
    // 196608 is 0x030000, so the base class is 3 and the subclass 0.
    EXPECT_EQ(m.pci().config().baseClass, 0x03);
    EXPECT_EQ(m.pci().config().subClass, 0x00);
    // Fatal, because the comparison below reads image.size() bytes from the ROM.
    ASSERT_EQ(m.pciIo()->RomSize, image.size());
    EXPECT_EQ(std::memcmp(m.pciIo()->RomImage, image.data(), image.size()), 0);
  }
  {
    Machine m(clock);
    // The same five bytes, with spaces, a colon and mixed case that the hex reader has to accept.
    m.configure(json::parse(R"({"rom": {"hex": "55AA 10:00 f0"}})"));
    ASSERT_EQ(m.pciIo()->RomSize, image.size());
    EXPECT_EQ(std::memcmp(m.pciIo()->RomImage, image.data(), image.size()), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(MachineScenario, BadScenariosAreClearErrors) {
  const struct {
    const char* name;
    const char* scenario;
    const char* message;  // part of the error text
  } cases[] = {
      {"unknown section", R"({"displays": []})", "unknown section \"displays\""},
      {"not an object", R"([1, 2])", "expected a JSON object"},
      {"misspelt field", R"({"pci": {"vendorid": 1}})", "unknown field \"vendorid\""},
      {"id too large", R"({"pci": {"device_id": "0x10000"}})", "device_id"},
      {"not a number", R"({"pci": {"vendor_id": "0xZZ"}})", "not a number"},
      {"negative", R"({"pci": {"revision": -1}})", "negative"},
      {"bad bar width", R"({"pci": {"bar0": 48}})", "bar0"},
      {"unaligned bar0 base", R"({"pci": {"bar0_base": "0x1000"}})", "aligned"},
      {"32-bit bar0 above 4 GiB", R"({"pci": {"bar0": 32, "bar0_base": "0x100000000"}})", "4 GiB"},
      {"class array too short", R"({"pci": {"class": ["03", "00"]}})", "class"},
      {"register unaligned", R"({"registers": {"0x1002": 1}})", "aligned"},
      {"register outside bar0", R"({"registers": {"0x1000000": 1}})", "outside BAR0"},
      {"register value too large", R"({"registers": {"0x1000": "0x100000000"}})", "exceeds"},
      {"rom file missing", R"({"rom": "no-such.rom"})", "cannot read"},
      {"rom odd hex", R"({"rom": {"hex": "55A"}})", "odd"},
      {"rom two sources", R"({"rom": {"hex": "55", "file": "x"}})", "exactly one"},
  };
  for (const auto& tc : cases) {
    VirtualClock clock;
    // A new machine for each row, so nothing applied before an error carries over to the next.
    Machine m(clock);
    try {
      m.configure(json::parse(tc.scenario));
      // Reached only if configure() did not throw. Only ScenarioError is caught below, so an
      // exception of another type also fails the test.
      ADD_FAILURE() << tc.name << ": accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(tc.message), std::string::npos) << tc.name << ": " << e.what();
    }
  }
}

// A model with one register that a model-owned section presets.
class LatchModel : public RegisterModel {
 public:
  // The offset is ignored, so each address mapped to this model reads and writes the same value.
  uint32_t read32(uint32_t) override { return value; }
  void write32(uint32_t, uint32_t v) override { value = v; }
  uint32_t value = 0;
};

TEST(MachineModels, ModelsAttachWithTheirOwnSections) {
  VirtualClock clock;
  Machine m(clock);
  std::vector<std::string> order;
  // The end of the range is exclusive: 0x42000 to 0x42004 is one 32-bit register, and
  // modelAt(0x42004) finds nothing. The machine takes ownership, so this reference is good only as
  // long as m lives.
  auto& latch = static_cast<LatchModel&>(m.addModel("latch", std::make_unique<LatchModel>(), 0x42000, 0x42004));
  m.registerSection("latch", [&](const json& s, const ScenarioContext& ctx) {
    order.push_back("latch");
    EXPECT_EQ(&ctx.machine, &m);
    ctx.machine.model<LatchModel>("latch")->value = uint32_t(scenarioUint(s["value"], "value"));
  });
  m.registerSection("second", [&](const json&, const ScenarioContext&) { order.push_back("second"); });
  // Registering a name twice, a built-in one included, is a mistake in the program and not in a
  // scenario, hence logic_error and not ScenarioError.
  EXPECT_THROW(m.registerSection("latch", nullptr), std::logic_error);
  EXPECT_THROW(m.registerSection("pci", nullptr), std::logic_error);
  EXPECT_THROW(m.addModel("latch", std::make_unique<LatchModel>(), 0, 4), std::logic_error);

  m.configure(json::parse(R"({"second": {}, "latch": {"value": "0x5"}})"));
  EXPECT_EQ(order, (std::vector<std::string>{"latch", "second"})) << "registration order, not file order";
  EXPECT_EQ(PlatformMmioRead32(m.registerBase() + 0x42000), 5u);
  PlatformMmioWrite32(m.registerBase() + 0x42000, 9);
  EXPECT_EQ(latch.value, 9u);
  EXPECT_EQ(m.model<LatchModel>("latch"), &latch);
  EXPECT_EQ(m.findModel("nothing"), nullptr);
  EXPECT_EQ(m.modelAt(0x42000), "latch");
  EXPECT_EQ(m.modelAt(0x42004), "");

  // Adds a second window onto the same model, so the 9 written at 0x42000 can be read here.
  m.mapModel("latch", 0x45404, 0x45408);
  EXPECT_EQ(PlatformMmioRead32(m.registerBase() + 0x45404), 9u);
  try {
    // The address now belongs to a model, so a preset from the registers section is refused with
    // the model's name.
    m.configure(json::parse(R"({"registers": {"0x45404": 1}})"));
    ADD_FAILURE() << "preset of a model-owned register accepted";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("model \"latch\""), std::string::npos) << e.what();
  }
  try {
    // scenarioUint throws inside the section's handler, and the message must come out with the
    // section name in front.
    m.configure(json::parse(R"({"latch": {"value": []}})"));
    ADD_FAILURE() << "bad model section accepted";
  } catch (const ScenarioError& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("latch: ", 0), 0u) << "prefixed with the section: " << e.what();
  }
}

// Boot services with just the two calls the machine uses, recording what
// they were given (ms_abi varargs, as firmware receives them).
struct Installed {
  std::vector<std::pair<EFI_GUID, void*>> pairs;
  // What the next install returns; anything but success makes the fake fail without touching the
  // handle or the list.
  EFI_STATUS nextStatus = EFI_SUCCESS;
  // Only its address is used, as the handle given out.
  int handleStorage = 0;
};
// Global because the fakes are plain function pointers in the boot services table and cannot carry
// state of their own.
Installed gInstalled;

// Reads GUID and interface pointers in turn until a null GUID, so the caller must end its list
// with one. The GUID is copied, while the interface stays a pointer and can be compared by
// address.
std::vector<std::pair<EFI_GUID, void*>> collect(__builtin_ms_va_list args) {
  std::vector<std::pair<EFI_GUID, void*>> out;
  while (EFI_GUID* guid = __builtin_va_arg(args, EFI_GUID*)) out.emplace_back(*guid, __builtin_va_arg(args, void*));
  return out;
}

EFI_STATUS EFIAPI FakeInstallMultiple(EFI_HANDLE* handle, ...) {
  if (gInstalled.nextStatus != EFI_SUCCESS) return gInstalled.nextStatus;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  gInstalled.pairs = collect(args);
  __builtin_ms_va_end(args);
  *handle = &gInstalled.handleStorage;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeUninstallMultiple(EFI_HANDLE handle, ...) {
  // Accepts only the handle the install fake gave out.
  if (handle != &gInstalled.handleStorage) return EFI_INVALID_PARAMETER;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  auto pairs = collect(args);
  __builtin_ms_va_end(args);
  // Compares the number of pairs only, not which protocols they are.
  if (pairs.size() != gInstalled.pairs.size()) return EFI_INVALID_PARAMETER;
  gInstalled.pairs.clear();
  return EFI_SUCCESS;
}

TEST(MachineController, InstallsDevicePathAndPciIoOnOneHandle) {
  // Clears what an earlier test in the same process may have left in the global.
  gInstalled = Installed{};
  // The other table entries stay null, so a call to any service besides the two set here would
  // crash the test.
  EFI_BOOT_SERVICES bs{};
  bs.InstallMultipleProtocolInterfaces = &FakeInstallMultiple;
  bs.UninstallMultipleProtocolInterfaces = &FakeUninstallMultiple;
  VirtualClock clock;
  Machine m(clock);

  // A failed install must leave the machine without a handle, so that the same machine can be
  // installed successfully below.
  gInstalled.nextStatus = EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(m.installController(&bs, &status), nullptr);
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(m.controllerHandle(), nullptr);

  gInstalled.nextStatus = EFI_SUCCESS;
  EFI_HANDLE h = m.installController(&bs, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(h, &gInstalled.handleStorage);
  EXPECT_EQ(m.controllerHandle(), h);
  const EFI_GUID devicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID, pciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
  ASSERT_EQ(gInstalled.pairs.size(), 2u);
  EXPECT_EQ(std::memcmp(&gInstalled.pairs[0].first, &devicePathGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(gInstalled.pairs[0].second, m.devicePath());
  EXPECT_EQ(std::memcmp(&gInstalled.pairs[1].first, &pciIoGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(gInstalled.pairs[1].second, m.pciIo());

  // A second install is refused and returns no handle, though the first one stays in place.
  EXPECT_EQ(m.installController(&bs, &status), nullptr);
  EXPECT_EQ(status, EFI_ALREADY_STARTED);
  // Once the controller is installed, its PCI identity can no longer be changed by a scenario.
  EXPECT_THROW(m.configure(json::parse(R"({"pci": {"device_id": 1}})")), ScenarioError);

  EXPECT_EQ(m.uninstallController(&bs), EFI_SUCCESS);
  EXPECT_TRUE(gInstalled.pairs.empty());
  EXPECT_EQ(m.controllerHandle(), nullptr);
  // The first uninstall forgot the handle, so there is nothing left to remove.
  EXPECT_EQ(m.uninstallController(&bs), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace sim
