// The "events" section: what gopsim refuses to read, and pool refusals
// attributed to the event during which the firmware refused them.
#include <gtest/gtest.h>

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/scenario_events.h"

namespace {

struct TimerContext {
  sim::Firmware* firmware;
  EFI_STATUS status = EFI_SUCCESS;
};

// A timer's work that needs pool memory.
VOID EFIAPI AllocatingNotify(EFI_EVENT, VOID* c) {
  auto& context = *static_cast<TimerContext*>(c);
  void* block = nullptr;
  context.status = context.firmware->allocatePool(EfiBootServicesData, 8, &block);
  if (block != nullptr) context.firmware->freePool(block);
}

TEST(ScriptedEvents, MalformedEventsAreRefusedWithTheirIndex) {
  const struct {
    const char* name;
    const char* events;
    const char* message;
  } cases[] = {
      {"no action", R"([{}])", "event 0: no action"},
      {"two actions", R"([{"advance_us": 1, "fail_allocation": 1}])", "event 0: one action per event"},
      {"allocation 0", R"([{"advance_us": 1}, {"fail_allocation": 0}])", "event 1.fail_allocation: 1 or more"},
      {"allocation not a number", R"([{"fail_allocation": "next"}])", "event 0.fail_allocation"},
      {"unknown action", R"([{"unplug": 2}])", "event 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      gopsim::parseEvents(nlohmann::json::parse(c.events));
      ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  const auto parsed = gopsim::parseEvents(nlohmann::json::parse(R"([{"fail_allocation": 3}])"));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].kind, gopsim::ScriptedEvent::Kind::FailAllocation);
  EXPECT_EQ(parsed[0].nth, 3u);
}

// Each event's record carries exactly the refusals made while it ran: the
// armed refusal lands on the allocation it names, not before.
TEST(ScriptedEvents, RefusedAllocationsAreReportedWithTheEventThatHitThem) {
  sim::VirtualClock clock;
  sim::Firmware firmware(clock);
  std::vector<gopsim::EventRecord> log;
  const auto events = gopsim::parseEvents(nlohmann::json::parse(R"([{"fail_allocation": 2}, {"advance_us": 10}])"));
  gopsim::runEvents(events, firmware, log);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].allocationsRefused, 0u);
  EXPECT_EQ(log[1].allocationsRefused, 0u);  // nothing allocated while time passed

  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(firmware.allocatePool(EfiBootServicesData, 16, &first), EFI_SUCCESS);
  EXPECT_EQ(firmware.allocatePool(EfiBootServicesData, 16, &second), EFI_OUT_OF_RESOURCES);
  firmware.freePool(first);

  // A timer that allocates while an "advance" runs: its refusal is that event's.
  log.clear();
  EFI_EVENT timer = nullptr;
  TimerContext context{&firmware};
  ASSERT_EQ(firmware.createEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AllocatingNotify, &context, &timer),
            EFI_SUCCESS);
  ASSERT_EQ(firmware.setTimer(timer, TimerRelative, 50 * 10), EFI_SUCCESS);  // 50 us in 100 ns units
  gopsim::runEvents(gopsim::parseEvents(nlohmann::json::parse(
                        R"([{"fail_allocation": 1}, {"advance_us": 20}, {"advance_us": 2000}])")),
                    firmware, log);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].allocationsRefused, 0u);
  EXPECT_EQ(log[1].allocationsRefused, 0u);
  EXPECT_EQ(log[2].allocationsRefused, 1u);
  EXPECT_EQ(context.status, EFI_OUT_OF_RESOURCES);
  EXPECT_NE(log[2].description.find("1 pool allocation refused"), std::string::npos) << log[2].description;
  firmware.closeEvent(timer);
}

}  // namespace
