// The firmware mailbox transaction and the power level handshake built on it,
// against the simulated firmware.
#include <gtest/gtest.h>

#include "bringup/core_machine.h"
#include "core/mailbox.h"
#include "core/power_level.h"

namespace {

using coretest::CoreMachine;
using nlohmann::json;

struct TransactionCase {
  const char* name;
  json firmware;      // "display_firmware" section
  uint32_t timeoutUs;
  bool relaxed;
  bool completes;
  bool commandWritten;
  uint64_t elapsedUs;       // virtual time the transaction takes
  uint32_t remainingUs;     // timeout left afterwards
};

class MailboxTransactionTest : public testing::TestWithParam<TransactionCase> {};

TEST_P(MailboxTransactionTest, EndsAsTheMailboxBehaves) {
  const TransactionCase& c = GetParam();
  CoreMachine m(2, json{{"display_firmware", c.firmware}}, c.relaxed);
  uint32_t data0 = 0, data1 = 0x55;
  uint32_t timeout = c.timeoutUs;
  uint32_t used = 0;
  const bool done = MailboxTransaction(&data0, &data1, kMailboxCommandMemoryLatency, &timeout, &used);
  EXPECT_EQ(done, c.completes);
  EXPECT_EQ(m.now(), c.elapsedUs);
  EXPECT_EQ(used, c.elapsedUs);
  EXPECT_EQ(timeout, c.remainingUs);
  EXPECT_EQ(!m.writesTo(kMailboxCommand).empty(), c.commandWritten);
  if (c.completes) {
    EXPECT_EQ(data0, 0x1234u) << "reply data 0 is the firmware's answer";
    EXPECT_EQ(data1, 0u);
  } else {
    EXPECT_EQ(data0, 0u) << "data words stay as sent";
    EXPECT_EQ(data1, 0x55u);
  }
}

// The firmware answers 20 µs after the command; every step is a 10 µs pause
// followed by a read, so a reply takes the idle pause plus two steps.
INSTANTIATE_TEST_SUITE_P(
    Mailbox, MailboxTransactionTest,
    testing::Values(
        TransactionCase{"Answered", {{"memory_latency_words", {"0x1234"}}}, 100, false, true, true, 30, 70},
        TransactionCase{"TimeoutRoundedUpToTenMicroseconds", {{"memory_latency_words", {"0x1234"}}}, 21, false,
                        true, true, 30, 0},
        TransactionCase{"ReplySlowerThanTimeout",
                        {{"memory_latency_words", {"0x1234"}}, {"reply_delay_us", 100u}}, 50, false, false, true, 50, 0},
        TransactionCase{"TimeoutSpentInIdleWaitFailsAtOnce", {{"memory_latency_words", {"0x1234"}}}, 10, false, false,
                        true, 10, 0},
        TransactionCase{"StaysBusyFailsAfterTenIdleReads", {{"stuck_busy", true}}, 5000, false, false, false, 100,
                        4900},
        TransactionCase{"RelaxedWaitsFarBeyondTheTimeout",
                        {{"memory_latency_words", {"0x1234"}}, {"reply_delay_us", 1000000u}}, 50, true, true, true,
                        1000010, 60000000 - 1000010}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mailbox, DataWordsPrecedeTheCommandAndAreReadAfterBusyClears) {
  CoreMachine m(2, json{{"display_firmware", {{"memory_latency_words", {"0x1234", "0x5678"}}}}});
  uint32_t data0 = 1, data1 = 7;
  uint32_t timeout = 200;
  ASSERT_TRUE(MailboxTransaction(&data0, &data1, kMailboxCommandMemoryLatency, &timeout));
  EXPECT_EQ(data0, 0x5678u);

  const auto& log = m.bus().log();
  std::vector<uint32_t> writes;
  size_t commandWrite = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind != sim::RegisterAccess::Write) continue;
    writes.push_back(log[i].offset);
    if (log[i].offset == kMailboxCommand) commandWrite = i;
  }
  EXPECT_EQ(writes, (std::vector<uint32_t>{kMailboxData0, kMailboxData1, kMailboxCommand}));
  EXPECT_EQ(m.writesTo(kMailboxCommand)[0].value, kMailboxCommandMemoryLatency | kMailboxBusy);
  // The data registers are read only after a read of the command register
  // showed busy clear.
  size_t lastBusyRead = 0;
  for (size_t i = commandWrite; i < log.size(); ++i) {
    if (log[i].offset == kMailboxCommand && log[i].kind == sim::RegisterAccess::Read) {
      lastBusyRead = i;
      if ((log[i].value & kMailboxBusy) == 0) break;
    }
  }
  size_t dataReads = 0;
  for (size_t i = commandWrite; i < log.size(); ++i) {
    if (log[i].offset == kMailboxData0 && log[i].kind == sim::RegisterAccess::Read) {
      EXPECT_GT(i, lastBusyRead);
      ++dataReads;
    }
  }
  EXPECT_EQ(dataReads, 1u);
  EXPECT_EQ(m.firmware().messages().at(0).data0, 1u);
  EXPECT_EQ(m.firmware().messages().at(0).data1, 7u);
}

constexpr size_t kMany = SIZE_MAX;

struct RequestCase {
  const char* name;
  json firmware;
  EFI_STATUS status;
  size_t messages;      // power level messages the firmware saw; kMany: more than ten

  uint64_t maxElapsedUs;
};

class PowerLevelRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(PowerLevelRequestTest, RetriesWithinTheBudget) {
  const RequestCase& c = GetParam();
  CoreMachine m(2, json{{"display_firmware", c.firmware}});
  EXPECT_EQ(PowerLevelRequest(0x3), c.status);
  EXPECT_LE(m.now(), c.maxElapsedUs);
  const auto words = m.firmware().powerLevelWords();
  if (c.messages != kMany) {
    EXPECT_EQ(words.size(), c.messages);
  } else {
    EXPECT_GT(words.size(), 10u) << "keeps asking while the budget lasts";
  }
  for (uint32_t w : words) EXPECT_EQ(w, 0x3u);
}

// A refused attempt costs the idle pause, the 20 µs reply and a 10 µs retry
// pause: 40 µs of the 3,000 µs budget. The budget is checked after each
// pause, so the last attempt may overrun it by at most that pause.
INSTANTIATE_TEST_SUITE_P(
    PowerLevel, PowerLevelRequestTest,
    testing::Values(RequestCase{"GrantedAtOnce", json::object(), EFI_SUCCESS, 1, 30},
                    RequestCase{"GrantedOnTheFourthAttempt", {{"refuse_power_levels", 3u}}, EFI_SUCCESS, 4, 4 * 40},
                    RequestCase{"RefusedUntilTheBudgetIsSpent", {{"refuse_power_levels", true}}, EFI_DEVICE_ERROR,
                                kMany, kPowerLevelRequestBudgetUs + kPowerLevelRetryPauseUs},
                    RequestCase{"UnansweredFailsAtTheFirstTimeout", {{"hang_on_commands", {7u}}}, EFI_DEVICE_ERROR, 1,
                                kPowerLevelAttemptTimeoutUs},
                    RequestCase{"StuckBusyFailsWithoutAMessage", {{"stuck_busy", true}}, EFI_DEVICE_ERROR, 0, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PowerLevel, RefusedRequestsStopAtTheBudget) {
  CoreMachine m(2, json{{"display_firmware", {{"refuse_power_levels", true}}}});
  EXPECT_EQ(PowerLevelRequest(0x3), EFI_DEVICE_ERROR);
  EXPECT_GE(m.now(), kPowerLevelRequestBudgetUs - 40) << "the whole budget is used before giving up";
  EXPECT_EQ(m.firmware().powerLevelWords().size(), kPowerLevelRequestBudgetUs / 40);
}

TEST(PowerLevel, NotificationReportsButDoesNotRetry) {
  {  // one machine (and its firmware) at a time
    CoreMachine m(2, json{{"display_firmware", {{"refuse_power_levels", true}}}});
    EXPECT_EQ(PowerLevelNotification(0x2), EFI_SUCCESS) << "a completed notification succeeds whatever it says";
    EXPECT_EQ(m.firmware().powerLevelWords(), std::vector<uint32_t>{0x2});
  }
  CoreMachine hung(2, json{{"display_firmware", {{"hang_on_commands", {7u}}}}});
  EXPECT_EQ(PowerLevelNotification(0x2), EFI_DEVICE_ERROR);
  EXPECT_LE(hung.now(), kPowerLevelNotifyTimeoutUs);
}

}  // namespace
