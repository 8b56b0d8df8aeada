// Routing of the driver's platform primitives: MMIO inside the register
// window reaches the bus, anything else is a stray; ports go to their
// handlers; the interrupt flag is tracked.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"
#include "sim/machine/host_bridge.h"

namespace sim {
namespace {

// The window lies above 4 GiB, so an address cut to 32 bits would miss it and count as a stray.
constexpr uint64_t kBase = 0x0000004000000000ULL;
constexpr uint64_t kSize = 16ULL << 20;

// Once install() has run, the free Platform functions act on bridge_. Members are destroyed in
// reverse order, so the bridge goes before the bus it points to, and the bus before its clock.
class HostBridgeTest : public testing::Test {
 protected:
  HostBridgeTest() {
    bridge_.setRegisterWindow(kBase, kSize, &bus_);
    bridge_.install();
  }
  VirtualClock clock_;
  RegisterBus bus_{clock_};
  HostBridge bridge_;
};

// The bus sees offsets from the window's base, not full addresses. kSize - 8 is the last place
// where a 64-bit access fits. The four platform calls count as four accesses: a 64-bit one counts
// once, and peek is not counted.
TEST_F(HostBridgeTest, MmioInsideTheWindowReachesTheBusAtItsOffset) {
  PlatformMmioWrite32(kBase + 0x46000, 0x1234);
  EXPECT_EQ(bus_.peek(0x46000), 0x1234u);
  EXPECT_EQ(PlatformMmioRead32(kBase + 0x46000), 0x1234u);
  PlatformMmioWrite64(kBase + kSize - 8, 0xAABBCCDD00112233ULL);
  EXPECT_EQ(PlatformMmioRead64(kBase + kSize - 8), 0xAABBCCDD00112233ULL);
  EXPECT_EQ(bus_.accessCount(), 4u);
  EXPECT_EQ(bridge_.strayAccesses(), 0u);
}

// The window's end is exclusive, so kBase + kSize is already outside. Stray reads return all ones
// at their width, stray writes are dropped, and both are counted.
TEST_F(HostBridgeTest, AccessesOutsideTheWindowOrWithoutDecodeAreStrays) {
  EXPECT_EQ(PlatformMmioRead32(kBase - 4), 0xFFFFFFFFu);
  EXPECT_EQ(PlatformMmioRead32(kBase + kSize), 0xFFFFFFFFu);
  PlatformMmioWrite32(0x1000, 1);
  EXPECT_EQ(PlatformMmioRead64(kBase + kSize + 8), ~0ULL);
  EXPECT_EQ(bridge_.strayAccesses(), 4u);

  // With decoding off even addresses inside the window are strays: two more bring the count to 6,
  // and the bus has still seen nothing.
  bridge_.setRegisterDecode(false);
  PlatformMmioWrite32(kBase + 0x10, 5);
  EXPECT_EQ(PlatformMmioRead32(kBase + 0x10), 0xFFFFFFFFu);
  EXPECT_EQ(bridge_.strayAccesses(), 6u);
  EXPECT_EQ(bus_.accessCount(), 0u);
  EXPECT_EQ(bus_.peek(0x10), 0u);
}

TEST_F(HostBridgeTest, PortsGoToTheirHandlersAndUnhandledPortsFloat) {
  uint32_t lastWrite = 0;
  unsigned lastWidth = 0;
  // Both ends of the port range are included. The write handler captures locals by reference, so
  // it must not be called after this test body ends.
  bridge_.addPorts(0x3C4, 0x3C5,
                   PortHandler{[](uint16_t port, unsigned) { return uint32_t(port & 0xFF); },
                               [&](uint16_t, unsigned width, uint32_t value) {
                                 lastWrite = value;
                                 lastWidth = width;
                               }});
  EXPECT_EQ(PlatformIoRead8(0x3C5), 0xC5u);
  // The 16-bit write arrives as one call with width 2, in bytes, and is not split over the two
  // ports.
  PlatformIoWrite16(0x3C4, 0x2001);
  EXPECT_EQ(lastWrite, 0x2001u);
  EXPECT_EQ(lastWidth, 2u);
  EXPECT_EQ(PlatformIoRead8(0x80), 0xFFu);
  EXPECT_EQ(PlatformIoRead16(0x80), 0xFFFFu);
  EXPECT_EQ(PlatformIoRead32(0x80), 0xFFFFFFFFu);
}

// Disabling returns the previous state, and restoring puts back the state it is given. The inner
// pair therefore passes false and leaves interrupts off; only the outer restore turns them on. The
// count covers both calls, also the one that found them already off.
TEST_F(HostBridgeTest, InterruptFlagIsTrackedThroughNestedDisables) {
  EXPECT_TRUE(bridge_.interruptsEnabled());
  bool outer = PlatformDisableInterrupts();
  EXPECT_TRUE(outer);
  EXPECT_FALSE(bridge_.interruptsEnabled());
  bool inner = PlatformDisableInterrupts();
  EXPECT_FALSE(inner);
  PlatformRestoreInterrupts(inner);
  EXPECT_FALSE(bridge_.interruptsEnabled()) << "the inner restore keeps them off";
  PlatformRestoreInterrupts(outer);
  EXPECT_TRUE(bridge_.interruptsEnabled());
  EXPECT_EQ(bridge_.interruptDisableCount(), 2u);
}

// Installed bridges nest. Leaving the inner scope destroys the inner bridge without an explicit
// uninstall, and the next write must reach the outer bus again; a stale backend would point at a
// destroyed object.
TEST(HostBridgeInstall, UninstallRestoresThePreviousBackend) {
  VirtualClock clock;
  RegisterBus outerBus(clock), innerBus(clock);
  HostBridge outer;
  outer.setRegisterWindow(kBase, kSize, &outerBus);
  outer.install();
  {
    HostBridge inner;
    inner.setRegisterWindow(kBase, kSize, &innerBus);
    inner.install();
    PlatformMmioWrite32(kBase, 1);
  }
  PlatformMmioWrite32(kBase, 2);
  // Each bus keeps its own value at offset 0, which shows that neither write reached the other
  // although both used the same address.
  EXPECT_EQ(innerBus.peek(0), 1u);
  EXPECT_EQ(outerBus.peek(0), 2u);
  outer.uninstall();
  EXPECT_EQ(PlatformMmioRead32(kBase), 0xFFFFFFFFu) << "no backend: reads float";
}

}  // namespace
}  // namespace sim
