#include <gtest/gtest.h>

#include <optional>

#include "sim/display/i2c_controller_model.h"
#include "sim/display/register_bus.h"
#include "sim/sinks/display.h"
#include "sim/sinks/edid_builder.h"
#include "support/real_edids.h"

namespace sim {
namespace {

using C = I2cControllerModel;

// A host driving the controller through its registers.
class I2cControllerTest : public ::testing::Test {
 protected:
  static constexpr unsigned kPin = 2;
  // Reads cost 1 us each: enough reads to outlast the clock-stretch time-out.
  static constexpr int kPollLimit = 100000;

  I2cControllerTest() : bus_(clock_), i2c_(clock_), hdmi_(Display::Kind::Hdmi) {
    i2c_.mapOn(bus_);
    i2c_.attach(kPin, &hdmi_.ddc());
  }

  uint32_t status() { return bus_.read32(C::kStatus); }

  // Polls until any of `mask` is set; returns the last status read.
  uint32_t waitAny(uint32_t mask) {
    uint32_t s = 0;
    for (int i = 0; i < kPollLimit && !((s = status()) & mask); ++i) {
    }
    return s;
  }
  bool waitClear(uint32_t mask) {
    for (int i = 0; i < kPollLimit; ++i) {
      if (!(status() & mask)) return true;
    }
    return false;
  }
  void resetController() {
    bus_.write32(C::kCommand, C::kCmdReset);
    bus_.write32(C::kCommand, 0);
  }
  void release() {
    bus_.write32(C::kSelect, 0);
    bus_.write32(C::kStatus, C::kStInUse);
  }

  struct Outcome {
    bool ok;
    uint32_t status;  // status at the end (or at the error)
    std::vector<uint8_t> bytes;
  };

  static uint32_t command(uint8_t addressByte, unsigned count, bool stop, std::optional<uint8_t> index) {
    return C::kCmdStartA | C::kCmdStartB | C::kCmdCycle | (stop ? C::kCmdStop : 0) |
           (index ? C::kCmdIndex | uint32_t(*index) << 8 : 0) | uint32_t(count) << C::kCmdCountShift | addressByte;
  }

  Outcome readIndexed(uint8_t address7, uint8_t index, unsigned count, unsigned pin = kPin) {
    EXPECT_TRUE(waitClear(C::kStInUse));
    bus_.write32(C::kSelect, pin);
    bus_.write32(C::kCommand, command(uint8_t(address7 << 1 | 1), count, true, index));
    Outcome o{true, 0, {}};
    while (o.bytes.size() < count) {
      o.status = waitAny(C::kStReady | C::kStNack | C::kStBusError);
      if (!(o.status & C::kStReady) || (o.status & (C::kStNack | C::kStBusError))) {
        o.ok = false;
        return o;  // left for the caller to inspect and reset
      }
      const uint32_t word = bus_.read32(C::kData);
      for (unsigned i = 0; i < 4 && o.bytes.size() < count; ++i) o.bytes.push_back(uint8_t(word >> (8 * i)));
    }
    o.ok = waitClear(C::kStActive);
    release();
    return o;
  }

  Outcome write(uint8_t addressByte, std::optional<uint8_t> index, const std::vector<uint8_t>& data, bool stop) {
    EXPECT_TRUE(waitClear(C::kStInUse));
    bus_.write32(C::kSelect, kPin);
    auto word = [&](size_t at) {
      uint32_t w = 0;
      for (size_t i = 0; i < 4 && at + i < data.size(); ++i) w |= uint32_t(data[at + i]) << (8 * i);
      return w;
    };
    bus_.write32(C::kData, word(0));
    bus_.write32(C::kCommand, command(addressByte, unsigned(data.size()), stop, index));
    Outcome o{true, 0, {}};
    for (size_t at = 0; at < data.size(); at += 4) {
      o.status = waitAny(C::kStReady | C::kStNack | C::kStBusError);
      if (!(o.status & C::kStReady) || (o.status & (C::kStNack | C::kStBusError))) {
        o.ok = false;
        return o;
      }
      if (at + 4 < data.size()) bus_.write32(C::kData, word(at + 4));
    }
    o.ok = waitClear(C::kStActive);
    release();
    return o;
  }

  VirtualClock clock_;
  RegisterBus bus_;
  I2cControllerModel i2c_;
  Display hdmi_;
};

TEST_F(I2cControllerTest, ReadsAFourBlockEdidWithTheSegmentPointer) {
  REQUIRE_REAL_EDIDS();
  const auto edid = loadEdidFile(support::RealEdid("416-sam-ext3-3840x1080.bin")).bytes;
  ASSERT_EQ(edid.size(), 512u);
  hdmi_.setIdentification(edid);
  std::vector<uint8_t> got;
  for (unsigned block = 0; block < 4; ++block) {
    if (block >= 2) {
      // Segment pointer: the one segment byte, without STOP.
      ASSERT_TRUE(write(0x60, std::nullopt, {uint8_t(block / 2)}, false).ok);
      EXPECT_TRUE(hdmi_.ddc().inTransaction());
      hdmi_.ddc().clearLog();
    }
    const auto o = readIndexed(0x50, uint8_t(block % 2 * 128), 128);
    ASSERT_TRUE(o.ok) << std::hex << o.status;
    got.insert(got.end(), o.bytes.begin(), o.bytes.end());
    if (block >= 2) {
      // The read went on in the segment pointer's transaction.
      ASSERT_FALSE(hdmi_.ddc().log().empty());
      EXPECT_EQ(hdmi_.ddc().log().front().kind, I2cBusEvent::RepeatedStart);
    }
    EXPECT_FALSE(hdmi_.ddc().inTransaction());
  }
  EXPECT_EQ(got, edid);
  const auto& last = i2c_.log().back();
  EXPECT_EQ(last.outcome, C::Transfer::Ok);
  EXPECT_EQ(last.bytes.size(), 128u);
  EXPECT_TRUE(last.owned);
  EXPECT_EQ(i2c_.dataAccessesNotReady(), 0u);
}

TEST_F(I2cControllerTest, TransfersTakeTheirBitTimesAtStandardModeSpeed) {
  hdmi_.setIdentification(EdidBuilder().build());
  struct Case {
    const char* name;
    unsigned count;
  };
  // START, address, index, repeated START, read address, the data bytes
  // (nine bits each at 10 us a bit) and STOP.
  const Case cases[] = {{"8 bytes", 8}, {"128 bytes", 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t began = clock_.now();
    const auto o = readIndexed(0x50, 0, c.count);
    ASSERT_TRUE(o.ok);
    const uint64_t wire = (1 + 9 + 9 + 1 + 9 + 9 * c.count + 1) * C::kBitUs;
    EXPECT_GE(clock_.now() - began, wire);
    // Polling costs 1 us a read, so the host finishes soon after the wires.
    EXPECT_LE(clock_.now() - began, wire + 100);
  }
  // A status read costs virtual time even with nothing on the wires.
  const uint64_t before = clock_.now();
  for (int i = 0; i < 10; ++i) status();
  EXPECT_EQ(clock_.now() - before, 10 * C::kDefaultAccessUs);
  EXPECT_TRUE(i2c_.misuse().empty());
}

TEST_F(I2cControllerTest, MisuseIsReported) {
  hdmi_.setIdentification(EdidBuilder().build());
  struct Case {
    const char* name;
    bool takeController;
    bool waitForReady;
    const char* reported;  // nullptr: nothing
  };
  const Case cases[] = {
      {"proper transfer", true, true, nullptr},
      {"without the in-use bit", false, true, "in-use bit"},
      {"data read before ready", true, false, "before the controller signalled ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    i2c_ = I2cControllerModel(clock_);
    i2c_.attach(kPin, &hdmi_.ddc());
    if (c.takeController) {
      EXPECT_EQ(status() & C::kStInUse, 0u);
    }
    bus_.write32(C::kSelect, kPin);
    bus_.write32(C::kCommand, command(0xA1, 4, true, 0));
    if (c.waitForReady) {
      EXPECT_NE(waitAny(C::kStReady) & C::kStReady, 0u);
    }
    bus_.read32(C::kData);
    if (!c.waitForReady) {
      // The early read took nothing: the group is still to be collected.
      EXPECT_NE(waitAny(C::kStReady) & C::kStReady, 0u);
      bus_.read32(C::kData);
    }
    EXPECT_TRUE(waitClear(C::kStActive));
    release();
    if (c.reported == nullptr) {
      EXPECT_TRUE(i2c_.misuse().empty());
    } else {
      ASSERT_EQ(i2c_.misuse().size(), 1u);
      EXPECT_NE(i2c_.misuse()[0].find(c.reported), std::string::npos) << i2c_.misuse()[0];
    }
  }
}

TEST_F(I2cControllerTest, NoAcknowledgeSetsTheFlagUntilReset) {
  hdmi_.setIdentification(EdidBuilder().build());
  struct Case {
    const char* name;
    unsigned pin;
    uint8_t address7;
  };
  const Case cases[] = {
      {"absent_device", kPin, 0x37},
      {"unwired_pin_pair", 5, 0x50},
      {"no_pin_pair", 0, 0x50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = readIndexed(c.address7, 0, 8, c.pin);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status & (C::kStNack | C::kStReady | C::kStActive), C::kStNack | C::kStActive);
    EXPECT_FALSE(hdmi_.ddc().inTransaction());
    // A new command is refused while the error stands.
    bus_.write32(C::kCommand, command(0xA1, 8, true, 0));
    EXPECT_EQ(i2c_.ignoredCommands(), 1u);
    resetController();
    EXPECT_TRUE(waitClear(C::kStActive | C::kStNack));
    release();
    EXPECT_EQ(i2c_.log().back().outcome, C::Transfer::Nack);
    ASSERT_TRUE(readIndexed(0x50, 0, 8).ok);
    i2c_ = I2cControllerModel(clock_);  // fresh counters for the next case
    i2c_.attach(kPin, &hdmi_.ddc());
  }
}

TEST_F(I2cControllerTest, StallingDeviceGivesBusErrorOrHangs) {
  hdmi_.setIdentification(EdidBuilder().build());
  hdmi_.ddc().injectFault(0x50, DdcBus::Fault::Stall, 1);
  auto o = readIndexed(0x50, 0, 8);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status & (C::kStBusError | C::kStNack | C::kStReady), C::kStBusError);
  resetController();
  EXPECT_FALSE(hdmi_.ddc().stalled());
  EXPECT_TRUE(waitClear(C::kStActive | C::kStBusError));
  release();
  EXPECT_TRUE(readIndexed(0x50, 0, 8).ok);

  // Without a bus time-out the controller neither gets ready nor fails.
  i2c_.setStallDetection(false);
  hdmi_.ddc().injectFault(0x50, DdcBus::Fault::Stall, 1);
  o = readIndexed(0x50, 0, 8);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status & (C::kStBusError | C::kStNack | C::kStReady | C::kStActive), C::kStActive);
  EXPECT_TRUE(i2c_.log().back().hung);
  resetController();
  EXPECT_EQ(i2c_.log().back().outcome, C::Transfer::Aborted);
  EXPECT_TRUE(waitClear(C::kStActive));
  release();
}

TEST_F(I2cControllerTest, InUseIsTakenByReadingAndReleasedByWriting) {
  EXPECT_EQ(status() & C::kStInUse, 0u);  // this read takes it
  EXPECT_TRUE(i2c_.inUse());
  EXPECT_NE(status() & C::kStInUse, 0u);
  bus_.write32(C::kStatus, C::kStInUse);
  EXPECT_FALSE(i2c_.inUse());

  i2c_.holdInUse(3);  // another agent owns it for three reads
  for (int i = 0; i < 3; ++i) EXPECT_NE(status() & C::kStInUse, 0u) << i;
  EXPECT_FALSE(i2c_.inUse());
  EXPECT_EQ(status() & C::kStInUse, 0u);
  EXPECT_TRUE(i2c_.inUse());

  // A transfer started without taking the controller is marked in the log.
  bus_.write32(C::kStatus, C::kStInUse);
  bus_.write32(C::kSelect, kPin);
  bus_.write32(C::kCommand, command(0xA1, 1, true, 0));
  EXPECT_FALSE(i2c_.log().back().owned);
}

TEST_F(I2cControllerTest, WritesTakeFourBytesPerHandshake) {
  RegisterFileDevice& scdc = hdmi_.enableScdc();
  scdc.setWritable(0xC0, 0xC7);
  // Index byte then six data bytes: two handshakes.
  const std::vector<uint8_t> data = {0xC0, 1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(write(0xA8, std::nullopt, data, true).ok);
  for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(scdc.get(uint8_t(0xC0 + i)), i + 1);
  EXPECT_EQ(i2c_.log().back().bytes, data);

  // 10-bit target 0x1A5: prefix byte 0xF2 with the low byte sent as index.
  RegisterFileDevice ten;
  ten.setWritable(0, 255);
  hdmi_.ddc().attachTenBit(0x1A5, &ten);
  ASSERT_TRUE(write(0xF2, uint8_t(0xA5), {0x10, 0x77}, true).ok);
  EXPECT_EQ(ten.get(0x10), 0x77);

  // Start bits without the cycle bit start nothing.
  bus_.write32(C::kCommand, C::kCmdStartA | C::kCmdStartB | 0xA1);
  EXPECT_EQ(i2c_.ignoredCommands(), 1u);
  EXPECT_EQ(status() & C::kStActive, 0u);
}

}  // namespace
}  // namespace sim
