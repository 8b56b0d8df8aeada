// The boot timeline: the waits the hardware models record, as gopsim's
// timeline section and DIR/timeline.svg show them.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/display/panel_power_model.h"
#include "support/driver_rig.h"
#include "tools/gopsim/run.h"
#include "tools/gopsim/timeline_chart.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::filesystem::path Scenario(const std::string& stem) {
  return std::filesystem::path(GOP_SOURCE_DIR) / "scenarios" / (stem + ".json");
}

// Every listed span of every lane whose cause starts with `prefix`.
std::vector<ordered_json> SpansNamed(const ordered_json& timeline, const std::string& prefix) {
  std::vector<ordered_json> out;
  for (const ordered_json& lane : timeline["lanes"])
    for (const ordered_json& s : lane["spans"]) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A cause that merely contains the prefix further on is skipped.
      if (s["cause"].get<std::string>().rfind(prefix, 0) != 0) continue;
      ordered_json copy = s;
      // A span does not carry its row, which belongs to the lane around it. Copying it in lets
      // callers compare spans by port once the lanes are flattened. The result keeps lane order,
      // so its first element need not be the earliest in time.
      copy["row"] = lane["row"];
      out.push_back(copy);
    }
  return out;
}

// The scenario runs once for the whole suite, and the tests only read the shared record, scenario
// and output directory. Timeline() hands out a const reference: subscripting a const JSON object
// with a key it lacks is an error rather than an insertion, so optional keys such as "counted"
// need contains() first.
class ColdPanelBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side out of each other's directory. The
    // directory has to last until the suite ends, because the SVG tests read timeline.svg from it
    // long after the run.
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("timeline_test_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    scenario_ = new json(json::parse(std::ifstream(Scenario("timeline_cold_panel"))));
    run_ = new gopsim::RunRecord(gopsim::runScenario(Scenario("timeline_cold_panel"), *dir_));
  }
  static void TearDownTestSuite() {
    // The path is still needed here, so the directory goes before dir_ is deleted.
    std::filesystem::remove_all(*dir_);
    delete run_;
    delete scenario_;
    delete dir_;
  }
  static const ordered_json& Timeline() { return run_->probed["timeline"]; }

  static std::filesystem::path* dir_;
  static json* scenario_;
  static gopsim::RunRecord* run_;
};
std::filesystem::path* ColdPanelBoot::dir_ = nullptr;
json* ColdPanelBoot::scenario_ = nullptr;
gopsim::RunRecord* ColdPanelBoot::run_ = nullptr;

// The durations come from the scenario's model settings: the machine, not
// the driver, decides how long the hardware takes.
TEST_F(ColdPanelBoot, WaitsLastWhatTheModelsAreConfiguredToTake) {
  // The later checks read a timeline of a completed boot, so a failed connect ends the test here.
  ASSERT_EQ(run_->connect, EFI_SUCCESS);
  const ordered_json& t = Timeline();
  const uint64_t lock = (*scenario_)["display_pll"]["lock_delay_us"];
  const uint64_t ready = (*scenario_)["panel_power"]["panels"][0]["ready_after_us"];
  // A power domain's wait is made of two configured delays in sequence, so its expected duration
  // is their sum. With 20 and 5 in the scenario, the span would have to last 25.
  const uint64_t domain = uint64_t((*scenario_)["power_domains"]["state_delay_us"]) +
                          uint64_t((*scenario_)["power_domains"]["status_delay_us"]);
  struct Case {
    const char* prefix;
    uint64_t duration;
    size_t atLeast;
  };
  // The minimum count keeps a case from passing with nothing compared: if a cause were renamed,
  // the loop over its spans would be empty and check no duration at all.
  for (const Case& c : {Case{"PLL ", lock, 1}, Case{"panel 0 ready", ready, 1}, Case{"power domain ", domain, 5}}) {
    SCOPED_TRACE(c.prefix);
    std::vector<ordered_json> spans;
    // The prefixes also match the way down, such as a domain going off or a PLL unlocking. Those
    // spans are left out, since the expected durations here are for coming up only.
    for (const ordered_json& s : SpansNamed(t, c.prefix))
      if (s["cause"].get<std::string>().find(" off") == std::string::npos &&
          s["cause"].get<std::string>().find("unlock") == std::string::npos)
        spans.push_back(s);
    ASSERT_GE(spans.size(), c.atLeast);
    for (const ordered_json& s : spans) EXPECT_EQ(s["duration_us"], c.duration) << s.dump();
  }
  // The eDP panel is on port 0: its sequencer's waits and its PLL are on that row.
  for (const char* prefix : {"panel 0 ready", "panel 0 power-on delay", "PLL 1 lock"}) {
    const std::vector<ordered_json> spans = SpansNamed(t, prefix);
    ASSERT_FALSE(spans.empty()) << prefix;
    EXPECT_EQ(spans[0]["row"], "port 0") << prefix;
  }
  EXPECT_GT(SpansNamed(t, "panel 0 power-on delay")[0]["duration_us"].get<uint64_t>(), 0u);
  // Every model's lane lands on the driver, core or a port row; the AUX
  // transactions of the eDP and DisplayPort sinks on their ports.
  std::vector<std::string> rows;
  for (const ordered_json& lane : t["lanes"]) {
    const std::string row = lane["row"];
    rows.push_back(row);
    EXPECT_TRUE(row == "driver" || row == "core/power" || row.rfind("port ", 0) == 0) << row;
  }
  EXPECT_EQ(rows.front(), "driver");
  for (const char* port : {"port 0", "port 2"}) {
    // Starts at zero so that a port with no matching lane, or one whose lane has no AUX count,
    // fails the check below.
    uint64_t transactions = 0;
    for (const ordered_json& lane : t["lanes"])
      if (lane["row"] == port && lane.contains("counted") && lane["counted"].contains("AUX transactions"))
        transactions = lane["counted"]["AUX transactions"]["count"];
    EXPECT_GT(transactions, 0u) << port;
  }
}

TEST_F(ColdPanelBoot, StepsTileStartAndModeSetsSitInsideTheirStep) {
  const ordered_json& start = Timeline()["start"];
  ASSERT_TRUE(start["called"]);
  const uint64_t from = start["from_us"], to = start["to_us"];
  EXPECT_EQ(start["virtual_time_us"], to - from);
  const ordered_json& steps = start["steps"];
  ASSERT_GE(steps.size(), 4u);
  // `at` carries the end of the previous step. Each step must begin exactly there and the last
  // must end where Start ends, which rules out gaps and overlaps alike. For a Start from 100 to
  // 400 with steps 100 to 250 and 250 to 400, `at` goes 100, 250, 400.
  uint64_t at = from;
  for (const ordered_json& s : steps) {
    EXPECT_EQ(s["from_us"], at) << s.dump();
    EXPECT_LE(s["from_us"].get<uint64_t>(), s["to_us"].get<uint64_t>());
    at = s["to_us"];
  }
  EXPECT_EQ(at, to);
  EXPECT_EQ(steps.back()["step"], "child handles");
  // Bring-up waits for the power domains; they sit inside its step.
  const ordered_json* bringUp = nullptr;
  for (const ordered_json& s : steps)
    if (s["step"] == "display core bring-up") bringUp = &s;
  ASSERT_NE(bringUp, nullptr);
  for (const ordered_json& w : SpansNamed(Timeline(), "power domain ")) {
    EXPECT_GE(w["from_us"].get<uint64_t>(), (*bringUp)["from_us"].get<uint64_t>()) << w.dump();
    EXPECT_LE(w["to_us"].get<uint64_t>(), (*bringUp)["to_us"].get<uint64_t>()) << w.dump();
  }
  // The sink's read intervals fall inside the link training it saw, which
  // falls inside the mode set on that port.
  const std::vector<ordered_json> trainings = SpansNamed(Timeline(), "link training ");
  ASSERT_FALSE(trainings.empty());
  for (const char* phase : {"training read interval (clock recovery)", "training read interval (equalization)"}) {
    const std::vector<ordered_json> intervals = SpansNamed(Timeline(), phase);
    ASSERT_FALSE(intervals.empty()) << phase;
    for (const ordered_json& i : intervals) {
      bool inside = false;
      // One training on the same row that encloses the interval is enough. Trainings on other rows
      // do not count, even if they cover the same time.
      for (const ordered_json& tr : trainings)
        inside |= tr["row"] == i["row"] && tr["from_us"] <= i["from_us"] && i["to_us"] <= tr["to_us"];
      EXPECT_TRUE(inside) << i.dump();
    }
  }
  const std::vector<ordered_json> modeSets = SpansNamed(Timeline(), "mode set (Start");
  ASSERT_FALSE(modeSets.empty());
  // Mode sets made in Start belong to its last step, hence the lower bound at that step's
  // beginning. The inner loop asks each mode set to enclose all trainings on its row, so it relies
  // on a port having just one mode set during Start.
  for (const ordered_json& m : modeSets) {
    EXPECT_GE(m["from_us"].get<uint64_t>(), steps.back()["from_us"].get<uint64_t>());
    EXPECT_LE(m["to_us"].get<uint64_t>(), to);
    for (const ordered_json& tr : trainings)
      if (tr["row"] == m["row"]) {
        EXPECT_LE(m["from_us"].get<uint64_t>(), tr["from_us"].get<uint64_t>());
        EXPECT_GE(m["to_us"].get<uint64_t>(), tr["to_us"].get<uint64_t>());
      }
  }
  // The ratio is Start's time over the union of the hardware's waits in it.
  const uint64_t waits = Timeline()["hardware_waits_in_start_us"];
  // The value is the divisor below, so zero has to stop the test. Since overlapping waits count
  // once, it cannot exceed Start's own length. A Start of 300 with 240 of waits gives a ratio of
  // 1.25.
  ASSERT_GT(waits, 0u);
  EXPECT_LE(waits, to - from);
  EXPECT_NEAR(Timeline()["start_to_hardware_waits"].get<double>(), double(to - from) / double(waits), 0.001);
}

TEST_F(ColdPanelBoot, LongestWaitsAreTheTenLongestInOrder) {
  const ordered_json& longest = Timeline()["longest_waits"];
  ASSERT_EQ(longest.size(), 10u);
  for (size_t i = 1; i < longest.size(); ++i)
    EXPECT_GE(longest[i - 1]["duration_us"].get<uint64_t>(), longest[i]["duration_us"].get<uint64_t>());
  // No listed wait longer than the shortest entry is missing from the table.
  const uint64_t shortest = longest.back()["duration_us"];
  for (const ordered_json& lane : Timeline()["lanes"])
    for (const ordered_json& s : lane["spans"]) {
      // Stalls are passed over, and so are waits exactly as long as the shortest entry: when
      // several tie for the last place, the table has room for only some of them.
      if (s["kind"] != "wait" || s["duration_us"].get<uint64_t>() <= shortest) continue;
      bool found = false;
      // A cause can occur more than once, so the start time is compared too.
      for (const ordered_json& w : longest) found |= w["cause"] == s["cause"] && w["from_us"] == s["from_us"];
      EXPECT_TRUE(found) << s.dump();
    }
  for (const ordered_json& w : longest) EXPECT_FALSE(w["cause"].get<std::string>().empty());
}

TEST_F(ColdPanelBoot, SvgParsesBackWithOneRectanglePerStep) {
  ASSERT_EQ(Timeline()["svg"], "timeline.svg");
  const std::string file = (*dir_ / "timeline.svg").string();
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << "not well-formed XML";
  xmlNodePtr root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
  size_t steps = 0, waits = 0, rows = 0;
  // Only direct children of the root are visited, so a rectangle or text nested in a group would
  // not be counted.
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "rect") != 0) continue;
    xmlChar* cls = xmlGetProp(n, BAD_CAST "class");
    if (cls != nullptr) {
      steps += xmlStrcmp(cls, BAD_CAST "step") == 0;
      waits += xmlStrcmp(cls, BAD_CAST "wait") == 0;
      // The title must be the very first child node of the rectangle. Even whitespace between the
      // two tags would be a text node and fail this.
      xmlNodePtr title = n->children;
      EXPECT_TRUE(title != nullptr && xmlStrcmp(title->name, BAD_CAST "title") == 0);
      xmlFree(cls);
    }
  }
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "text") == 0) {
      xmlChar* text = xmlNodeGetContent(n);
      // Adds one for each lane whose row name equals this text. With distinct row names, the sum
      // equals the number of lanes when each name is drawn once.
      for (const ordered_json& lane : Timeline()["lanes"])
        rows += lane["row"].get<std::string>() == reinterpret_cast<const char*>(text);
      xmlFree(text);
    }
  xmlFreeDoc(doc);
  EXPECT_EQ(steps, Timeline()["start"]["steps"].size());
  // Waits reach the timeline either as listed spans or as a group's count, and both kinds have
  // rectangles in the picture. Three listed waits and a group counting 20 transactions call for 23
  // rectangles. The "Stall" group is left out because its members are not waits.
  size_t listedWaits = 0;
  for (const ordered_json& lane : Timeline()["lanes"]) {
    for (const ordered_json& s : lane["spans"]) listedWaits += s["kind"] == "wait";
    if (lane.contains("counted"))
      for (const auto& [group, g] : lane["counted"].items())
        if (group != "Stall") listedWaits += g["count"].get<size_t>();
  }
  EXPECT_EQ(waits, listedWaits);
  EXPECT_EQ(rows, Timeline()["lanes"].size());
}

// The picture answers without hovering: the title gives the total time,
// the longest stall is named under it, and each of the longest waits has a
// label of its own in the picture.
TEST_F(ColdPanelBoot, SvgLabelsTheWaitsAndNamesTheLongestStall) {
  const std::string file = (*dir_ / "timeline.svg").string();
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr);
  std::string heading, longestStall;
  std::vector<std::string> labels;
  for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "text") != 0) continue;
    xmlChar* cls = xmlGetProp(n, BAD_CAST "class");
    xmlChar* text = xmlNodeGetContent(n);
    // xmlGetProp returns null for a text without a class, which becomes an empty string and
    // matches none of the names below.
    const std::string c = cls != nullptr ? reinterpret_cast<const char*>(cls) : "";
    const std::string t = reinterpret_cast<const char*>(text);
    if (c == "heading") heading = t;
    if (c == "longest-stall") longestStall = t;
    if (c == "wait-label") labels.push_back(t);
    xmlFree(cls);
    xmlFree(text);
  }
  xmlFreeDoc(doc);
  const uint64_t from = Timeline()["start"]["from_us"], to = Timeline()["start"]["to_us"];
  char start[32];
  // The text must match to the last digit, so it is formatted from microseconds to two decimals:
  // 1234567 gives "Start 1234.57 ms".
  std::snprintf(start, sizeof start, "Start %.2f ms", double(to - from) / 1000.0);
  EXPECT_NE(heading.find(" in total"), std::string::npos) << heading;
  EXPECT_NE(heading.find(start), std::string::npos) << heading;
  // The longest stall the table lists is the one named.
  const ordered_json* stall = nullptr;
  // The table runs from longest to shortest, so the first stall met is the longest one.
  for (const ordered_json& w : Timeline()["longest_waits"])
    if (stall == nullptr && w["kind"] == "stall") stall = &w;
  ASSERT_NE(stall, nullptr);
  EXPECT_EQ(longestStall.rfind("longest stall: " + (*stall)["cause"].get<std::string>(), 0), 0u) << longestStall;
  // The five longest hardware waits each carry a label naming them.
  size_t checked = 0;
  for (const ordered_json& w : Timeline()["longest_waits"]) {
    // Stalls do not use up any of the five places. If the table holds fewer than five waits, all
    // of them are checked.
    if (w["kind"] != "wait" || checked == 5) continue;
    ++checked;
    const std::string cause = w["cause"];
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return l.rfind(cause, 0) == 0; }))
        << cause;
  }
  EXPECT_GT(checked, 0u);
}

// A title or cause with markup characters stays text.
TEST(BootChartSvg, EscapesMarkupInCauses) {
  gopsim::BootChart chart;
  chart.rows = {"driver", "a<b & \"c\""};
  // Besides the markup characters, the cause ends in a control character that XML 1.0 does not
  // allow even as a character reference, so escaping alone would not make the chart parse.
  chart.spans.push_back({gopsim::ChartSpan::Wait, "a<b & \"c\"", "wait for <x> & 'y'\x01", 0, 10});
  chart.endUs = 10;
  const std::string svg = gopsim::bootChartSvg(chart, "t<&>");
  xmlDocPtr doc = xmlReadMemory(svg.data(), int(svg.size()), "chart.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << svg;
  xmlFreeDoc(doc);
}

TEST(TimelineRecorder, StallRunsEndWhenTheHardwareRecordsAndCallsOutliveTheLimit) {
  // A new timeline does not record until told to, so neither a stall nor a call leaves a span.
  sim::Timeline off;
  off.stall(0, 10);
  off.add(sim::TimelineSpan::Call, "firmware", "Start", 0, 10);
  EXPECT_TRUE(off.spans().empty());

  sim::Timeline t;
  t.setRecording(true);
  t.stall(0, 10);
  t.stall(10, 5);   // the poll goes on: one wait
  t.wait("core", "power domain 0 up", 0, 15);
  t.stall(15, 5);   // after the status came true: a new wait
  t.stall(30, 5);   // not adjacent: another
  // The four spans are the merged stall 0 to 15, the wait 0 to 15, and the stalls 15 to 20 and 30
  // to 35. The third touches the first in time, but the wait recorded between them ended the run.
  ASSERT_EQ(t.spans().size(), 4u);
  EXPECT_EQ(t.spans()[0].endUs, 15u);
  EXPECT_EQ(t.spans()[2].startUs, 15u);
  EXPECT_EQ(t.spans()[3].startUs, 30u);

  // Fills the timeline exactly to its limit, which turns recording off. The next wait is dropped
  // and counted, while the call after it is still appended and does not add to the dropped count.
  for (size_t i = t.spans().size(); i < sim::Timeline::kMaxSpans; ++i) t.wait("core", "w", i, i + 1);
  EXPECT_FALSE(t.recording());
  t.wait("core", "dropped", 0, 1);
  t.add(sim::TimelineSpan::Call, "firmware", "Start", 0, 100);
  EXPECT_EQ(t.dropped(), 1u);
  EXPECT_EQ(t.spans().back().cause, "Start");
}

TEST(TimelineUnion, OverlapsCountOnceAndClipToTheWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> intervals;
    uint64_t from, to, expected;
  };
  // Intervals may come in any order, and touching ones add up without a gap or double count. In
  // the case clipped on both sides, the window 40 to 100 keeps 40 to 50 of the first interval and
  // 80 to 100 of the second, 10 + 20 = 30.
  const Case cases[] = {
      {"empty", {}, 0, 100, 0},
      {"disjoint", {{0, 10}, {20, 30}}, 0, 100, 20},
      {"overlapping", {{0, 10}, {5, 15}}, 0, 100, 15},
      {"nested", {{0, 50}, {10, 20}, {30, 40}}, 0, 100, 50},
      {"unsorted and touching", {{20, 30}, {10, 20}}, 0, 100, 20},
      {"clipped both sides", {{0, 50}, {80, 200}}, 40, 100, 30},
      {"outside the window", {{0, 10}, {200, 300}}, 20, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(gopsim::unionLength(c.intervals, c.from, c.to), c.expected) << c.name;
}

// The sequencer's timed phases, driven through its registers as the
// simulator's own map describes them, are on the timeline with the
// durations those registers ask for.
TEST(PanelPowerTimeline, SequencerPhasesLastWhatTheirDelayFieldsSay) {
  support::Rig rig(support::RigConfig{support::Hardware::kController, json::object(), true, true, true});
  sim::VirtualClock& clock = rig.clock();
  // Recording has to be on before the first register write, or the phases would leave no spans.
  clock.timeline().setRecording(true);
  sim::RegisterBus& bus = rig.machine().bus();
  const uint32_t base = sim::pps::kBase[1];
  // The cycle field holds one more than the number of units it asks for, so 4 stands for a delay
  // of three cycle units. The other two fields count their units directly.
  const uint64_t onUnits = 37, offUnits = 12, cycleField = 4;
  bus.write32(base + sim::pps::kOnDelays, uint32_t(onUnits << sim::pps::kDelayHighShift));
  bus.write32(base + sim::pps::kOffDelays, uint32_t(offUnits << sim::pps::kDelayHighShift));
  const uint32_t cycle = uint32_t(cycleField << sim::pps::kControlCycleShift);
  // Power is requested only after both delay registers are set. The clock then moves 1000 us
  // beyond the power-on delay, so that phase is over before power-off is asked for.
  bus.write32(base + sim::pps::kControl, cycle | sim::pps::kControlPowerOn);
  clock.advance(onUnits * sim::pps::kDelayUnitUs + 1000);
  bus.read32(base + sim::pps::kStatus);
  // Clearing the power-on bit starts the way down, while the cycle field is written again to keep
  // its value. The advance below spans the power-off delay and the power-cycle delay that follows
  // it.
  bus.write32(base + sim::pps::kControl, cycle);
  clock.advance(offUnits * sim::pps::kDelayUnitUs + (cycleField - 1) * sim::pps::kCycleUnitUs + 1000);
  bus.read32(base + sim::pps::kStatus);

  struct Expected {
    const char* cause;
    uint64_t duration;
  };
  for (const Expected& e : {Expected{"panel 1 power-on delay", onUnits * sim::pps::kDelayUnitUs},
                            Expected{"panel 1 power-off delay", offUnits * sim::pps::kDelayUnitUs},
                            Expected{"panel 1 power-cycle delay", (cycleField - 1) * sim::pps::kCycleUnitUs}}) {
    size_t found = 0;
    for (const sim::TimelineSpan& s : clock.timeline().spans()) {
      if (s.cause != e.cause) continue;
      ++found;
      EXPECT_EQ(s.endUs - s.startUs, e.duration) << e.cause;
      EXPECT_EQ(s.lane, "panel power 1");
    }
    // Exactly one span per phase: none means that it was not recorded, two that it was recorded
    // again, for instance on a status read.
    EXPECT_EQ(found, 1u) << e.cause;
  }
}

}  // namespace
