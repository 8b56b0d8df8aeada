// gopsim at its edges, as a user runs it: bad input of every kind gives one
// error line naming the input and the reason, exit status 2, and never a
// hang, crash or runaway run; --check judges a scenario as the scenario tests
// do; a run whose Start fails or whose files could not be written exits 1;
// --out makes its folder; --help, --version and usage errors follow the
// command-line convention gopsim shares with romtool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GopsimCli : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = (fs::path(GOP_BINARY_DIR) / "gopsim").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << tool_ << " is not built";
    dir_ = fs::temp_directory_path() / ("gopsim_cli_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  support::ToolRun run(const std::string& args) { return support::RunTool(tool_, args, dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string file(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  // A file of `size` bytes that takes no disk space.
  std::string sparse(const std::string& name, uintmax_t size) const {
    const std::string p = file(name, "");
    fs::resize_file(p, size);
    return p;
  }
  std::string fifo(const std::string& name) const {
    ::mkfifo(path(name).c_str(), 0600);
    return path(name);
  }
  // The default scenario with every path in it absolute, so that it runs
  // from the scratch folder; `edit` changes it first.
  static json DefaultScenario() {
    const fs::path scenarios = fs::path(GOP_SOURCE_DIR) / "scenarios";
    json s = json::parse(std::ifstream(scenarios / "default.json"));
    s["rom"]["board"] = (scenarios / s["rom"]["board"].get<std::string>()).string();
    s["rom"]["key"] = (scenarios / s["rom"]["key"].get<std::string>()).lexically_normal().string();
    for (json& a : s["ports"]["attach"]) a["display"] = (scenarios / a["display"].get<std::string>()).string();
    return s;
  }
  std::string scenario(const std::string& name, const json& s) const { return file(name, s.dump(1)); }
  // The default scenario with the HDMI monitor's EDID read from `edidFile`.
  std::string withEdidFile(const std::string& name, const std::string& edidFile) const {
    json s = DefaultScenario();
    s["ports"]["attach"][1]["display"] = {{"kind", "hdmi"}, {"edid", {{"file", edidFile}}}};
    return scenario(name, s);
  }
  std::string withDisplayFile(const std::string& name, const std::string& displayFile) const {
    json s = DefaultScenario();
    s["ports"]["attach"][1]["display"] = displayFile;
    return scenario(name, s);
  }
  std::string withEvents(const std::string& name, const json& events) const {
    json s = DefaultScenario();
    s["events"] = events;
    return scenario(name, s);
  }

  std::string tool_;
  fs::path dir_;
};

TEST_F(GopsimCli, BadInputGivesOneErrorLineAndStatus2) {
  struct Case {
    const char* name;
    std::string args;
    std::string mentions;
  };
  const std::string dir = dir_.string();
  const Case cases[] = {
      // Readers: by type before opening, by size while reading.
      {"scenario is a directory", dir, dir + ": is a directory, not a scenario"},
      {"scenario is a named pipe", fifo("scenario.fifo"), "scenario.fifo: is a named pipe, not a scenario"},
      {"scenario is an endless device", "/dev/zero", "/dev/zero: more than the 16777216 bytes a scenario may have"},
      {"scenario of 1 GB", sparse("huge.json", 1u << 30), "1073741824 bytes, more than the 16777216"},
      {"scenario missing", path("absent.json"), "absent.json: cannot read the scenario (no such file)"},
      {"scenario not JSON", file("binary.json", "\xFF\xFE\x80 {\x1B[2J"), "binary.json: not valid JSON"},
      {"display file is a directory", withDisplayFile("display_dir.json", dir), dir + ": is a directory, not a display file"},
      {"display file is a named pipe", withDisplayFile("display_fifo.json", fifo("display.fifo")), "display.fifo: is a named pipe"},
      {"display file is an endless device", withDisplayFile("display_zero.json", "/dev/zero"), "more than the 16777216 bytes a display file"},
      {"EDID is an endless device", withEdidFile("edid_zero.json", "/dev/zero"), "/dev/zero: more than the 32768 bytes an EDID file"},
      {"EDID of 1 GB", withEdidFile("edid_huge.json", sparse("huge.bin", 1u << 30)), "1073741824 bytes, more than the 32768"},
      {"EDID is a named pipe", withEdidFile("edid_fifo.json", fifo("edid.fifo")), "edid.fifo: is a named pipe, not an EDID file"},
      {"EDID is a directory", withEdidFile("edid_dir.json", dir), "is a directory, not an EDID file"},
      // Numbers: each range-checked where it is parsed.
      {"negative soak", "--soak -5", "--soak: Value -5 not in range 1 to 604800"},
      {"soak beyond a week", "--soak 18000000000000", "--soak: Value 18000000000000 not in range"},
      {"idle beyond a week", "--idle-after-events 9223372036854775808", "--idle-after-events"},
      {"negative console mode", "--console-mode -1", "--console-mode"},
      {"fail allocation 0", "--fail-allocation 0", "--fail-allocation"},
      {"advance beyond a week", withEvents("advance.json", json::array({{{"advance_us", 1000000000000000000ull}}})),
       "event 0.advance_us"},
      {"plug beyond a week",
       [&] {
         json s = DefaultScenario();
         s["ports"]["events"] = json::array({{{"at_us", 1000000000000000000ull}, {"port", 1}, {"action", "unplug"}}});
         return scenario("plug.json", s);
       }(),
       "\"at_us\" 1000000000000000000 is more than"},
      // Usage.
      {"unknown option", "--frobnicate", "unknown option --frobnicate"},
      {"two scenarios", path("a.json") + " " + path("b.json"), "unexpected argument"},
      {"seed without soak", "--seed 3", "--seed requires --soak"},
      {"malformed expect under --check",
       [&] {
         json s = DefaultScenario();
         s["expect"]["absent"] = 5;
         return "--check " + scenario("expect.json", s);
       }(),
       "expect.absent"},
  };
  for (const Case& c : cases) {
    const support::ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("gopsim: error: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return ch == '\n' || (ch >= 0x20 && ch < 0x7F); }))
        << c.name << ": " << r.err;
  }
}

TEST_F(GopsimCli, CheckJudgesTheScenariosExpectations) {
  const support::ToolRun met = run("--check " + scenario("met.json", DefaultScenario()));
  EXPECT_EQ(met.status, 0) << met.out << met.err;
  EXPECT_NE(met.out.find("met.json: all expectations met"), std::string::npos) << met.out;

  json wrong = DefaultScenario();
  wrong["expect"]["connect"] = "EFI_DEVICE_ERROR";
  wrong["expect"]["report"]["/hardware/platform_variant"] = 4;
  wrong["expect"]["absent"] = json::array({"/connect"});
  const support::ToolRun unmet = run("--check " + scenario("wrong.json", wrong));
  EXPECT_EQ(unmet.status, 1) << unmet.out << unmet.err;
  for (const char* line : {"wrong.json: not met: expect.connect: expected \"EFI_DEVICE_ERROR\", got \"EFI_SUCCESS\"",
                           "wrong.json: not met: expect.report /hardware/platform_variant: expected 4, got 1",
                           "wrong.json: not met: expect.absent /connect: present",
                           "wrong.json: 3 expectations not met"})
    EXPECT_NE(unmet.out.find(line), std::string::npos) << line << "\n" << unmet.out;

  // A scenario whose Start is expected to fail meets its expectations.
  const std::string failing = (fs::path(GOP_SOURCE_DIR) / "scenarios" / "fault_mailbox_busy.json").string();
  EXPECT_EQ(run("--check " + failing).status, 0);
  // Without --check the same run is a failed Start: exit status 1, said why.
  const support::ToolRun plain = run(failing);
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("gopsim: Start failed: EFI_DEVICE_ERROR at step"), std::string::npos) << plain.err;
}

TEST_F(GopsimCli, OutMakesItsFolderAndAFileNotWrittenFailsTheRun) {
  const fs::path out = dir_ / "new" / "folder";
  const support::ToolRun made = run(scenario("s.json", DefaultScenario()) + " --json --out " + out.string());
  EXPECT_EQ(made.status, 0) << made.err;
  for (const char* name : {"report.json", "timeline.svg", "display-0.png"})
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  EXPECT_EQ(json::parse(made.out)["timeline"]["svg"], "timeline.svg");

  // timeline.svg cannot be written where a folder of that name stands.
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "timeline.svg");
  const support::ToolRun notWritten = run(path("s.json") + " --out " + blocked.string());
  EXPECT_EQ(notWritten.status, 1);
  EXPECT_NE(notWritten.err.find("gopsim: not written: " + (blocked / "timeline.svg").string()), std::string::npos)
      << notWritten.err;

  // An output folder that cannot be made (a file stands in the way).
  const support::ToolRun noFolder = run(path("s.json") + " --out " + path("s.json") + "/sub");
  EXPECT_EQ(noFolder.status, 2);
  EXPECT_NE(noFolder.err.find("cannot create the output folder"), std::string::npos) << noFolder.err;
}

TEST_F(GopsimCli, HelpAndVersionGoToStdout) {
  const support::ToolRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  for (const char* text : {"Usage: gopsim", "--check", "--soak", "Exit status:", "  2  bad input"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // The version is the one the driver's version protocol gives a firmware.
  const support::ToolRun report = run("--json");
  ASSERT_EQ(report.status, 0);
  const std::string driverVersion = json::parse(report.out)["driver"]["version"].get<std::string>();
  const support::ToolRun version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("gopsim " + driverVersion + " (source ", 0), 0u) << version.out;
}

}  // namespace
