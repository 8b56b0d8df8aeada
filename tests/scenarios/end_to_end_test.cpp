// The capabilities of the driver skeleton, the configuration table and the
// display core, shown end to end on the simulated machine through gopsim.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "scenarios/scenario_files.h"
#include "sim/machine/machine.h"
#include "sim/rom/board_table.h"
#include "state/lifecycle_state.h"

namespace scenariotest {
namespace {

// Returns the first handle with the role, or nullptr when none has it, so callers assert on the
// result before using it. The pointer points into the caller's vector and is valid only while that
// vector lives unchanged.
const gopsim::HandleSnapshot* Role(const std::vector<gopsim::HandleSnapshot>& handles, const std::string& role) {
  for (const auto& h : handles) {
    if (h.role == role) return &h;
  }
  return nullptr;
}

// The set folds repeated names together, so a count of 1 shows that a protocol is present, not how
// often it was installed.
std::set<std::string> Names(const gopsim::HandleSnapshot& h) {
  std::set<std::string> names;
  for (const auto& p : h.protocols) names.insert(p.name);
  return names;
}

TEST(DefaultScenario, BindsRunsEveryBuiltStartStepAndUnloadsWithoutLeaks) {
  const gopsim::RunRecord run = gopsim::runScenario(ScenarioFile("default"));
  EXPECT_EQ(run.entry, EFI_SUCCESS);
  EXPECT_TRUE(run.start.supportedAccepted);
  EXPECT_EQ(run.connect, EFI_SUCCESS);
  EXPECT_TRUE(run.start.claimed);
  // The child handles are the last step Start has; it ran and succeeded.
  EXPECT_EQ(run.start.lastStep, uint32_t(kStartChildren));
  EXPECT_EQ(run.start.status, EFI_SUCCESS);

  const gopsim::HandleSnapshot* image = Role(run.handles, "image");
  ASSERT_NE(image, nullptr);
  const std::set<std::string> imageProtocols = {"DriverBinding", "ComponentName2", "DriverString", "DriverVersionName"};
  // Only these four names are required; further protocols on the image handle do not fail the
  // test.
  for (const std::string& name : imageProtocols) EXPECT_EQ(Names(*image).count(name), 1u) << name;
  const gopsim::HandleSnapshot* controller = Role(run.handles, "controller");
  ASSERT_NE(controller, nullptr);
  // The driver holds each protocol once BY_DRIVER; the children hold PCI I/O
  // BY_CHILD_CONTROLLER, one open each.
  for (const auto& p : controller->protocols) {
    if (p.name == "DisplayAuxAccess") continue;  // installed by the driver, opened by nobody
    // This has to be an ASSERT because the next checks index opens[0], which does not exist in an
    // empty list.
    ASSERT_FALSE(p.opens.empty()) << p.name;
    // The order of the opens matters: the driver's own BY_DRIVER open must come first, and the
    // loop below treats everything after it as a child's open, allowed on PciIo alone.
    EXPECT_EQ(p.opens[0].agent, image->serial) << p.name;
    EXPECT_EQ(p.opens[0].attributes, uint32_t(EFI_OPEN_PROTOCOL_BY_DRIVER)) << p.name;
    for (size_t i = 1; i < p.opens.size(); ++i) {
      EXPECT_EQ(p.name, "PciIo");
      EXPECT_EQ(p.opens[i].agent, image->serial) << p.name;
      EXPECT_EQ(p.opens[i].attributes, uint32_t(EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) << p.name;
    }
  }

  EXPECT_EQ(run.disconnect, EFI_SUCCESS);
  EXPECT_EQ(run.unload, EFI_SUCCESS);
  // The controller handle may outlive the driver with its own protocols, so it is checked for
  // remaining opens, while the four image protocols must be gone from every handle.
  for (const auto& h : run.handlesAfterUnload) {
    for (const auto& p : h.protocols) EXPECT_EQ(imageProtocols.count(p.name), 0u) << p.name;
    if (h.role == "controller") {
      for (const auto& p : h.protocols) EXPECT_TRUE(p.opens.empty()) << p.name << " still open after Unload";
    }
  }
  EXPECT_EQ(run.pool.liveBlocks, 0u);
  // Without this, a run that never allocated anything would also pass the check for zero live
  // blocks.
  EXPECT_GT(run.pool.totalAllocations, 0u);
}

TEST(DefaultScenario, ReportsEveryBlockTheBoardWrote) {
  const nlohmann::json report = Report(gopsim::runScenario(ScenarioFile("default")));
  // The table romtool builds for the board, walked block by block.
  const sim::rom::BoardRom board =
      sim::rom::BuildBoardTable(sim::rom::ReadBoardFile((ScenarioDir() / "boards" / "default.json").string()));
  const std::vector<uint8_t>& t = board.table;
  // Guards the fixed offsets read below (24, 25, 64 and 65) and the walk's start at 70.
  ASSERT_GE(t.size(), 70u);
  // The ids the report is expected to list. The walk steps over a block with another id, and if
  // the report listed one, the map comparison would fail.
  const std::set<int> indexed = {1, 2, 20, 27, 40, 42, 43, 51, 52, 53, 56, 58, 253};
  std::map<int, uint32_t> written;
  // The length is a little-endian 16-bit value, so bytes 0x34 0x12 mean 0x1234, or 4660. Taking
  // the smaller of it and the vector's size keeps the walk inside the table.
  const size_t end = std::min<size_t>(t.size(), size_t(t[24] | t[25] << 8));
  // A block is one id byte, a two-byte little-endian size and then the data. The condition keeps
  // the header readable, and an empty block still advances by 3. A block at 70 with size 5 puts
  // the next one at 78.
  for (size_t at = 70; at + 3 <= end;) {
    const uint32_t size = t[at + 1] | t[at + 2] << 8;
    if (indexed.count(t[at])) written[t[at]] = size;
    at += 3 + size;
  }
  std::map<int, uint32_t> reported;
  for (const auto& b : report["config_table"]["blocks"]) reported[b["id"].get<int>()] = b["data_size"].get<uint32_t>();
  EXPECT_EQ(reported, written);
  EXPECT_EQ(report["config_table"]["table_version"], t[64] | t[65] << 8);
  EXPECT_EQ(report["config_table"]["verification"]["container_verified"], true);
}

// The core clock the tables give for each variant's strap and boot code: the
// PLL runs at reference x ratio and the divider select 0 halves it.
TEST(CoreClock, HardwareClockMatchesTheDriverAndStopSwitchesTheCoreOff) {
  // The key is the core clock in whole MHz, rounded down: for variant1, 38400 x 34 / 2 = 652800
  // kHz, which gives 652.
  struct Case {
    const char* scenario;
    uint64_t referenceKHz;
    uint32_t ratio;
    uint32_t key;
  } cases[] = {
      {"variant1", 38400, 34, 652},  // code 1304
      {"variant2", 19200, 20, 192},  // code 382
      {"variant3", 24000, 46, 552},  // code 1102
      {"variant4", 38400, 16, 307},  // code 612
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const nlohmann::json r = Report(gopsim::runScenario(ScenarioFile(c.scenario)));
    const nlohmann::json& up = r["display_core"];
    EXPECT_EQ(up["core_pll"]["ratio"], c.ratio);
    EXPECT_EQ(up["core_clock_simulated"]["frequency_khz"], c.referenceKHz * c.ratio / 2);
    // Ties the clock computed by the simulated hardware to the one the driver reports; the next
    // two lines pin both to the table's key.
    EXPECT_EQ(up["core_clock_simulated"]["frequency_mhz"], up["core_clock_driver"]["current_core_clock_mhz"]);
    EXPECT_EQ(up["core_clock_driver"]["current_core_clock_mhz"], c.key);
    EXPECT_EQ(up["core_clock_driver"]["boot_core_clock_mhz"], c.key);
    EXPECT_EQ(up["power_domains_on"], nlohmann::json({0, 1, 2, 3, 4}));

    const nlohmann::json& down = r["display_core_after_stop"];
    // Starts at 1 because domain 0 is not held to being off after Stop. The others must be neither
    // powered nor still requested.
    for (int d = 1; d <= 4; ++d) {
      EXPECT_EQ(std::count(down["power_domains_on"].begin(), down["power_domains_on"].end(), d), 0) << d;
      EXPECT_EQ(std::count(down["power_domains_requested"].begin(), down["power_domains_requested"].end(), d), 0) << d;
    }
    for (const auto& bank : down["data_buffer"]) {
      EXPECT_EQ(bank["requested"], false);
      EXPECT_EQ(bank["powered"], false);
    }
    EXPECT_EQ(down["core_pll"]["enabled"], false);
    EXPECT_EQ(down["core_pll"]["locked"], false);
    EXPECT_EQ(down["core_clock_simulated"]["frequency_khz"], 0);
    // The driver's reported value is 24 for every variant, whatever its reference clock, even
    // though the simulated core clock is 0 by then.
    EXPECT_EQ(down["current_core_clock_mhz"], 24);
  }
}

// The default scenario with one covered byte changed, written beside the
// build so that the board and key paths can be absolute.
std::filesystem::path TamperedScenario(const std::string& region, bool strict) {
  nlohmann::json s = ReadJson(ScenarioFile("default"));
  // The expectations belong to the scenario with its unchanged image, so the altered copy does not
  // carry them.
  s.erase("expect");
  s.erase("ports");  // verification only; the displays' relative paths would not resolve from the copy
  s["rom"] = {{"board", (ScenarioDir() / "boards" / "default.json").string()},
              {"key", (ScenarioDir().parent_path() / "keys" / "dev" / "dev_key3.pem").string()},
              {"corrupt", region}};
  // Written only for strict runs; otherwise the copy keeps whatever the default scenario says, so
  // the non-strict cases depend on the default not asking for strict verification.
  if (strict) s["device_wake"]["verification_control"] = "0x4";
  const std::filesystem::path dir = std::filesystem::path(GOP_BINARY_DIR) / "scenario_tests";
  std::filesystem::create_directories(dir);
  // Region and mode are both in the name, so the eight combinations get separate files, such as
  // tampered_image_record_strict.json.
  const std::filesystem::path file = dir / ("tampered_" + region + (strict ? "_strict" : "") + ".json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a caller opens it.
  std::ofstream(file) << s.dump(2);
  return file;
}

TEST(ContainerVerification, AnyCoveredByteChangedFailsStartOnlyWhenStrict) {
  const char* regions[] = {"signed_header", "container_payload", "image_record", "config_image"};
  for (const char* region : regions) {
    for (bool strict : {true, false}) {
      SCOPED_TRACE(std::string(region) + (strict ? " strict" : " not strict"));
      const gopsim::RunRecord run = gopsim::runScenario(TamperedScenario(region, strict));
      const nlohmann::json r = Report(run);
      // The failed verification must be reported in both modes; strictness decides only whether
      // Start goes on.
      EXPECT_EQ(r["config_table"]["verification"]["container_verified"], false);
      EXPECT_EQ(r["config_table"]["verification"]["strict_verification"], strict);
      if (strict) {
        // In a strict run the last step is the one that failed, and the cleared PCI command and
        // empty list of opens show that Start undid its earlier work.
        EXPECT_EQ(run.start.lastStep, uint32_t(kStartLoadConfigTable));
        EXPECT_EQ(run.start.status, EFI_DEVICE_ERROR);
        EXPECT_EQ(r["pci_function"]["command"], "0x0000");
        EXPECT_EQ(r["pci_function"]["driver_opens"], nlohmann::json::array());
        EXPECT_FALSE(r["config_table"].contains("note"));
      } else {
        EXPECT_EQ(run.start.lastStep, uint32_t(kStartChildren));
        EXPECT_EQ(run.start.status, EFI_SUCCESS);
        EXPECT_EQ(r["config_table"]["loaded"], true);
        EXPECT_TRUE(r["config_table"].contains("note"));
      }
      EXPECT_EQ(run.pool.liveBlocks, 0u);
    }
  }
}

TEST(RomSection, RejectsMalformedBoardOptions) {
  const std::string board = "boards/default.json";
  const std::string key = "../keys/dev/dev_key3.pem";
  // Each row has one reason to be refused. The bad-key row names the board file as key, so the
  // file exists and only its contents are wrong.
  struct Case {
    const char* name;
    nlohmann::json rom;
  } cases[] = {
      {"no key", {{"board", board}}},
      {"unknown image to omit", {{"board", board}, {"key", key}, {"omit", "table"}}},
      {"unknown region to corrupt", {{"board", board}, {"key", key}, {"corrupt", "signature"}}},
      {"unknown field", {{"board", board}, {"key", key}, {"sign", true}}},
      {"missing board file", {{"board", "boards/absent.json"}, {"key", key}}},
      {"key that is not a PEM key", {{"board", board}, {"key", board}}},
      {"board and file together", {{"board", board}, {"key", key}, {"file", "x.rom"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each row, so the empty ROM checked below cannot be the result of an
    // earlier row.
    sim::VirtualClock clock;
    sim::Machine machine(clock);
    EXPECT_THROW(machine.configure({{"rom", c.rom}}, ScenarioDir()), sim::ScenarioError);
    // A refused configuration must not leave a partly built ROM in the machine.
    EXPECT_TRUE(machine.optionRom().empty());
  }
}

}  // namespace
}  // namespace scenariotest
