// Timer events on the virtual clock, TPL masking and dispatch order.
#include <string>

#include "firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// Drives the timer, event and TPL calls of boot services on a virtual clock and compares exact
// microsecond times. Record is the notification function: it finds its Recorder through the
// event's context pointer and appends the clock and the TPL it sees, so a Recorder has to outlive
// the notifications of its event. A test creates an event, arms it with SetTimer, moves time with
// fw.advance, Stall or WaitForEvent, and then reads the Recorder. SetTimer counts in 100 ns units
// and the clock in microseconds, so a trigger of 10000 is due after 1000 us.
struct Recorder {
  sim::Firmware* fw = nullptr;
  std::string name;
  std::vector<uint64_t> times;  // virtual time of each notification
  std::vector<EFI_TPL> tpls;    // TPL each notification ran at
  std::vector<std::string>* order = nullptr;
  uint64_t stallUs = 0;  // the notification stalls this long
  int depth = 0;
  int maxDepth = 0;
};

VOID EFIAPI Record(EFI_EVENT, VOID* context) {
  auto* r = static_cast<Recorder*>(context);
  // Entry is counted before the stall below, because the stall moves the clock and could dispatch
  // this event again. The count drops only after the stall, so a nested run would leave maxDepth
  // at 2.
  r->maxDepth = std::max(r->maxDepth, ++r->depth);
  // Taken before any stall, so times holds the start of each run and not its end.
  r->times.push_back(r->fw->clock().now());
  r->tpls.push_back(r->fw->currentTpl());
  if (r->order) r->order->push_back(r->name);
  if (r->stallUs) r->fw->bootServices()->Stall(r->stallUs);
  --r->depth;
}

class Timers : public FirmwareTest {
 protected:
  // Creates the event unarmed; the test still has to call SetTimer. r.fw is set here because
  // Record dereferences it. A failed creation is recorded with EXPECT, since the fatal ASSERT
  // macros cannot be used in a function that returns a value.
  EFI_EVENT timer(Recorder& r, EFI_TPL tpl = TPL_CALLBACK) {
    r.fw = &fw;
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, tpl, Record, &r, &e), EFI_SUCCESS);
    return e;
  }
};

struct TimerCase {
  const char* name;
  EFI_TIMER_DELAY type;
  // Ten units make a microsecond: 25000 is due at 2500 us. A value of 15 is 1.5 us and is expected
  // at 2, so a timer does not fire before its time.
  uint64_t trigger100ns;
  // Stopping at 9999 with a due time of 10000 tests the last microsecond before expiry. With a
  // period of 10000, advancing 35000 gives three runs, as the fourth would be due at 40000.
  uint64_t advanceUs;
  std::vector<uint64_t> expected;  // notification times in microseconds
};

// Default tick: 1000 us (a TriggerTime of 0 means one tick).
const TimerCase kTimerCases[] = {
    {"PeriodicTenMilliseconds", TimerPeriodic, 100000, 35000, {10000, 20000, 30000}},
    {"PeriodicZeroEveryTick", TimerPeriodic, 0, 3500, {1000, 2000, 3000}},
    {"RelativeOnce", TimerRelative, 25000, 10000, {2500}},
    {"RelativeZeroNextTick", TimerRelative, 0, 5000, {1000}},
    {"SubMicrosecondRoundsUp", TimerRelative, 15, 10, {2}},
    {"RelativeNotYetDue", TimerRelative, 100000, 9999, {}},
};

class TimerTimes : public Timers, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTimes, FireAtTheirVirtualTimes) {
  const TimerCase& c = GetParam();
  Recorder r;
  EFI_EVENT e = timer(r);
  ASSERT_EQ(bs->SetTimer(e, c.type, c.trigger100ns), EFI_SUCCESS);
  fw.advance(c.advanceUs);
  EXPECT_EQ(r.times, c.expected);
  // The clock starts at 0 for each row and Record takes no virtual time without a stall, so it
  // must end exactly at the advance.
  EXPECT_EQ(clock.now(), c.advanceUs);
  for (EFI_TPL t : r.tpls) EXPECT_EQ(t, TPL_CALLBACK);
  // Dispatch raises the TPL for the notification and has to put it back before advance returns.
  EXPECT_EQ(fw.currentTpl(), TPL_APPLICATION);
  EXPECT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Table, TimerTimes, ::testing::ValuesIn(kTimerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Timers, StallThroughBootServicesFiresTimers) {
  Recorder r;
  EFI_EVENT e = timer(r);
  ASSERT_EQ(bs->SetTimer(e, TimerPeriodic, 10000), EFI_SUCCESS);  // 1 ms
  // The stall covers 0 to 2500 us, so the expiries at 1000 and 2000 run inside it and the one at
  // 3000 does not.
  EXPECT_EQ(bs->Stall(2500), EFI_SUCCESS);
  EXPECT_EQ(r.times, (std::vector<uint64_t>{1000, 2000}));
}

TEST_F(Timers, MaskedWhileTplRaisedAndDeliveredOnRestore) {
  Recorder callback, notify;
  EFI_EVENT slow = timer(callback, TPL_CALLBACK);
  EFI_EVENT fast = timer(notify, TPL_NOTIFY);
  ASSERT_EQ(bs->SetTimer(slow, TimerRelative, 10000), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(fast, TimerRelative, 10000), EFI_SUCCESS);

  // RaiseTPL returns the level it replaced, which must be handed back to RestoreTPL to undo the
  // raise.
  const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(old, TPL_APPLICATION);
  // Both timers expire at 1000. A notification runs only if its TPL is strictly above the current
  // one, so TPL_CALLBACK stays pending at its own level while TPL_NOTIFY gets through.
  fw.advance(5000);
  EXPECT_TRUE(callback.times.empty());
  EXPECT_EQ(notify.times, std::vector<uint64_t>{1000});  // above the raised level: not masked

  bs->RestoreTPL(old);
  EXPECT_EQ(callback.times, std::vector<uint64_t>{5000});  // delivered at the restore, not at expiry
  EXPECT_EQ(callback.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(fw.currentTpl(), TPL_APPLICATION);
}

// A call that raises to TPL_CALLBACK and stalls holds the tick off through
// nested raises and restores that stay at that level; the tick runs in the
// RestoreTPL that lowers the TPL below it, once.
TEST_F(Timers, NestedRaiseDefersTheTickToTheOutermostRestore) {
  Recorder tick;
  EFI_EVENT e = timer(tick, TPL_CALLBACK);
  ASSERT_EQ(bs->SetTimer(e, TimerPeriodic, 10000), EFI_SUCCESS);  // every 1 ms
  const EFI_TPL outer = bs->RaiseTPL(TPL_CALLBACK);
  // The expiry at 1000 falls in this stall and stays pending.
  bs->Stall(1500);
  // The level is already TPL_CALLBACK, so that is what inner holds; restoring to it lowers nothing
  // and must dispatch nothing.
  const EFI_TPL inner = bs->RaiseTPL(TPL_CALLBACK);
  // The clock reaches 2500, past a second expiry at 2000. The event is already pending, so both
  // expiries end in one notification.
  bs->Stall(1000);
  bs->RestoreTPL(inner);
  EXPECT_TRUE(tick.times.empty());
  bs->RestoreTPL(outer);
  EXPECT_EQ(tick.times, std::vector<uint64_t>{2500});
}

TEST_F(Timers, RestoreDispatchesHighestTplFirst) {
  std::vector<std::string> order;
  Recorder low, high;
  low.name = "callback";
  high.name = "notify";
  low.order = high.order = &order;
  // These events are created without timer(), so the firmware pointer Record needs is set by hand.
  low.fw = high.fw = &fw;
  EFI_EVENT a = nullptr, b = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &low, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &high, &b), EFI_SUCCESS);
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The lower-priority event is created and signalled first, so the expected order can come from
  // neither creation nor signalling, only from the TPL.
  ASSERT_EQ(bs->SignalEvent(a), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(b), EFI_SUCCESS);
  EXPECT_TRUE(order.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ(order, (std::vector<std::string>{"notify", "callback"}));
  EXPECT_EQ(high.tpls, std::vector<EFI_TPL>{TPL_NOTIFY});
}

TEST_F(Timers, CancelAndCloseStopNotifications) {
  Recorder cancelled, closed;
  EFI_EVENT a = timer(cancelled);
  EFI_EVENT b = timer(closed);
  ASSERT_EQ(bs->SetTimer(a, TimerPeriodic, 10000), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(b, TimerPeriodic, 10000), EFI_SUCCESS);
  // Each timer fires once at 1000; the next expiry at 2000 is still ahead when they are stopped.
  fw.advance(1500);
  ASSERT_EQ(bs->SetTimer(a, TimerCancel, 0), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(b), EFI_SUCCESS);
  fw.advance(5000);
  EXPECT_EQ(cancelled.times, std::vector<uint64_t>{1000});
  EXPECT_EQ(closed.times, std::vector<uint64_t>{1000});
  // b still holds the old handle value, which must now be refused instead of being used.
  EXPECT_EQ(bs->SetTimer(b, TimerPeriodic, 10000), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(b), EFI_INVALID_PARAMETER);
  // Cancelling only disarms the timer, so event a still exists; only b is gone.
  EXPECT_EQ(fw.liveEvents(), 1u);
}

TEST_F(Timers, NotificationThatStallsDoesNotReenterItself) {
  Recorder r;
  r.stallUs = 2500;  // longer than the period
  EFI_EVENT e = timer(r);
  ASSERT_EQ(bs->SetTimer(e, TimerPeriodic, 10000), EFI_SUCCESS);
  // The stalls in the notification move the same clock, so the advance may end past 10000. The
  // first run starts at 1000 and stalls until 3500, which is the earliest start for the second.
  fw.advance(10000);
  EXPECT_EQ(r.maxDepth, 1);
  ASSERT_FALSE(r.times.empty());
  EXPECT_EQ(r.times[0], 1000u);
  // Each run starts after the previous one (and its stall) ended.
  for (size_t i = 1; i < r.times.size(); ++i) EXPECT_GE(r.times[i], r.times[i - 1] + r.stallUs);
  EXPECT_GE(clock.now(), 10000u);
}

TEST_F(Timers, PlainTimerEventIsCheckedNotNotified) {
  EFI_EVENT e = nullptr;
  // Without a notify flag there is no function to call, so an expiry shows only as the signalled
  // state that CheckEvent reads.
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(e, TimerRelative, 20000), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);
  fw.advance(2000);
  EXPECT_EQ(bs->CheckEvent(e), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);  // checking clears the signal

  // A relative time counts from now: 2000 us on the clock plus 3000 us gives the 5000 expected
  // below.
  ASSERT_EQ(bs->SetTimer(e, TimerRelative, 30000), EFI_SUCCESS);
  // 99 is no index in a list of one, so reading 0 afterwards proves the call wrote it.
  UINTN index = 99;
  // The wait itself moves the clock to the expiry; no advance is needed.
  EXPECT_EQ(bs->WaitForEvent(1, &e, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(clock.now(), 5000u);
  // Nothing can signal it any more: refused rather than waiting forever.
  EXPECT_EQ(bs->WaitForEvent(1, &e, &index), EFI_NOT_READY);
}

struct CreateCase {
  const char* name;
  uint32_t type;
  EFI_TPL tpl;
  bool withNotify;
  EFI_STATUS expected;
};

const CreateCase kCreateCases[] = {
    {"TimerNotifyCallback", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
    {"NotifyWaitNotify", EVT_NOTIFY_WAIT, TPL_NOTIFY, true, EFI_SUCCESS},
    {"NotifyAtApplicationLevel", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
    {"NotifyAtHighLevel", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
    {"NotifyWithoutFunction", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
    {"SignalAndWaitTogether", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
    {"ExitBootServicesEvent", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, EFI_UNSUPPORTED},
};

class CreateEventRules : public Timers, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateEventRules, ValidateTypeAndNotifyTpl) {
  const CreateCase& c = GetParam();
  Recorder r;
  r.fw = &fw;
  EFI_EVENT e = nullptr;
  EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.withNotify ? Record : nullptr, &r, &e), c.expected);
  // A refused creation must leave no event behind, not just return an error.
  EXPECT_EQ(fw.liveEvents(), c.expected == EFI_SUCCESS ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CreateEventRules, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Timers, TplMisuseIsRefusedAndRecorded) {
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lowering through RaiseTPL
  EXPECT_EQ(fw.currentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(TPL_HIGH_LEVEL);  // raising through RestoreTPL
  EXPECT_EQ(fw.currentTpl(), TPL_NOTIFY);
  // One entry for each refused call; the valid raise at the start adds none.
  EXPECT_EQ(fw.diagnostics().size(), 2u);
  // A valid restore still works after the refusals and drops straight to application level.
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(fw.currentTpl(), TPL_APPLICATION);
}

}  // namespace
}  // namespace fwtest
