// The shipped image under real firmware: OVMF in QEMU loads the driver from
// the option ROM of the simulated controller, which QEMU's PCI proxy device
// forwards to tools/qemu_remote, and firmware_test/picture_check.cpp drives
// it (firmware_test/run_ovmf_proxy.sh). Judged by what the application
// printed and by the remote device's snapshots: what the display showed after
// the application drew the test pattern (pixel for pixel), after Stop
// (nothing lit, nothing requested of the display core), and what OVMF's own
// console drew through the driver's GOP (kept as console.png in the run's
// directory).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "firmware_test/test_pattern.h"
#include "sim/scanout/png_image.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Limit of one boot (the runner ends it then; a fault ends it sooner).
constexpr int kBootLimitSeconds = 200;

struct FirmwareRun {
  int status = -1;
  std::string log;  // the runner's output: the application's lines, the runner's verdict
  fs::path out;     // the remote device's snapshots
  Json snapshot(int n) const {
    std::ifstream in(out / ("snapshot-" + std::to_string(n)) / "report.json");
    return in ? Json::parse(in) : Json();
  }
};

const fs::path kScenario = fs::path(GOP_SOURCE_DIR) / "firmware_test" / "scenario" / "ovmf_panel.json";

FirmwareRun Boot(const fs::path& rom, const std::string& name, const fs::path& scenario = kScenario) {
  const fs::path work = fs::path(GOP_BINARY_DIR) / "firmware_test" / name;
  const fs::path log = fs::path(GOP_BINARY_DIR) / "firmware_test" / (name + ".log");
  const std::string command = std::string(GOP_SOURCE_DIR) + "/firmware_test/run_ovmf_proxy.sh '" + GOP_QEMU + "' '" +
                              GOP_OVMF_CODE + "' '" + GOP_OVMF_VARS + "' '" + rom.string() + "' '" + GOP_PICTURE_APP +
                              "' '" + GOP_BINARY_DIR + "/qemu_remote' '" + scenario.string() + "' '" + work.string() + "' " +
                              std::to_string(kBootLimitSeconds) + " >'" + log.string() + "' 2>&1";
  FirmwareRun r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  r.log = text.str();
  r.out = work / "out";
  return r;
}

std::string Rgb(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", unsigned(v));
  return text;
}

bool Printed(const FirmwareRun& r, const std::string& line) { return r.log.find(line) != std::string::npos; }

// Every display of a snapshot without signal.
void ExpectNothingLit(const Json& report, const char* when) {
  ASSERT_TRUE(report.contains("scanout")) << when << ": no report";
  for (const Json& d : report["scanout"]["displays"])
    EXPECT_FALSE(d["signal"].get<bool>()) << when << ": port " << d["port"] << " still shows a picture";
}

TEST(OvmfProxy, DrawsThePatternPixelForPixelAndStopLeavesNothing) {
  const FirmwareRun r = Boot(GOP_PROXY_ROM, "ovmf_proxy");
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_TRUE(Printed(r, "RESULT PASS")) << r.log;
  EXPECT_TRUE(Printed(r, "OUTCOME picture")) << r.log;

  // OVMF's console, drawn through the driver's GOP before the application
  // took the controller over: kept as an artifact; it shows text, so it is
  // not one colour.
  ASSERT_TRUE(fs::exists(r.out / "snapshot-1" / "display-0.png")) << "the console's display shows nothing\n" << r.log;
  const sim::Picture console = sim::readPng(r.out / "snapshot-1" / "display-0.png");
  fs::copy_file(r.out / "snapshot-1" / "display-0.png", r.out.parent_path() / "console.png",
                fs::copy_options::overwrite_existing);
  bool uniform = true;
  for (size_t i = 3; i < console.rgb.size() && uniform; ++i) uniform = console.rgb[i] == console.rgb[i % 3];
  EXPECT_FALSE(uniform) << "the console's picture is one colour";

  const Json drawn = r.snapshot(2);
  ASSERT_TRUE(drawn.contains("scanout")) << r.log;
  ASSERT_EQ(drawn["scanout"]["displays"].size(), 1u);
  ASSERT_TRUE(drawn["scanout"]["displays"][0]["signal"].get<bool>()) << drawn["scanout"];
  const sim::Picture picture = sim::readPng(r.out / "snapshot-2" / "display-0.png");
  ASSERT_EQ(picture.width, test_pattern::kWidth);
  ASSERT_EQ(picture.height, test_pattern::kHeight);
  size_t wrong = 0;
  std::string first;
  for (uint32_t y = 0; y < picture.height; ++y)
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.at(x, y);
      const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (got == test_pattern::Expected(x, y)) continue;
      if (wrong++ == 0)
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + Rgb(got) + " instead of " +
                Rgb(test_pattern::Expected(x, y));
    }
  EXPECT_EQ(wrong, 0u) << "pixels differ from the pattern, the first at " << first;
  EXPECT_TRUE(drawn["diagnostics"].empty()) << drawn["diagnostics"];
  EXPECT_EQ(drawn["remote"]["stray_accesses"].get<int>(), 0);

  const Json stopped = r.snapshot(3);
  ExpectNothingLit(stopped, "after Stop");
  ASSERT_TRUE(stopped.contains("display_core"));
  EXPECT_TRUE(stopped["display_core"]["power_domains_requested"].empty()) << "after Stop: " << stopped["display_core"];
}

// The ROM with one signed byte of its container changed (the first signed
// header byte, 92 bytes into the container).
fs::path TamperedRom() {
  const fs::path dir = fs::path(GOP_BINARY_DIR) / "firmware_test";
  const fs::path tampered = dir / "proxy_tampered.rom";
  const std::string dump = (dir / "proxy_rom.json").string();
  if (std::system((std::string(GOP_BINARY_DIR) + "/romtool dump '" + GOP_PROXY_ROM + "' --json >'" + dump + "'").c_str()) != 0)
    return {};
  std::ifstream dumpIn(dump);
  const Json layout = Json::parse(dumpIn);
  const size_t at = std::stoul(layout["container"]["image"]["offset"].get<std::string>(), nullptr, 16) +
                    std::stoul(layout["container"]["image"]["payload_offset"].get<std::string>(), nullptr, 16) + 92;
  std::ifstream romIn(GOP_PROXY_ROM, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(romIn)), std::istreambuf_iterator<char>());
  if (at >= bytes.size()) return {};
  bytes[at] = char(bytes[at] ^ 0x01);
  std::ofstream(tampered, std::ios::binary) << bytes;
  return tampered;
}

// The test scenario with power domain 2 never coming on: bring-up fails.
fs::path DomainNeverOnScenario() {
  std::ifstream in(kScenario);
  Json scenario = Json::parse(in);
  for (Json& a : scenario["ports"]["attach"])
    a["display"] = (kScenario.parent_path() / a["display"].get<std::string>()).string();
  scenario["power_domains"]["never_on"] = Json::array({2});
  const fs::path file = fs::path(GOP_BINARY_DIR) / "firmware_test" / "ovmf_panel_domain_never_on.json";
  std::ofstream(file) << scenario.dump(2);
  return file;
}

// Two Starts that fail with the same status, EFI_DEVICE_ERROR, at boot and
// when the application calls it, and leave no display lit (a failed Start
// leaves the display core's hardware state as it got it): under the scenario's
// strict verification the tampered ROM fails before Start asked anything of
// the display core (the intact ROM passes the same verification in the test
// above); a power domain that never comes on fails it in the bring-up, after
// it wrote the power domains. The device's report tells the two apart.
TEST(OvmfProxy, AFailedStartIsToldVerificationOrBringUpByTheDevicesReport) {
  struct Case {
    const char* name;
    fs::path rom, scenario;
    bool bringUpBegan;
  } cases[] = {
      {"ovmf_proxy_tampered", TamperedRom(), kScenario, false},
      {"ovmf_proxy_domain_never_on", GOP_PROXY_ROM, DomainNeverOnScenario(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.rom.empty());
    const FirmwareRun r = Boot(c.rom, c.name, c.scenario);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(Printed(r, "RESULT PASS")) << r.log;
    EXPECT_TRUE(Printed(r, "OUTCOME start-failed")) << r.log;
    EXPECT_TRUE(Printed(r, "START FAILED 0x8000000000000007")) << "Start's status is EFI_DEVICE_ERROR\n" << r.log;
    const Json after = r.snapshot(3);
    ExpectNothingLit(after, "after the failed Start");
    ASSERT_TRUE(after.contains("remote")) << r.log;
    EXPECT_EQ(after["remote"]["register_writes"].contains("power_domains"), c.bringUpBegan) << after["remote"];
  }
}

}  // namespace
