// The hot-plug poll's timer and tick against the simulated firmware alone:
// what StartHotPlugPoll leaves behind on success and failure, the busy guard,
// the TPL a tick restores, and the stop that closes the timer. What a tick
// does to children and GOPs is judged end to end by the hotplug_* scenarios.
#include <gtest/gtest.h>

#include "driver/hotplug_poll.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace {

class HotPlugPollTest : public support::RigTest {
 protected:
  HotPlugPollTest() { build({support::Hardware::kNone}); }
};

TEST_F(HotPlugPollTest, ArmsAOneSecondTimerThatTicksAtCallbackAndStopClosesIt) {
  const size_t eventsBefore = firmware().liveEvents();
  ASSERT_EQ(StartHotPlugPoll(reinterpret_cast<EFI_HANDLE>(0x1)), EFI_SUCCESS);
  LifecycleState& life = gDriver.lifecycle;
  ASSERT_NE(life.HotPlugContext, nullptr);
  EXPECT_TRUE(life.HotPlugEventCreated);
  EXPECT_TRUE(life.HotPlugTimerArmed);
  EXPECT_EQ(firmware().liveEvents(), eventsBefore + 1);

  firmware().advance(999999);
  EXPECT_EQ(firmware().notifyCount(life.HotPlugEvent), 0u);
  firmware().advance(1);
  EXPECT_EQ(firmware().notifyCount(life.HotPlugEvent), 1u);
  firmware().advance(3000000);
  EXPECT_EQ(firmware().notifyCount(life.HotPlugEvent), 4u);
  // Without a table a tick ends at once, idle again at the TPL it found.
  EXPECT_EQ(life.HotPlugContext->State, kHotPlugIdle);
  EXPECT_EQ(life.HotPlugContext->SavedTpl, TPL_CALLBACK);
  EXPECT_EQ(firmware().currentTpl(), TPL_APPLICATION);

  const EFI_EVENT event = life.HotPlugEvent;
  StopHotPlugPoll();
  EXPECT_EQ(firmware().liveEvents(), eventsBefore);
  EXPECT_FALSE(firmware().isEvent(event));
  EXPECT_EQ(life.HotPlugContext, nullptr);
  EXPECT_FALSE(life.HotPlugTimerArmed);
  EXPECT_FALSE(life.HotPlugEventCreated);
  firmware().advance(2000000);
  EXPECT_TRUE(firmware().diagnostics().empty());
}

TEST_F(HotPlugPollTest, NoContextMemoryLeavesNoEventAndNothingArmed) {
  const size_t eventsBefore = firmware().liveEvents();
  failAllocation(1);
  EXPECT_EQ(StartHotPlugPoll(reinterpret_cast<EFI_HANDLE>(0x1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware().liveEvents(), eventsBefore);
  EXPECT_EQ(gDriver.lifecycle.HotPlugContext, nullptr);
  EXPECT_FALSE(gDriver.lifecycle.HotPlugEventCreated);
  EXPECT_FALSE(gDriver.lifecycle.HotPlugTimerArmed);
  StopHotPlugPoll();  // nothing armed: nothing to close
  EXPECT_TRUE(firmware().diagnostics().empty());
}

TEST_F(HotPlugPollTest, BusyTickDoesNothingAndIdleTickRestoresTheTpl) {
  struct Case {
    const char* name;
    UINT32 state;
    EFI_TPL savedAfter;  // what the context holds after the tick
    UINT32 stateAfter;
  };
  const Case cases[] = {
      {"busy: skipped, nothing raised or restored", kHotPlugBusy, TPL_HIGH_LEVEL, kHotPlugBusy},
      {"idle: raises, records the TPL it found, ends idle", kHotPlugIdle, TPL_APPLICATION, kHotPlugIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HotPlugContext context{kHotPlugContextSignature, nullptr, TPL_CALLBACK, TPL_HIGH_LEVEL, c.state};
    HotPlugTick(nullptr, &context);
    EXPECT_EQ(context.State, c.stateAfter);
    EXPECT_EQ(context.SavedTpl, c.savedAfter);
    EXPECT_EQ(firmware().currentTpl(), TPL_APPLICATION);
    EXPECT_FALSE(gDriver.lifecycle.ReenumerationInProgress);
  }
  EXPECT_TRUE(firmware().diagnostics().empty());
}

}  // namespace
