// Displays on ports end to end: scenarios run through gopsim, and the
// "outputs" and "displays" sections of the report are judged against what
// the scenario plugged in (EDID files, the sinks' DPCD), against romtool's
// decoding of the same board's ROM, and the hot-plug check's event log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/aux_channel_model.h"
#include "sim/display/controller.h"
#include "sim/display/hotplug_model.h"
#include "sim/display/i2c_controller_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/machine/machine.h"
#include "sim/sinks/display.h"
#include "support/real_edids.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Scenario stems, the display paths inside attachments and the hand-written port lists of the
// hookup tests are all resolved against this directory.
const std::filesystem::path kScenarios = std::filesystem::path(GOP_SOURCE_DIR) / "scenarios";

// A file that cannot be opened or parsed makes parse throw, so a wrong path fails the test instead
// of yielding an empty document.
json ReadJson(const std::filesystem::path& file) { return json::parse(std::ifstream(file)); }

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty vector,
// which then shows up as a byte mismatch in the caller.
Bytes ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Takes two digits per byte, so "00ff" gives 0x00, 0xFF. A single digit left at the end is
// dropped, because the loop needs a full pair.
Bytes FromHex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The record carries the raw statuses and pool counters, the report what a reader of the tool's
// JSON gets. Leak checks use the first, display checks the second.
struct ScenarioRun {
  gopsim::RunRecord record;
  json report;
};

ScenarioRun RunScenario(const std::string& stem) {
  ScenarioRun r;
  r.record = gopsim::runScenario(kScenarios / (stem + ".json"));
  // The report goes through its text form and back, so the tests judge the JSON as it would be
  // printed rather than the value types held in memory.
  r.report = json::parse(gopsim::buildReport(r.record).dump());
  return r;
}

// The display a scenario attachment names, built by the simulator from its
// description (independently of the driver).
std::unique_ptr<sim::Display> AttachedDisplay(const json& attachment, json* description) {
  // This needs an attachment that names one display under "display"; one with a "displays" list
  // cannot be looked up here.
  const std::filesystem::path file = kScenarios / attachment["display"].get<std::string>();
  *description = ReadJson(file);
  // Two directories go along for the files a description names: the description's own folder and
  // the folder of the real EDIDs.
  return sim::Display::fromJson(*description, {file.parent_path(), support::RealEdidDir()});
}

// What the scenario attached as identification: the EDID file itself when
// the description names one, else the bytes its description builds.
Bytes AttachedIdentification(const json& attachment) {
  json description;
  auto display = AttachedDisplay(attachment, &description);
  // When an EDID file is named, the expected bytes come straight from disk, so an error in how the
  // simulator loads it cannot hide by appearing on both sides of the comparison.
  if (description.contains("edid") && description["edid"].contains("file"))
    return ReadFile(support::RealEdid(description["edid"]["file"].get<std::string>()));
  return display->identification();
}

// The returned pointer refers into `report`, so the report must outlive it. Null means no entry
// has this port; callers assert on that before they dereference.
const json* ReportedDisplay(const json& report, int port) {
  for (const auto& d : report["displays"]["displays"])
    if (d["port"] == port) return &d;
  return nullptr;
}

// Run after the whole scenario, when the driver has been both started and unloaded: a pool block
// still live at that point was never given back. Wrong frees are counted apart, since they can
// occur even when the live count ends at zero.
void ExpectNothingLeaked(const gopsim::RunRecord& r) {
  EXPECT_EQ(r.entry, EFI_SUCCESS);
  EXPECT_EQ(r.unload, EFI_SUCCESS);
  EXPECT_EQ(r.pool.liveBlocks, 0u);
  EXPECT_TRUE(r.leaks.empty());
  EXPECT_EQ(r.pool.freeErrors, 0u);
}

// ---------------------------------------------------------------- displays

class DisplaysScenario : public testing::TestWithParam<const char*> {};

// Compares three views of the same identification per port: the bytes the driver holds, the blocks
// the simulated display handed out, and the EDID published on a child handle. The expected bytes
// are derived from the scenario and never from the report.
TEST_P(DisplaysScenario, StartHoldsEveryAttachedIdentificationByteIdenticalAsTheDisplayServedIt) {
  const json scenario = ReadJson(kScenarios / (std::string(GetParam()) + ".json"));
  ScenarioRun run;
  WITH_REAL_EDIDS_IF_NAMED(run = RunScenario(GetParam()));
  ExpectNothingLeaked(run.record);
  ASSERT_EQ(run.report["connect"]["start_ended"]["status"], "EFI_SUCCESS");
  // Equal counts rule out extra displays in the report, which the loop over the attachments alone
  // would not notice.
  ASSERT_EQ(run.report["displays"]["displays"].size(), scenario["ports"]["attach"].size());

  for (const auto& attachment : scenario["ports"]["attach"]) {
    const int port = attachment["port"];
    SCOPED_TRACE("port " + std::to_string(port));
    const json* d = ReportedDisplay(run.report, port);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ((*d)["detected"], true);
    const json& id = (*d)["identification"];
    const Bytes expected = AttachedIdentification(attachment);
    EXPECT_EQ(FromHex(id["bytes"]), expected);
    EXPECT_EQ(id["size"], expected.size());
    EXPECT_EQ(id["EdidState"], 1);
    // Identification is counted in 128-byte blocks, so a 512-byte EDID must be reported as 4.
    EXPECT_EQ(id["blocks"], expected.size() / 128);
    EXPECT_EQ(id["checksum_state"], "valid");
    EXPECT_EQ(id["matches_display"], true);
    // The display's memory saw every block read.
    EXPECT_EQ((*d)["served"]["blocks"], expected.size() / 128);
    // A firmware consumer finds the same bytes as EDID Discovered on the
    // child that shows the display alone.
    bool single = false;
    // Children whose pair is not "single" are passed over. The flag then makes sure at least one
    // child was really compared, as the loop would otherwise succeed with nothing checked.
    for (const auto& child : (*d)["children"]) {
      if (child["pair"] != "single") continue;
      single = true;
      EXPECT_EQ(child["edid_discovered"]["size"], expected.size());
      EXPECT_EQ(child["edid_discovered"]["same_as_identification"], true);
    }
    EXPECT_TRUE(single) << "no child shows the display alone";
  }
}

// The scenarios' events only idle (no plug, no console round yet): whatever
// the displays served by the end of them, Start had read. Reports that drove
// the channel themselves would show more here than right after Start.
TEST_P(DisplaysScenario, NothingButStartReadsTheDisplays) {
  // Works by comparing two snapshots of the same run, one from right after Start and one from
  // after the events. Equal counters mean nothing touched the data channels in between.
  ScenarioRun run;
  WITH_REAL_EDIDS_IF_NAMED(run = RunScenario(GetParam()));
  const json& before = run.report["displays"]["displays"];
  const json& after = run.report["displays_after_events"]["displays"];
  ASSERT_EQ(before.size(), after.size());
  // Entries are matched by position, so both sections must list the displays in the same order.
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE("port " + before[i]["port"].dump());
    // Without a nonzero count the comparison below would also hold for a display that was never
    // read, as 0 equals 0.
    EXPECT_GT(before[i]["served"]["bytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(after[i]["served"], before[i]["served"]);
    // Only some entries carry a probe, so the field is compared just where the first snapshot has
    // it.
    if (before[i].contains("dp_probe")) {
      EXPECT_EQ(after[i]["dp_probe"], before[i]["dp_probe"]);
    }
  }
}

// Builds a second instance of each DisplayPort display from its description and reads that sink's
// DPCD directly. The probe fields in the report are then compared with values worked out from
// those registers, and the log of read addresses shows that the driver fetched them.
TEST_P(DisplaysScenario, DisplayPortProbeFieldsEqualTheSinksDpcdItRead) {
  const json scenario = ReadJson(kScenarios / (std::string(GetParam()) + ".json"));
  ScenarioRun run;
  WITH_REAL_EDIDS_IF_NAMED(run = RunScenario(GetParam()));
  int probed = 0;
  for (const auto& attachment : scenario["ports"]["attach"]) {
    if (attachment["kind"] != "dp") continue;
    const int port = attachment["port"];
    SCOPED_TRACE("port " + std::to_string(port));
    json description;
    auto display = AttachedDisplay(attachment, &description);
    const sim::DpSink& sink = *display->dpSink();
    const json* d = ReportedDisplay(run.report, port);
    ASSERT_NE(d, nullptr);
    // These are hard assertions because the probe fields carry no meaning if detection failed or
    // took another route.
    ASSERT_EQ((*d)["detection"]["status"], "EFI_SUCCESS");
    ASSERT_EQ((*d)["detected_as"], "dp");
    const json& p = (*d)["dp_probe"];
    ++probed;

    // The DisplayPort rules: the extended receiver capability field replaces
    // the base one when 0x00E bit 7 says it is there; LTTPR capabilities
    // count from revision 1.4; the board allows 4 lanes.
    const bool extended = (sink.dpcd(0x00E) & 0x80) != 0;
    // If 0x00E reads 0x84, bit 7 is set and the base moves to 0x2200: revision then comes from
    // 0x2200, maximum rate from 0x2201 and the branch bit from 0x2205. The lane byte and the
    // training interval are still taken from 0x002 and 0x00E in both cases.
    const uint32_t caps = extended ? 0x2200 : 0x000;
    EXPECT_EQ(p["ExtendedCapsPresent"], extended ? 1 : 0);
    EXPECT_EQ(p["DpcdRevision"], sink.dpcd(caps + 0x000));
    EXPECT_EQ(p["SinkMaxRate"], sink.dpcd(caps + 0x001));
    // The low five bits are the lane count and the top two bits are flags that must survive the
    // limit. A sink byte of 0xC4 stays 0xC4, while 0x88 has its count 8 cut to 4 and becomes 0x84.
    const unsigned lanes = sink.dpcd(0x002) & 0x1F;
    EXPECT_EQ(p["SinkLaneCaps"], (sink.dpcd(0x002) & 0xC0) | (lanes < 4 ? lanes : 4));
    EXPECT_EQ(p["BranchPresent"], sink.dpcd(caps + 0x005) & 1);
    EXPECT_EQ(p["TrainingInterval"], sink.dpcd(0x00E) & 0x7F);
    EXPECT_EQ(p["MstCapable"], sink.dpcd(0x021) & 1);
    // The raw revision is reported whatever its value, but the repeater counts as present only
    // from 0x14. With 0x13 the fields for rate, count and lanes must all be 0, even if the sink
    // holds something at those addresses.
    const bool repeater = sink.dpcd(0xF0000) >= 0x14;
    EXPECT_EQ(p["RepeaterRevision"], sink.dpcd(0xF0000));
    EXPECT_EQ(p["RepeaterPresent"], repeater ? 1 : 0);
    EXPECT_EQ(p["RepeaterMaxRate"], repeater ? sink.dpcd(0xF0001) : 0);
    EXPECT_EQ(p["RepeaterCount"], repeater ? sink.dpcd(0xF0002) : 0);
    EXPECT_EQ(p["RepeaterMaxLanes"], repeater ? sink.dpcd(0xF0004) : 0);

    // The sink answered reads of every byte those fields come from.
    std::vector<uint32_t> read;
    // The report lists the addresses as hexadecimal text, so they are turned back into numbers
    // before the search.
    for (const auto& a : p["dpcd_read"]) read.push_back(uint32_t(std::stoul(a.get<std::string>(), nullptr, 16)));
    // Matching values alone would not prove a read, since a field left at zero equals a register
    // that holds zero. Each source address therefore has to appear in the sink's log as well.
    std::vector<uint32_t> sources = {0x00E, caps + 0x000, caps + 0x001, 0x002, caps + 0x005, 0xF0000};
    // A read of 0x021 is demanded only from revision 0x12 on. Below that the driver may leave it
    // out, though MstCapable is still compared above.
    if (sink.dpcd(caps + 0x000) >= 0x12) sources.push_back(0x021);
    if (repeater) sources.insert(sources.end(), {0xF0001, 0xF0002, 0xF0004});
    for (uint32_t a : sources)
      EXPECT_NE(std::find(read.begin(), read.end(), a), read.end()) << "DPCD " << std::hex << a << " never read";
  }
  // A scenario without a DisplayPort attachment would skip the whole loop, so it counts as a
  // failure here.
  EXPECT_GT(probed, 0) << "the scenario has no DisplayPort display";
}

// Each value serves as both the scenario's file stem and the test's name suffix. It must therefore
// be made of letters, digits and underscores, which is what the test framework accepts in names.
INSTANTIATE_TEST_SUITE_P(Scenarios, DisplaysScenario,
                         testing::Values("default", "displays_default", "displays_dp_repeater", "displays_eeodb"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------- romtool

// Runs the romtool binary; its stdout, or nullopt when it cannot run.
std::optional<std::string> Romtool(const std::string& arguments) {
  // The command line goes to the shell without quoting, so paths in `arguments` must not contain
  // spaces or characters the shell treats specially.
  const std::string command = std::string(GOP_BINARY_DIR) + "/romtool " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  // Output is drained to its end before the pipe is closed; otherwise a long dump could leave the
  // tool stuck on a full pipe. An output of 10000 bytes arrives as 4096, 4096 and 1808.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // popen succeeds as soon as the shell starts, so a tool that cannot be run or that fails shows
  // up only here, as a nonzero exit status. Whatever it printed is then discarded.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Decodes one board along two separate paths: romtool builds and dumps the ROM, while the driver
// parses the same board inside the simulator. Each configured output is joined to the dump's child
// entry by port number and the fields are compared one by one.
TEST(RomtoolAgreement, EveryRecordFieldBothShowIsEqualOnTheDefaultBoard) {
  if (!std::filesystem::exists(std::string(GOP_BINARY_DIR) + "/romtool")) GTEST_SKIP() << "romtool is not built";
  // The process id in the name keeps test processes that run side by side from overwriting each
  // other's ROM.
  const std::string rom = (std::filesystem::temp_directory_path() / ("e2e_outputs_default_" + std::to_string(::getpid()) + ".rom")).string();
  // An optional holding an empty string is still true, so this checks that the tool succeeded, not
  // that it printed anything.
  ASSERT_TRUE(Romtool("build " + (kScenarios / "boards/default.json").string() + " -o " + rom + " --key " +
                      std::string(GOP_SOURCE_DIR) + "/keys/dev/dev_key3.pem"));
  const auto dumped = Romtool("dump " + rom + " --json");
  // Removed before the result is asserted, so a dump that fails does not leave the file behind.
  std::filesystem::remove(rom);
  ASSERT_TRUE(dumped);
  const json dump = json::parse(*dumped);
  const ScenarioRun run = RunScenario("default");
  // `run` is const, and looking up an absent key in a const JSON object is not allowed, so the key
  // has to be confirmed first.
  ASSERT_TRUE(run.report["outputs"].contains("configured")) << run.report["outputs"].dump();
  const json& outputs = run.report["outputs"]["configured"];
  ASSERT_FALSE(outputs.empty());

  const json& f = dump["features"];
  const json& children = dump["children"];
  size_t compared = 0;
  for (const auto& o : outputs) {
    SCOPED_TRACE(o["kind"].get<std::string>() + " on port " + std::to_string(o["PortNumber"].get<int>()));
    // The dump lists children in its own order, so the port number is the join key between the two
    // sides.
    const json* child = nullptr;
    for (const auto& c : children)
      if (c["port_number"] == o["PortNumber"]) child = &c;
    ASSERT_NE(child, nullptr);
    const json& c = *child;
    const json& r = o["record"];
    EXPECT_EQ(o["output_bit"], c["output_bit"]);
    EXPECT_EQ(r["AuxChannel"], c["aux_channel"]);  // ports 0..3: as the entry says
    EXPECT_EQ(r["LaneLimit"], c["lane_limit"]);
    EXPECT_EQ(r["LaneReversal"], c["lane_reversal"]);
    if (o["record_type"] == "PortRecord") {
      // The left side names a field of the driver's record, the right side gives its value from
      // the dump. ConnectorFlagA is derived: it is 1 when either connector flag is nonzero, so a =
      // 0 with b = 2 still gives 1. The entries taken from `f` belong to the whole board and must
      // be the same for every port record.
      const std::pair<const char*, json> pairs[] = {
          {"DdcPin", c["ddc_pin_code"]},  // variant 1 keeps the code
          {"ReadEdidToDetect", c["read_edid_to_detect"]},
          {"PortFlag0", c["port_flag"]},
          {"AdaptorHighRate", c["adaptor_high_rate"]},
          {"HdmiRateCode", c["hdmi_rate_code"]},
          {"ConnectorFlagB", c["connector_flag_b"]},
          {"ConnectorFlagA", (c["connector_flag_a"] != 0 || c["connector_flag_b"] != 0) ? 1 : 0},
          {"RateLimitCode", c["rate_limit_code"]},
          {"PortOption5High", c["options"][0]},
          {"PortOption5Low", c["options"][1]},
          {"PortOption6High", c["options"][2]},
          {"PortOption6Low", c["options"][3]},
          {"PortOption7", c["options"][4]},
          {"FeatureFlag", f["feature_flag"]},
          {"HotPlugPolling", f["hot_plug_polling"]},
          {"SscAllowedDirect", f["ssc_direct"]},
          {"SscAllowedBranch", f["ssc_branch"]},
      };
      for (const auto& [field, value] : pairs) EXPECT_EQ(r[field], value) << field;
      compared += std::size(pairs);
    } else {
      ASSERT_EQ(o["record_type"], "PanelRecord");
      // Asserted first because the index picks the panel entry that all the comparisons below rely
      // on.
      ASSERT_EQ(r["PanelTypeIndex"], dump["panel_select"]["first"]);
      const json* panel = nullptr;
      // The panel is searched by its "index" value, which need not equal its position in the
      // array.
      for (const auto& p : dump["panels"])
        if (p["index"] == r["PanelTypeIndex"]) panel = &p;
      ASSERT_NE(panel, nullptr);
      const json& p = *panel;
      const std::pair<const char*, json> pairs[] = {
          {"PowerOnPoll", p["edp"]["power_on_poll"]},
          {"PowerOnWait", p["edp"]["power_on_wait"]},
          {"BitsPerPixel", p["edp"]["bits_per_pixel"]},
          {"PanelIndex", p["backlight"]["pwm_block"]},
      };
      for (const auto& [field, value] : pairs) EXPECT_EQ(r[field], value) << field;
      EXPECT_EQ(r["PanelEdidKey"], p["identity"]["edid_key"]);
      EXPECT_EQ(r["PanelParameters"], p["identity"]["parameters"]);
      // The timing is reported beside the record and not inside it, hence the separate lookup in
      // `o`.
      const json& t = o["Timing"];
      EXPECT_EQ(t["PixelClockKHz"], p["timing"]["pixel_clock_khz"]);
      EXPECT_EQ(t["HorizontalActive"], p["timing"]["h_active"]);
      EXPECT_EQ(t["HorizontalBlank"], p["timing"]["h_blank"]);
      EXPECT_EQ(t["VerticalActive"], p["timing"]["v_active"]);
      EXPECT_EQ(t["VerticalBlank"], p["timing"]["v_blank"]);
      // The 7 stands for the comparisons outside the table: two identity fields and five timing
      // fields. It has to change along with them.
      compared += std::size(pairs) + 7;
    }
  }
  EXPECT_GT(compared, 0u);
}

// ---------------------------------------------------------------- hot plug

struct HotplugCheck {
  // The full status name as logged, such as "EFI_NOT_FOUND", without the comma that follows it.
  std::string status;
  // How many register accesses the log gives for this one check.
  unsigned accesses;
};

// The "check_hotplug" entries of the report's event log, in order.
std::vector<HotplugCheck> HotplugChecks(const json& report) {
  // "... CheckHotPlugEvent EFI_<STATUS>, <n> register accesses"
  const std::string key = "CheckHotPlugEvent ";
  std::vector<HotplugCheck> out;
  for (const auto& e : report["events"]) {
    const std::string text = e["event"];
    const size_t at = text.find(key);
    if (at == std::string::npos) continue;
    // For "CheckHotPlugEvent EFI_NOT_FOUND, 0 register accesses" the text up to the comma becomes
    // the status, then 0 and "register" are read with the blanks skipped.
    std::istringstream in(text.substr(at + key.size()));
    std::string status, words;
    unsigned accesses = 0;
    std::getline(in, status, ',');
    in >> accesses >> words;
    // An entry that does not fit the pattern is left out without an error. The caller's check on
    // the number of entries is what catches a changed log format.
    if (in && status.rfind("EFI_", 0) == 0 && words == "register") out.push_back({status, accesses});
  }
  return out;
}

struct HotplugCase {
  const char* name;
  const char* scenario;
  // Before the plug at 1.5 s, after it, and once more.
  const char* statuses[3];
  // When true, every check must have made zero register accesses. When false, the access count is
  // not judged at all.
  bool registersUntouched;
};

class HotplugScenario : public testing::TestWithParam<HotplugCase> {};

// The scenario asks for three checks around one plug. With polling on, only the second may report
// it, and the third shows that the report was consumed. With polling off, all three must answer
// not found without touching the hardware.
TEST_P(HotplugScenario, CheckReportsThePlugOnceThenClearsIt) {
  const HotplugCase& c = GetParam();
  ScenarioRun run;
  WITH_REAL_EDIDS_IF_NAMED(run = RunScenario(c.scenario));
  ExpectNothingLeaked(run.record);
  const std::vector<HotplugCheck> checks = HotplugChecks(run.report);
  // Needed before the loop, which indexes the three entries directly; on failure the event log is
  // printed.
  ASSERT_EQ(checks.size(), 3u) << run.report["events"].dump();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(checks[i].status, c.statuses[i]) << "check " << i;
    if (c.registersUntouched) {
      EXPECT_EQ(checks[i].accesses, 0u) << "check " << i;
    }
  }
  // At Start the driver's probe found the port empty.
  const json* d = ReportedDisplay(run.report, 2);
  // A port without a monitor still has an entry in the report, with a failed detection. A null
  // here is thus a different failure from "detected" being false.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ((*d)["present"], false);
  EXPECT_EQ((*d)["detection"]["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ((*d)["detected"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Polling, HotplugScenario,
    testing::Values(HotplugCase{"PollingOn", "hotplug_polling", {"EFI_NOT_FOUND", "EFI_SUCCESS", "EFI_NOT_FOUND"}, false},
                    HotplugCase{"PollingOff", "hotplug_no_polling",
                                {"EFI_NOT_FOUND", "EFI_NOT_FOUND", "EFI_NOT_FOUND"}, true}),
    [](const testing::TestParamInfo<HotplugCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- hookup

// A machine with the controller's models, configured from `ports`.
struct Rig {
  // The order of these members matters: the machine is built from the clock and the controller
  // from the machine, and they are destroyed in reverse.
  sim::VirtualClock clock;
  sim::Machine machine{clock};
  sim::DisplayController controller{machine};
  // Wraps the list as the "ports" section of a machine description. Tests that need other
  // sections, such as "hotplug", call machine.configure themselves.
  void configure(const json& ports) { machine.configure(json{{"ports", ports}}, kScenarios); }
  sim::DisplayHookup& hookup() { return controller.displays(); }
};

// Port 1 starts plugged and port 2 absent, then the two events swap that. Stepping the clock to
// 1000 and 2000 microseconds shows that each event affects its own port only at its own time.
TEST(DisplayHookup, DisplaysAnswerOnlyWhilePresentOnTheirBoardWiring) {
  Rig rig;
  rig.configure(json::parse(R"({
    "attach": [
      {"port": 1, "kind": "hdmi", "display": "displays/hdmi_built_1080p_audio.json", "ddc_pin": 5},
      {"port": 2, "kind": "dp", "present": false, "display": "displays/dp_built_four_blocks.json"}],
    "events": [{"at_us": 1000, "port": 2, "action": "plug"}, {"at_us": 2000, "port": 1, "action": "unplug"}]
  })"));
  sim::DisplayHookup& h = rig.hookup();
  const unsigned engine = *sim::AuxChannelModel::channelForCode(0x20);  // port 2's default
  const sim::DisplayHookup::Hooked* dp = h.find(2);
  // The entry exists although the monitor is not plugged yet: the wiring is known from
  // configuration on, and only the sink on the channel is still null.
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->auxChannel, 0x20);
  EXPECT_FALSE(dp->ddcPin.has_value());  // a DisplayPort monitor does not drive the DDC pins
  EXPECT_EQ(h.aux().sink(engine), nullptr);
  EXPECT_TRUE(h.find(1)->wired);

  rig.clock.advance(1000);
  EXPECT_EQ(h.aux().sink(engine), dp->display->dpSink());
  rig.clock.advance(1000);
  EXPECT_FALSE(h.find(1)->wired);
  EXPECT_TRUE(h.find(2)->wired);
}

// A replace pulls the monitor (the line low, no sink on the wires) and plugs
// the other one after the gap; the hot-plug logic latches both edges.
TEST(DisplayHookup, AReplaceSwapsTheSinkOnTheConnectorsWiresAfterTheGap) {
  Rig rig;
  // The full description is given here because the hot-plug section, which enables detection and
  // events on port 2, sits beside "ports".
  rig.machine.configure(json::parse(R"({
    "hotplug": {"detect_enabled": [2], "events_enabled": [2]},
    "ports": {
      "attach": [{"port": 2, "kind": "dp",
                  "displays": ["displays/dp_built_four_blocks.json", "displays/hdmi_built_1080p_audio.json"]}],
      "events": [{"at_us": 1000, "port": 2, "action": "replace", "display": 1, "gap_us": 3000},
                 {"at_us": 10000, "port": 2, "action": "replace", "display": "displays/dp_tiled_left.json"},
                 {"at_us": 600000, "port": 2, "action": "unplug"},
                 {"at_us": 700000, "port": 2, "action": "plug"}]}
  })"), kScenarios);
  sim::DisplayHookup& h = rig.hookup();
  sim::HotPlugModel& hpd = h.hotplug();
  const unsigned engine = *sim::AuxChannelModel::channelForCode(0x20);
  // Reads the control register, writes the same value back to clear the latched bits, and returns
  // those of port 2, which start at bit 8. Each call therefore reports only edges since the
  // previous one, so the pull and the plug can be told apart.
  const auto readLatch = [&] {
    const uint32_t control = hpd.read32(sim::hpd::kControlA);
    hpd.write32(sim::hpd::kControlA, control);  // write 1 to clear
    return (control >> 8) & sim::hpd::kNibbleEvents;
  };
  // Two displays come from the attachment's list and the third from the replace event that names a
  // file. They get the indexes 0, 1 and 2 that are checked further down.
  ASSERT_EQ(h.displays().size(), 3u);
  sim::Display* dp = h.find(2)->display.get();
  EXPECT_EQ(h.aux().sink(engine), dp->dpSink());

  // The first replace starts at 1000 and has a gap of 3000, so the connector stays empty until
  // 4000.
  rig.clock.advance(1000);  // pulled: nothing answers, the line is low
  EXPECT_EQ(h.aux().sink(engine), nullptr);
  EXPECT_FALSE(hpd.live(2, sim::Connector::Native));
  EXPECT_EQ(readLatch(), sim::hpd::kNibbleLong);
  rig.clock.advance(3000);  // the HDMI monitor answers on the port's DDC pins
  EXPECT_TRUE(hpd.live(2, sim::Connector::Native));
  EXPECT_EQ(readLatch(), sim::hpd::kNibbleLong);
  EXPECT_EQ(h.aux().sink(engine), nullptr);
  EXPECT_EQ(h.find(2)->index, 1u);
  // The attachment names no DDC pin, so 3 is what port 2 gets by default once an HDMI monitor sits
  // on it.
  EXPECT_EQ(h.find(2)->ddcPin, std::optional<uint8_t>(3));
  EXPECT_FALSE(h.answering(dp));

  // The clock stands at 4000. Advancing 6000 reaches the second replace at 10000, which names no
  // gap, and the rest stops one microsecond before the default gap ends.
  rig.clock.advance(6000 + sim::kDefaultReplaceGapUs - 1);  // the default gap has not passed yet
  EXPECT_FALSE(hpd.live(2, sim::Connector::Native));
  rig.clock.advance(1);
  const sim::DisplayHookup::Hooked* tiled = h.find(2);
  EXPECT_EQ(tiled->index, 2u);
  EXPECT_EQ(h.aux().sink(engine), tiled->display->dpSink());

  // A plug after an unplug brings back the monitor the connector last had.
  rig.clock.advance(700000 - rig.clock.now());
  // The advance above passed both the unplug at 600000 and the plug at 700000 in one step. Index 2
  // shows that the plug did not fall back to the display first listed.
  EXPECT_EQ(h.find(2)->index, 2u);
  EXPECT_EQ(h.aux().sink(engine), tiled->display->dpSink());
}

TEST(DisplayHookup, WiringMistakesAreRefused) {
  // Each entry is a "ports" section with one mistake in it. In the AUX conflict, port 1 is given
  // 0x20 explicitly, which is already port 2's default. In the replace case, display 1 is out of
  // range because a single "display" makes a list whose only index is 0.
  const struct {
    const char* name;
    const char* ports;
  } cases[] = {
      {"kind differs from the display's",
       R"({"attach": [{"port": 1, "kind": "dp", "display": "displays/hdmi_built_1080p_audio.json"}]})"},
      {"two displays on one AUX channel",
       R"({"attach": [{"port": 1, "kind": "dp", "display": "displays/dp_built_four_blocks.json", "aux_channel": "0x20"},
                      {"port": 2, "kind": "dp", "display": "displays/dp_tiled_left.json"}]})"},
      {"no default AUX channel on port 8",
       R"({"attach": [{"port": 8, "kind": "dp", "display": "displays/dp_built_four_blocks.json"}]})"},
      {"AUX code without an engine",
       R"({"attach": [{"port": 2, "kind": "dp", "display": "displays/dp_built_four_blocks.json",
                       "aux_channel": "0x50"}]})"},
      {"missing display file", R"({"attach": [{"port": 1, "kind": "hdmi", "display": "displays/none.json"}]})"},
      {"unknown attachment key", R"({"attach": [{"port": 1, "kind": "hdmi", "pin": 2}]})"},
      {"a panel swapped in on an external connector",
       R"({"attach": [{"port": 2, "kind": "dp",
                       "displays": ["displays/dp_built_four_blocks.json", "displays/edp_built_panel.json"]}]})"},
      {"display and displays", R"({"attach": [{"port": 2, "kind": "dp", "display": "displays/dp_built_four_blocks.json",
                                              "displays": ["displays/dp_built_four_blocks.json"]}]})"},
      {"replace without a display", R"({"attach": [{"port": 2, "kind": "dp", "display": "displays/dp_built_four_blocks.json"}],
                                       "events": [{"at_us": 5, "port": 2, "action": "replace"}]})"},
      {"replace to a display not in the list",
       R"({"attach": [{"port": 2, "kind": "dp", "display": "displays/dp_built_four_blocks.json"}],
           "events": [{"at_us": 5, "port": 2, "action": "replace", "display": 1}]})"},
      {"replace without a gap", R"({"attach": [{"port": 2, "kind": "dp", "display": "displays/dp_built_four_blocks.json"}],
                                   "events": [{"at_us": 5, "port": 2, "action": "replace", "display": 0, "gap_us": 0}]})"},
      {"unknown event key", R"({"attach": [{"port": 2, "kind": "dp", "display": "displays/dp_built_four_blocks.json"}],
                               "events": [{"at_us": 5, "port": 2, "action": "plug", "monitor": 0}]})"},
      {"panel power as a flag (only a sequencer powers a panel)",
       R"({"attach": [{"port": 1, "kind": "hdmi", "display": "displays/hdmi_built_1080p_audio.json", "panel_powered": true}]})"},
  };
  // Every case gets a fresh rig, so a half-finished configuration cannot affect the next one. The
  // exception type matters too: a typo in the JSON text would throw a parse error instead and fail
  // the case.
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_THROW(rig.configure(json::parse(c.ports)), sim::ScenarioError) << c.name;
  }
}

}  // namespace
