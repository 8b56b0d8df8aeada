// AuxRead's reply rules for reads: the native reply field decides first, and
// only a native ACK lets an I2C request's own reply field decide.
#include <gtest/gtest.h>

#include <array>

#include "aux/sink_rig.h"
#include "links/aux_channel.h"

namespace auxtest {
namespace {

using sim::AuxFault;

enum class Read { Native4, I2c4, I2cAddressOnly };

EFI_STATUS RunRead(Read read, uint8_t* buffer) {
  switch (read) {
    case Read::Native4:
      return AuxRead(0x10, 0x000, kAuxRequestNative, 4, 0, buffer);
    case Read::I2c4:
      return AuxRead(0x10, 0x50, kAuxRequestI2c, 4, 0, buffer);
    case Read::I2cAddressOnly:
      // An address-only message carries no data, so length 0 and a null buffer are valid here.
      return AuxRead(0x10, 0x50, kAuxRequestI2cMot, 0, 0, nullptr);
  }
  return EFI_ABORTED;
}

class AuxReadReplyTest : public SinkRig {};

TEST_F(AuxReadReplyTest, EachReplyFieldEndsRetriesOrPassesTheRead) {
  struct Case {
    const char* name;
    AuxFault::Kind fault;
    Read read;
    EFI_STATUS expected;
    size_t transactions;
  };
  // Each fault hits one message. A NACK in either field ends the read at once with one message
  // logged, while a DEFER costs one message and the retry gets the answer, which makes two.
  // Address-only reads follow the same rule although no data comes back with the ACK.
  const Case cases[] = {
      {"native NACK of a native read", AuxFault::NativeNack, Read::Native4, EFI_DEVICE_ERROR, 1},
      {"native NACK of an I2C read", AuxFault::NativeNack, Read::I2c4, EFI_DEVICE_ERROR, 1},
      {"native DEFER of an I2C read, then the reply", AuxFault::NativeDefer, Read::I2c4, EFI_SUCCESS, 2},
      {"I2C DEFER of an I2C read, then the reply", AuxFault::I2cDefer, Read::I2c4, EFI_SUCCESS, 2},
      {"I2C DEFER of an address-only read, then ACK", AuxFault::I2cDefer, Read::I2cAddressOnly, EFI_SUCCESS, 2},
      {"I2C NACK of an address-only read", AuxFault::I2cNack, Read::I2cAddressOnly, EFI_DEVICE_ERROR, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and log belong to the fixture and last through the loop, so each row starts by
    // clearing them; otherwise the message counts would add up.
    sink_.clearFaults();
    AuxFault fault;
    fault.kind = c.fault;
    fault.times = 1;
    sink_.injectFault(fault);
    aux_.clearLog(dpEngine());
    std::array<uint8_t, 4> buffer{};
    EXPECT_EQ(RunRead(c.read, buffer.data()), c.expected);
    EXPECT_EQ(auxLog().size(), c.transactions);
  }
}

}  // namespace
}  // namespace auxtest
