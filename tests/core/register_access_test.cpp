// Register operations reach the bus exactly as the hardware needs them (one
// read and one write per read-modify-write), polls read before they pause and
// keep to their budget, and PCI configuration accesses leave 0xCF8 and the
// interrupt flag as they found them.
#include <gtest/gtest.h>

#include "core/register_access.h"
#include "core/pci_config_regs.h"
#include "platform/platform.h"
#include "tests/core/core_fixture.h"

namespace coretest {
namespace {

constexpr uint32_t kScratch = 0x4F100;  // plain storage on the bus

using RegisterAccessTest = CoreFixture;

// The operation is a plain function pointer, so the lambdas in the table cannot capture anything
// and must name the register through a constant.
struct RmwCase {
  const char* name;
  void (*op)();
  uint32_t before;
  uint32_t after;
};

// A second read could trigger side effects twice, and a second write would expose a half-updated
// value. In the last row 0xA005 loses its top digit to the mask, becoming 0x0005, and then gains
// 0x1000, which gives 0x1005 in a single write.
TEST_F(RegisterAccessTest, ReadModifyWriteIsOneReadThenOneWrite) {
  const RmwCase cases[] = {
      {"set bits", [] { RegSetBits32(kScratch, 0x00F0); }, 0xA005, 0xA0F5},
      {"clear bits", [] { RegClearBits32(kScratch, 0xA000); }, 0xA005, 0x0005},
      {"update field", [] { RegUpdate32(kScratch, 0x00FF, 0x0042); }, 0xA0F5, 0xA042},
      {"update sets what it clears", [] { RegUpdate32(kScratch, 0xF000, 0x1000); }, 0xA005, 0x1005},
  };
  for (const RmwCase& c : cases) {
    SCOPED_TRACE(c.name);
    bus().poke(kScratch, c.before);
    // The log is emptied after the register is preset, so it holds nothing but the accesses of the
    // operation itself.
    bus().clearLog();
    c.op();
    auto log = bus().accessesTo(kScratch);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, sim::RegisterAccess::Read);
    EXPECT_EQ(log[1].kind, sim::RegisterAccess::Write);
    EXPECT_EQ(log[1].width, 4);
    EXPECT_EQ(log[1].value, c.after);
  }
}

// Two 4-byte writes would store the same value but let the hardware see half of it for a moment.
// Page-table entries are written at this width.
TEST_F(RegisterAccessTest, Write64IsOneEightByteWrite) {
  RegWrite64(0x4F200, 0x0123456789ABCDEFull);
  ASSERT_EQ(bus().log().size(), 1u);
  EXPECT_EQ(bus().log()[0].width, 8);
  EXPECT_EQ(bus().log()[0].value, 0x0123456789ABCDEFull);
}

// A status bit the hardware raises at a given virtual time.
class RaisedAt : public sim::RegisterModel {
 public:
  // The time is absolute on the virtual clock. The clock is held by reference and must outlive the
  // model.
  RaisedAt(sim::VirtualClock& clock, uint64_t at) : clock_(clock), at_(at) {}
  uint32_t read32(uint32_t) override { return clock_.now() >= at_ ? 0x4 : 0; }
  void write32(uint32_t, uint32_t) override {}

 private:
  sim::VirtualClock& clock_;
  uint64_t at_;
};

constexpr uint32_t kStatus = 0x4F300;
// The largest possible time, used for a bit that stays clear throughout the poll.
constexpr uint64_t kNever = ~0ull;

struct PollCase {
  const char* name;
  uint64_t raisedAt;
  PollWant want;
  uint32_t budget, step;
  EFI_STATUS expected;
  size_t reads;
  uint64_t elapsedUs;
};

// The table shows budget / step pauses, rounded down, with a read before each pause. A budget of
// 25 with step 10 reads at 0, 10 and 20 µs and pauses twice. With 100 and 10 the reads fall at 0
// to 90 µs and the tenth pause ends unread, so a bit raised at 100 is missed.
TEST_F(RegisterAccessTest, PollReadsFirstAndPausesAtMostBudgetOverStep) {
  const PollCase cases[] = {
      {"already set: no pause", 0, PollWant::Set, 100, 10, EFI_SUCCESS, 1, 0},
      {"already clear: no pause", kNever, PollWant::Clear, 100, 10, EFI_SUCCESS, 1, 0},
      {"set after two pauses", 20, PollWant::Set, 100, 10, EFI_SUCCESS, 3, 20},
      {"counting loop of 20 tries", kNever, PollWant::Set, 20, 1, EFI_TIMEOUT, 20, 20},
      {"budget not a multiple of the step", kNever, PollWant::Set, 25, 10, EFI_TIMEOUT, 3, 20},
      {"zero budget reads once", kNever, PollWant::Set, 0, 10, EFI_TIMEOUT, 1, 0},
      {"set exactly as the budget ends is missed", 100, PollWant::Set, 100, 10, EFI_TIMEOUT, 10, 100},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case keeps the previous status model and access log out of the
    // counts.
    build(nlohmann::json::object());
    uint64_t start = clock().now();
    machine().addModel("status", std::make_unique<RaisedAt>(clock(), start + c.raisedAt), kStatus, kStatus + 4);
    EXPECT_EQ(PollRegister(kStatus, 0x4, c.want, c.budget, c.step), c.expected);
    EXPECT_EQ(bus().accessesTo(kStatus).size(), c.reads);
    EXPECT_EQ(clock().now() - start, c.elapsedUs);
  }
}

// The bit rises only after 30 virtual seconds. The same call with a 1000 µs budget must give up at
// first, then outlast those seconds once the flag is set.
TEST_F(RegisterAccessTest, RelaxedHardwareModeStretchesTheBudget) {
  machine().addModel("status", std::make_unique<RaisedAt>(clock(), 30000000), kStatus, kStatus + 4);
  EXPECT_EQ(PollRegisterRelaxable(kStatus, 0x4, PollWant::Set, 1000, 100), EFI_TIMEOUT);
  gDriver.lifecycle.RelaxedHardwareMode = TRUE;
  EXPECT_EQ(PollRegisterRelaxable(kStatus, 0x4, PollWant::Set, 1000, 100), EFI_SUCCESS);
  EXPECT_GE(clock().now(), 30000000u);
}

TEST_F(RegisterAccessTest, StallAdvancesVirtualTime) {
  Stall(1234);
  EXPECT_EQ(clock().now(), 1234u);
}

// The address port is shared by everyone who uses configuration space, so an access has to put
// back the address it found. It must also restore the interrupt state instead of simply enabling
// interrupts, which is why both starting states are run.
TEST_F(RegisterAccessTest, ConfigAccessReachesOwnFunctionAndRestoresAddressAndInterrupts) {
  build({{"pci", {{"bus", 3u}, {"device", 5u}, {"function", 1u}, {"device_id", "0x7E11"}}}});
  const uint32_t kForeignAddress = 0x80001234u;  // some other user's address
  for (bool interruptsBefore : {true, false}) {
    SCOPED_TRACE(interruptsBefore ? "interrupts enabled" : "interrupts disabled");
    PlatformIoWrite32(0xCF8, kForeignAddress);
    if (!interruptsBefore) PlatformDisableInterrupts();
    // The foreign address is written before the log is cleared, so only the driver's own port
    // accesses are examined.
    ports().clear();

    EXPECT_EQ(PciCfgRead16(kPciCfgDeviceId), 0x7E11);
    PciCfgWrite16(kPciCfgCommand, 0x0007);
    EXPECT_EQ(PciCfgRead32(kPciCfgCommand) & 0xFFFF, 0x0007u);

    EXPECT_EQ(machine().bridge().interruptsEnabled(), interruptsBefore);
    EXPECT_EQ(machine().configMechanism().address(), kForeignAddress);
    for (const auto& a : ports().accesses()) {
      // An interrupt handler running between the address write and the data access could change
      // 0xCF8 and redirect the access to another register.
      if (a.port >= 0xCFC) {
        EXPECT_FALSE(a.interruptsEnabled) << "data port access with interrupts on";
      }
    }
    // Bus 3, device 5, function 1, register 0x04.
    bool addressed = false;
    // The enable bit 0x80000000, bus 3 << 16, device 5 << 11, function 1 << 8 and register 4 add
    // up to 0x80032904.
    for (const auto& a : ports().accesses()) addressed |= a.write && a.port == 0xCF8 && a.value == 0x80032904u;
    EXPECT_TRUE(addressed);
    // The next pass and later tests start with interrupts enabled again.
    PlatformRestoreInterrupts(true);
  }
}

}  // namespace
}  // namespace coretest
