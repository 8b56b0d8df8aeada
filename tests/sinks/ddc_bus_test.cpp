#include <gtest/gtest.h>

#include "sim/sinks/ddc_devices.h"
#include "sim/sinks/edid_builder.h"
#include "sim/sinks/i2c_bus.h"
#include "sinks/layout_decode.h"
#include "support/real_edids.h"

namespace sim {
namespace {

// An E-DDC read as a host does it: segment pointer write (no STOP), word
// offset write, repeated START for the read, STOP at the end.
std::vector<uint8_t> eddcRead(DdcBus& bus, uint8_t segment, uint8_t offset, size_t count) {
  if (segment != 0) {
    EXPECT_EQ(bus.start(0x60), I2cAck::Ack);
    EXPECT_EQ(bus.writeByte(segment), I2cAck::Ack);
  }
  EXPECT_EQ(bus.start(0xA0), I2cAck::Ack);
  EXPECT_EQ(bus.writeByte(offset), I2cAck::Ack);
  EXPECT_EQ(bus.start(0xA1), I2cAck::Ack);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(bus.readByte(i + 1 < count));
  bus.stop();
  return out;
}

TEST(DdcBus, EepromServesEveryRealEdidByteIdenticalThroughSegments) {
  REQUIRE_REAL_EDIDS();
  for (const auto& row : sinks_test::edidIndex()) {
    SCOPED_TRACE(row.file);
    const auto bytes = loadEdidFile(support::RealEdid(row.file)).bytes;
    ASSERT_FALSE(bytes.empty());
    DdcBus bus;
    EddcEeprom eeprom(bytes);
    eeprom.attachTo(bus);
    std::vector<uint8_t> read;
    for (size_t block = 0; block * 128 < bytes.size(); ++block) {
      const auto part = eddcRead(bus, uint8_t(block / 2), uint8_t((block % 2) * 128), 128);
      read.insert(read.end(), part.begin(), part.end());
    }
    EXPECT_EQ(read, bytes);
  }
}

TEST(DdcBus, SegmentPointerLastsUntilStop) {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 256 * 0x80 + i % 128);
  DdcBus bus;
  EddcEeprom eeprom(data);
  eeprom.attachTo(bus);

  // Pointer written and ended with STOP: the following read is in segment 0.
  bus.start(0x60);
  bus.writeByte(1);
  bus.stop();
  EXPECT_EQ(eddcRead(bus, 0, 5, 1)[0], data[5]);

  // The pointer is one byte: in a write of 1 then 0 the first byte is the
  // segment; the second is ignored or refused as the device is set.
  struct Case {
    const char* name;
    EddcEeprom::ExtraSegmentBytes mode;
    I2cAck secondByte;
  };
  const Case cases[] = {
      {"ignored", EddcEeprom::ExtraSegmentBytes::Ignore, I2cAck::Ack},
      {"refused", EddcEeprom::ExtraSegmentBytes::Refuse, I2cAck::Nack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eeprom.setExtraSegmentBytes(c.mode);
    bus.start(0x60);
    EXPECT_EQ(bus.writeByte(0x01), I2cAck::Ack);
    EXPECT_EQ(bus.writeByte(0x00), c.secondByte);
    EXPECT_EQ(eeprom.segment(), 1);
    EXPECT_EQ(eddcRead(bus, 0, 5, 1)[0], data[256 + 5]);
    EXPECT_EQ(eeprom.segment(), 0);  // reset by the read's STOP
    // A new write to the pointer takes its first byte again.
    bus.start(0x60);
    EXPECT_EQ(bus.writeByte(0x00), I2cAck::Ack);
    EXPECT_EQ(eddcRead(bus, 0, 5, 1)[0], data[5]);
  }

  // The pointer is write-only.
  EXPECT_EQ(bus.start(0x61), I2cAck::Nack);
  bus.stop();
}

TEST(DdcBus, ReadsWrapInTheSegmentAndPastTheDataReadOnes) {
  std::vector<uint8_t> data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
  DdcBus bus;
  EddcEeprom eeprom(data);
  eeprom.attachTo(bus);
  const auto tail = eddcRead(bus, 0, 0xFE, 4);
  EXPECT_EQ(tail, (std::vector<uint8_t>{0xFF, 0xFF, data[0], data[1]}));
  EXPECT_EQ(eddcRead(bus, 3, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(DdcBus, EepromCountsABlockServedOnlyWhenEveryByteOfItWasRead) {
  std::vector<uint8_t> data(384, 0x11);
  DdcBus bus;
  EddcEeprom eeprom(data);
  eeprom.attachTo(bus);
  EXPECT_EQ(eeprom.servedBlocks(), 0u);
  eddcRead(bus, 0, 0, 127);  // block 0 but its last byte
  EXPECT_EQ(eeprom.servedBlocks(), 0u);
  eddcRead(bus, 0, 127, 1);
  EXPECT_EQ(eeprom.servedBlocks(), 1u);
  eddcRead(bus, 1, 0, 128);  // block 2, through the segment pointer
  EXPECT_EQ(eeprom.servedBlocks(), 2u);
  eddcRead(bus, 1, 128, 4);  // past the data: nothing served
  EXPECT_EQ(eeprom.servedBlocks(), 2u);
  EXPECT_EQ(eeprom.bytesServed(), 127u + 1 + 128);
  eeprom.setData(data);  // new contents: nothing of them served yet
  EXPECT_EQ(eeprom.servedBlocks(), 0u);
}

TEST(DdcBus, AbsentDevicesFaultsAndStalls) {
  DdcBus bus;
  EddcEeprom eeprom(std::vector<uint8_t>(128, 0x5A));
  eeprom.attachTo(bus, /*withSegmentPointer=*/false);
  EXPECT_EQ(bus.start(0x60), I2cAck::Nack);  // no segment pointer
  bus.stop();
  EXPECT_EQ(bus.start(0x6E), I2cAck::Nack);  // nobody at 0x37
  bus.stop();

  bus.injectFault(0x50, DdcBus::Fault::Nack, 2);
  EXPECT_EQ(bus.start(0xA0), I2cAck::Nack);
  bus.stop();
  EXPECT_EQ(bus.start(0xA0), I2cAck::Nack);
  bus.stop();
  EXPECT_EQ(bus.start(0xA0), I2cAck::Ack);
  bus.stop();

  bus.injectFault(0x50, DdcBus::Fault::Stall, 1);
  EXPECT_EQ(bus.start(0xA1), I2cAck::Stall);
  EXPECT_TRUE(bus.stalled());
  EXPECT_EQ(bus.writeByte(0), I2cAck::Stall);
  EXPECT_EQ(bus.readByte(false), 0xFF);
  bus.stop();  // the master's recovery releases the bus
  EXPECT_FALSE(bus.stalled());
  EXPECT_EQ(eddcRead(bus, 0, 0, 1)[0], 0x5A);
}

TEST(DdcBus, RegisterDevicesAutoIncrementAndKeepReadOnlyRegisters) {
  DdcBus bus;
  RegisterFileDevice scdc;
  configureScdc(scdc, {});
  bus.attach(0x54, &scdc);
  RegisterFileDevice adaptor;
  configureDualModeAdaptor(adaptor, {2, 300});
  bus.attach(0x40, &adaptor);

  auto readRegs = [&](uint8_t address, uint8_t index, size_t n) {
    bus.start(uint8_t(address << 1));
    bus.writeByte(index);
    bus.start(uint8_t(address << 1 | 1));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(bus.readByte(i + 1 < n));
    bus.stop();
    return out;
  };
  const auto id = readRegs(0x40, 0x00, 16);
  EXPECT_EQ(std::string(id.begin(), id.begin() + 15), "DP-HDMI ADAPTOR");
  EXPECT_EQ(id[15], 0x04);
  EXPECT_EQ(readRegs(0x40, 0x10, 1)[0], 0xA0);  // type 2
  EXPECT_EQ(readRegs(0x40, 0x1D, 1)[0], 120);   // 300 MHz / 2.5

  EXPECT_EQ(readRegs(0x54, scdc::kSinkVersion, 1)[0], 1);
  // Writing TMDS_Config (clock ratio and scrambling) and, in the same burst,
  // the read-only Scrambler_Status: only the first sticks; the status
  // follows the scrambling enable.
  bus.start(0xA8);
  bus.writeByte(scdc::kTmdsConfig);
  bus.writeByte(0x03);
  bus.writeByte(0x00);
  bus.stop();
  EXPECT_EQ(readRegs(0x54, scdc::kTmdsConfig, 2), (std::vector<uint8_t>{0x03, 0x01}));
}

TEST(DdcBus, TenBitAddressReachesItsDevice) {
  DdcBus bus;
  RegisterFileDevice dev;
  dev.setWritable(0, 255);
  bus.attachTenBit(0x2A5, &dev);
  // 11110 + A9 A8 (10) + W, then the low address byte.
  EXPECT_EQ(bus.start(0xF4), I2cAck::Ack);
  EXPECT_EQ(bus.writeByte(0xA5), I2cAck::Ack);
  EXPECT_EQ(bus.writeByte(0x07), I2cAck::Ack);  // index
  EXPECT_EQ(bus.writeByte(0x99), I2cAck::Ack);  // data
  bus.stop();
  EXPECT_EQ(dev.get(0x07), 0x99);
  EXPECT_EQ(bus.start(0xF2), I2cAck::Nack);  // no device with A9 A8 = 01
  bus.stop();
}

}  // namespace
}  // namespace sim
