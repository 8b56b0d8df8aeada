// The device wake handshake: the masked request register and the
// acknowledge register of the controller's generation.
#include <gtest/gtest.h>

#include "core/device_wake.h"
#include "tests/core/core_fixture.h"

namespace coretest {
namespace {

using DeviceWakeTest = CoreFixture;

TEST_F(DeviceWakeTest, AssertAndReleaseAreAcknowledgedOnVariantsOneAndFive) {
  for (uint32_t variant : {1u, 5u}) {
    SCOPED_TRACE(variant);
    build({{"device_wake", {{"ack_delay_us", 35u}}}});
    gDriver.core.PlatformVariant = variant;
    const uint32_t ack = variant == 1 ? 0x130044 : 0xDFC;

    EXPECT_EQ(RequestDeviceWake(TRUE), EFI_SUCCESS);
    EXPECT_EQ(controller().deviceWake().request(), 0x0011);
    EXPECT_EQ(bus().read32(ack) & 0xFFFF, 0x0011u);
    // Acknowledged after 35 µs, seen at the first read after it (10 µs steps).
    EXPECT_EQ(clock().now(), 40u);

    EXPECT_EQ(RequestDeviceWake(FALSE), EFI_SUCCESS);
    EXPECT_EQ(controller().deviceWake().request(), 0x0000);
    auto writes = bus().accessesTo(0xA188);
    std::vector<uint64_t> written;
    for (const auto& a : writes) {
      if (a.kind == sim::RegisterAccess::Write) written.push_back(a.value);
    }
    EXPECT_EQ(written, (std::vector<uint64_t>{0xFFFF0011u, 0xFFFF0000u}));
  }
}

TEST_F(DeviceWakeTest, OtherVariantsFailWithoutTouchingRegisters) {
  for (uint32_t variant : {2u, 3u, 4u}) {
    SCOPED_TRACE(variant);
    gDriver.core.PlatformVariant = variant;
    EXPECT_EQ(RequestDeviceWake(TRUE), EFI_DEVICE_ERROR);
    EXPECT_EQ(bus().accessCount(), 0u);
  }
}

TEST_F(DeviceWakeTest, MissingAcknowledgeTimesOutAfterFiveHundredTries) {
  build({{"device_wake", {{"acknowledge", false}}}});
  gDriver.core.PlatformVariant = 1;
  EXPECT_EQ(RequestDeviceWake(TRUE), EFI_DEVICE_ERROR);
  size_t ackReads = bus().accessesTo(0x130044).size();
  EXPECT_EQ(ackReads, 500u);
  EXPECT_EQ(clock().now(), 5000u);
  // The request stays as written.
  EXPECT_EQ(controller().deviceWake().request(), 0x0011);
}

// Register 0x9120 sleeps with the device: its value shows only between an
// acknowledged wake request and an acknowledged release.
TEST_F(DeviceWakeTest, VerificationControlReadsOnlyWhileAwake) {
  struct Case {
    const char* name;
    nlohmann::json acknowledge;
    uint32_t beforeWake, awake, afterRelease;
  };
  const Case cases[] = {
      {"answered", true, 0, 0x4, 0},
      {"release never answered", "assert_only", 0, 0x4, 0x4},
      {"never answered", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    build({{"device_wake", {{"acknowledge", c.acknowledge}, {"verification_control", "0x4"}}}});
    gDriver.core.PlatformVariant = 1;
    EXPECT_EQ(bus().read32(0x9120), c.beforeWake) << c.name;
    RequestDeviceWake(TRUE);
    EXPECT_EQ(bus().read32(0x9120), c.awake) << c.name;
    RequestDeviceWake(FALSE);
    EXPECT_EQ(bus().read32(0x9120), c.afterRelease) << c.name;
  }
}

}  // namespace
}  // namespace coretest
