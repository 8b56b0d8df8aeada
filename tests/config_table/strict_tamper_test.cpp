// Tampered containers under strict verification: the driver, run through the
// simulated machine by gopsim, never uses a table whose container does not
// verify, and romtool's verdict on the same ROM is what the driver does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "state/driver_state.h"
#include "tests/config_table/config_fixture.h"
#include "tools/gopsim/run.h"
#include "tools/romtool/host_pool.h"
#include "tools/romtool/rom_dump.h"

namespace configtest {
namespace {

using sim::rom::Bytes;

// Container header bytes that the signature does not cover (offsets from
// "$CPD"), by what they are.
struct HeaderRange {
  const char* name;
  size_t begin, end;
  bool harmless;  // read by nothing: a flip leaves the chain intact
};
constexpr HeaderRange kUnsignedHeader[] = {
    {"\"$CPD\" signature", 0, 4, false},
    {"unread bytes before the payload end", 4, 80, true},
    {"payload end", 80, 84, false},
    {"unread bytes after the payload end", 84, 92, true},
};

// What the driver did with the table, as gopsim saw it.
struct Outcome {
  bool used = false;      // Start went on with the table loaded
  bool verified = false;  // the container verified
  bool strict = false;
};

class StrictTamperTest : public testing::Test {
 protected:
  // A board with the display-off option: Start uses the table and ends
  // without bringing the display core up, which keeps a run short.
  static void SetUpTestSuite() {
    const sim::rom::BoardRom board = sim::rom::BuildBoardTable(Board("display_off"));
    layout_ = new sim::rom::RomLayout(sim::rom::BuildOptionRom(board.table, board.optionBits, DevKey(3), board.container));
  }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
  }

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("strict_tamper_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the scenario: the strict-verification machine with `changes`
  // applied and the option ROM read from rom.bin beside it.
  void useMachine(const nlohmann::json& changes) {
    nlohmann::json scenario =
        nlohmann::json::parse(std::ifstream(std::string(GOP_SOURCE_DIR) + "/scenarios/config_strict_verified.json"));
    scenario.erase("expect");
    scenario["rom"] = "rom.bin";
    scenario.merge_patch(changes);
    std::ofstream(dir_ / "scenario.json") << scenario.dump();
  }

  Outcome runDriver(const Bytes& rom) {
    // Every ROM here has the same size: rewritten in place, the file is not
    // truncated, which would make the file system write it out each time.
    const std::filesystem::path file = dir_ / "rom.bin";
    EXPECT_EQ(rom.size(), layout_->rom.size());
    std::fstream out(file, std::filesystem::exists(file) ? std::ios::in | std::ios::out | std::ios::binary
                                                         : std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    out.close();
    const gopsim::RunRecord run = gopsim::runScenario(dir_ / "scenario.json");
    EXPECT_EQ(run.pool.liveBlocks, 0u);
    const nlohmann::ordered_json& c = run.probed.at("config_table");
    Outcome o;
    o.used = c.at("loaded").get<bool>() && run.start.lastStep > kStartLoadConfigTable;
    const nlohmann::ordered_json& v = c.at("verification");
    o.verified = v.at("ran").get<bool>() && v.at("container_verified").get<bool>();
    o.strict = v.at("ran").get<bool>() && v.at("strict_verification").get<bool>();
    return o;
  }

  static nlohmann::ordered_json romtoolVerdict(const Bytes& rom, bool strict) {
    romtool::InstallHostPool();
    romtool::InspectOptions options;
    options.strict = strict;
    nlohmann::ordered_json verdict = romtool::VerifyRom(rom, options);
    ResetDriverState();
    return verdict;
  }

  static size_t container() { return layout_->containerImage + sim::rom::kPayloadOffset; }

  static sim::rom::RomLayout* layout_;
  std::filesystem::path dir_;
};

sim::rom::RomLayout* StrictTamperTest::layout_ = nullptr;

TEST_F(StrictTamperTest, NoFlipOfAnUnsignedHeaderBitLoadsATamperedTable) {
  useMachine(nlohmann::json::object());
  const Outcome intact = runDriver(layout_->rom);
  ASSERT_TRUE(intact.used && intact.verified && intact.strict);
  Bytes rom = layout_->rom;
  for (const HeaderRange& range : kUnsignedHeader) {
    for (size_t at = container() + range.begin; at < container() + range.end; ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        rom[at] ^= uint8_t(1u << bit);
        const Outcome o = runDriver(rom);
        const nlohmann::ordered_json verdict = romtoolVerdict(rom, true);
        rom[at] ^= uint8_t(1u << bit);
        const std::string what = std::string(range.name) + ", byte " + std::to_string(at - container()) + " bit " +
                                 std::to_string(bit);
        ASSERT_EQ(o.used, range.harmless) << what;
        // A table in use under strict verification is a verified one.
        ASSERT_EQ(o.verified, range.harmless) << what;
        ASSERT_EQ(verdict.at("table_used").get<bool>(), o.used) << what << ": " << verdict.dump();
      }
    }
  }
}

// The wake handshake guards register 0x9120. Unanswered before the read,
// strictness is unknown and counts as set; unanswered only on release, what
// was read holds. Either way the chain is judged: an intact container
// verifies, a tampered one is used only where strictness was read clear.
TEST_F(StrictTamperTest, WakeHandshakeFailuresJudgeTheChainUnderTheStrictnessTheyLeave) {
  Bytes payloadEndZero = layout_->rom;
  std::fill_n(payloadEndZero.begin() + container() + 80, 4, 0);
  Bytes signedHeader = layout_->rom;
  signedHeader[container() + 104] ^= 0x01;
  Bytes both = signedHeader;
  std::fill_n(both.begin() + container() + 80, 4, 0);
  struct Rom {
    const char* name;
    const Bytes* bytes;
    bool intact;
  };
  const Rom roms[] = {{"intact", &layout_->rom, true},
                      {"payload end 0", &payloadEndZero, false},
                      {"signed option bit", &signedHeader, false},
                      {"signed option bit and payload end 0", &both, false}};
  struct Machine {
    const char* name;
    const char* acknowledge;
    uint32_t reg9120;
    bool strict;
  };
  const Machine machines[] = {
      {"never acknowledged, register clear", "never", 0x0, true},
      {"release unanswered, register set", "assert_only", 0x4, true},
      {"release unanswered, register clear", "assert_only", 0x0, false},
  };
  for (const Machine& m : machines) {
    nlohmann::json wake = {{"acknowledge", std::string(m.acknowledge) == "never" ? nlohmann::json(false)
                                                                                 : nlohmann::json(m.acknowledge)}};
    wake["verification_control"] = m.reg9120;
    useMachine({{"device_wake", wake}});
    for (const Rom& r : roms) {
      const std::string what = std::string(m.name) + " / " + r.name;
      const Outcome o = runDriver(*r.bytes);
      EXPECT_EQ(o.strict, m.strict) << what;
      EXPECT_EQ(o.verified, r.intact) << what;
      EXPECT_EQ(o.used, r.intact || !m.strict) << what;
      const nlohmann::ordered_json verdict = romtoolVerdict(*r.bytes, m.strict);
      EXPECT_EQ(verdict.at("table_used").get<bool>(), o.used) << what << ": " << verdict.dump();
      EXPECT_EQ(verdict.at("verified").get<bool>(), o.verified) << what;
    }
  }
}

}  // namespace
}  // namespace configtest
