// AUX requests against the simulated AUX engines and a DisplayPort sink:
// reply, defer and partial-reply rules, hardware retries, parameter checks,
// and the controller set-up of each request.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "aux/sink_rig.h"
#include "links/aux_channel.h"

namespace auxtest {
namespace {

using sim::AuxFault;
using Transaction = sim::AuxChannelModel::Transaction;

class AuxChannelTest : public SinkRig {
 protected:
  void SetUp() override {
    SinkRig::SetUp();
    // Addresses 0x000 to 0x00F hold 0xA0 to 0xAF, so each byte names its own address and a read
    // from the wrong offset, or one joined wrongly after a partial reply, shows as a mismatch.
    std::iota(dpcd_.begin(), dpcd_.end(), uint8_t(0xA0));
    sink_.setDpcd(0x000, dpcd_);
  }
  std::array<uint8_t, 16> dpcd_{};
};

enum class Op { NativeRead16, NativeRead4, NativeWrite, I2cWrite, I2cRead };

struct FaultCase {
  const char* name;
  AuxFault fault;
  Op op;
  EFI_STATUS expected;
  size_t transactions;  // messages the engine carried
};

// Sends the one request that a table row names. The writes carry a single byte of their own and
// leave `buffer` alone; the reads use it for 16 or 4 bytes.
EFI_STATUS RunOp(Op op, uint8_t* buffer) {
  const uint8_t one = 1;
  switch (op) {
    case Op::NativeRead16:
      return AuxRead(0x10, 0x000, kAuxRequestNative, 16, 0, buffer);
    case Op::NativeRead4:
      return AuxRead(0x10, 0x000, kAuxRequestNative, 4, 0, buffer);
    case Op::NativeWrite:
      return AuxWrite(0x10, 0x600, kAuxRequestNative, 1, 0, &one);
    case Op::I2cWrite:
      return AuxWrite(0x10, 0x50, kAuxRequestI2c, 1, 0, &one);
    case Op::I2cRead:
      return AuxRead(0x10, 0x50, kAuxRequestI2c, 4, 0, buffer);
  }
  // Reached only for a value outside the enum; no row expects EFI_ABORTED, so such a row would
  // fail.
  return EFI_ABORTED;
}

// `times` is how many messages in a row get the fault before the sink answers normally. `bytes` is
// the count that a partial, long or NACK reply carries; for an I2C NACK, 0 means that no count is
// given.
AuxFault Fault(AuxFault::Kind kind, unsigned times, unsigned bytes = 0) {
  AuxFault f;
  f.kind = kind;
  f.times = times;
  f.bytes = bytes;
  return f;
}

TEST_F(AuxChannelTest, RepliesAndFaultsGiveTheDocumentedOutcome) {
  // Two limits show in the counts: 30 attempts when the sink defers and 10 when no usable reply
  // arrives. So 29 DEFERs plus the answer make 30 messages, and nine time-outs plus the answer
  // make 10.
  const FaultCase cases[] = {
      {"native read answered with 10 of 16 bytes", Fault(AuxFault::Partial, 1, 10), Op::NativeRead16, EFI_SUCCESS, 2},
      {"reply longer than asked", Fault(AuxFault::Long, 1, 10), Op::NativeRead4, EFI_SUCCESS, 1},
      {"native write NACKed, 0 bytes written", Fault(AuxFault::NativeNack, 1, 0), Op::NativeWrite, EFI_UNSUPPORTED, 1},
      {"I2C write acknowledged with a byte count", Fault(AuxFault::Partial, 1, 1), Op::I2cWrite, EFI_DEVICE_ERROR, 1},
      {"native NACK of an I2C write", Fault(AuxFault::NativeNack, 1), Op::I2cWrite, EFI_INVALID_PARAMETER, 1},
      {"I2C NACK of a read", Fault(AuxFault::I2cNack, 1), Op::I2cRead, EFI_DEVICE_ERROR, 1},
      {"I2C NACK of a write without count", Fault(AuxFault::I2cNack, 1), Op::I2cWrite, EFI_DEVICE_ERROR, 1},
      {"I2C NACK of a write with a count is retried", Fault(AuxFault::I2cNack, 1, 1), Op::I2cWrite, EFI_SUCCESS, 2},
      {"29 DEFERs, then the reply", Fault(AuxFault::NativeDefer, 29), Op::NativeRead16, EFI_SUCCESS, 30},
      {"DEFER beyond the attempt limit", Fault(AuxFault::NativeDefer, 30), Op::NativeRead16, EFI_DEVICE_ERROR, 30},
      {"I2C DEFER beyond the attempt limit", Fault(AuxFault::I2cDefer, 30), Op::I2cWrite, EFI_DEVICE_ERROR, 30},
      {"write DEFERred beyond the attempt limit", Fault(AuxFault::NativeDefer, 30), Op::NativeWrite, EFI_DEVICE_ERROR,
       30},
      {"nine hardware time-outs, then the reply", Fault(AuxFault::NoReply, 9), Op::NativeRead16, EFI_SUCCESS, 10},
      {"ten hardware time-outs", Fault(AuxFault::NoReply, 10), Op::NativeRead16, EFI_TIMEOUT, 10},
      {"ten receive errors", Fault(AuxFault::ReceiveError, 10), Op::NativeWrite, EFI_TIMEOUT, 10},
      // A completion that received nothing is no reply: the data registers
      // still hold the request, whose first byte must not pass for an ACK.
      {"nine empty replies, then the reply", Fault(AuxFault::Empty, 9), Op::NativeRead16, EFI_SUCCESS, 10},
      {"empty replies to a native write", Fault(AuxFault::Empty, 10), Op::NativeWrite, EFI_TIMEOUT, 10},
      {"empty replies to an I2C write", Fault(AuxFault::Empty, 10), Op::I2cWrite, EFI_TIMEOUT, 10},
      {"empty replies to an I2C read", Fault(AuxFault::Empty, 10), Op::I2cRead, EFI_TIMEOUT, 10},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one sink and one engine, so faults and log entries left by one row would
    // change the outcome and the message count of the next.
    sink_.clearFaults();
    sink_.injectFault(c.fault);
    aux_.clearLog(dpEngine());
    // Four bytes longer than the largest request and filled with a value outside 0xA0 to 0xAF. For
    // the long reply, 10 bytes arrive for 4 asked, and bytes 4 to 19 must still be 0xEE.
    std::array<uint8_t, 20> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(RunOp(c.op, buffer.data()), c.expected);
    EXPECT_EQ(auxLog().size(), c.transactions);
    if (c.expected == EFI_SUCCESS && (c.op == Op::NativeRead16 || c.op == Op::NativeRead4)) {
      size_t n = c.op == Op::NativeRead16 ? 16 : 4;
      EXPECT_TRUE(std::equal(dpcd_.begin(), dpcd_.begin() + n, buffer.begin()));
      EXPECT_TRUE(std::all_of(buffer.begin() + n, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
          << "bytes past the request were written";
    }
  }
}

TEST_F(AuxChannelTest, EmptyReplyToAWriteLeavesTheSinkUnwritten) {
  sink_.injectFault(Fault(AuxFault::Empty, 10));
  // Must differ from 0x01, the value the sink holds at 0x600 before the write, or a write that got
  // through would look the same as a lost one.
  const uint8_t value = 0x02;
  EXPECT_EQ(AuxWrite(kDpChannel, 0x600, kAuxRequestNative, 1, 0, &value), EFI_TIMEOUT);
  EXPECT_EQ(sink_.dpcd(0x600), 0x01) << "the lost write was reported as done";
}

TEST_F(AuxChannelTest, BusySinkIsWaitedForWithinTheDeferLimit) {
  struct Case {
    const char* name;
    uint64_t busyUs;
    EFI_STATUS expected;
  };
  // Each deferred attempt takes the transfer and a 500 us pause: 30 of them
  // outlast a sink busy for 5 ms but not one busy for 100 ms.
  const Case cases[] = {
      {"not busy", 0, EFI_SUCCESS},
      {"busy for 5 ms", 5000, EFI_SUCCESS},
      {"busy for 100 ms", 100000, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.setBusyFor(c.busyUs);
    aux_.clearLog(dpEngine());
    const uint64_t began = clock_.now();
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(AuxRead(kDpChannel, 0x000, kAuxRequestNative, 16, 0, buffer.data()), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(buffer, dpcd_);
      // `began` was taken just after the sink was made busy, so a shorter span would mean that
      // data was accepted while it was still busy.
      EXPECT_GE(clock_.now() - began, c.busyUs);
    } else {
      EXPECT_EQ(auxLog().size(), 30u);
    }
  }
}

TEST_F(AuxChannelTest, DoneWaitEndsOnTheReadThatShowsDone) {
  const uint32_t control = sim::AuxChannelModel::controlOffset(dpEngine());
  bus_.clearLog();
  uint8_t byte = 0;
  ASSERT_EQ(AuxRead(kDpChannel, 0x000, kAuxRequestNative, 1, 0, &byte), EFI_SUCCESS);
  const auto& log = bus_.log();
  size_t doneReads = 0;
  // Stops one short of the end because each match is compared with the access after it. Equal
  // virtual times on both mean that no delay ran between them.
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].kind != sim::RegisterAccess::Read || log[i].offset != control ||
        (log[i].value & sim::AuxChannelModel::kDone) == 0)
      continue;
    ++doneReads;
    EXPECT_EQ(log[i + 1].time_us, log[i].time_us) << "a pause followed the read that showed done";
  }
  // Also fails when the loop matched nothing, which would otherwise pass with no comparison made,
  // and when the register is polled again after it showed done.
  EXPECT_EQ(doneReads, 1u);
}

TEST_F(AuxChannelTest, PartialNativeReadAsksForTheRestWhereTheReplyEnded) {
  AuxFault partial = Fault(AuxFault::Partial, 1, 10);
  sink_.injectFault(partial);
  std::array<uint8_t, 16> buffer{};
  ASSERT_EQ(AuxRead(kDpChannel, 0x000, kAuxRequestNative, 16, 0, buffer.data()), EFI_SUCCESS);
  ASSERT_EQ(auxLog().size(), 2u);
  const auto& second = *auxLog()[1].decoded;
  // 10 of the 16 bytes came, so the second message asks for 16 - 10 = 6 bytes from 0x000 + 10 =
  // 0x00A.
  EXPECT_EQ(second.length, 6u);
  EXPECT_EQ(second.address, 0x00Au);
  EXPECT_EQ(buffer, dpcd_);
}

TEST_F(AuxChannelTest, BadRequestsAndMissingControllersTouchNoRegister) {
  struct Case {
    const char* name;
    uint32_t variant;
    uint8_t channel;
    uint32_t address;
    uint8_t request;
    uint32_t length;
    bool buffer;
    EFI_STATUS expected;
  };
  // The limits are tested at their first bad value: 0x100000 needs a 21st bit and 17 is one byte
  // over the maximum. Each row goes through both AuxRead and AuxWrite, which must refuse it with
  // the same status.
  const Case cases[] = {
      {"address above 20 bits", 1, kDpChannel, 0x100000, kAuxRequestNative, 1, true, EFI_INVALID_PARAMETER},
      {"native read of 0 bytes", 1, kDpChannel, 0x000, kAuxRequestNative, 0, true, EFI_INVALID_PARAMETER},
      {"17 bytes", 1, kDpChannel, 0x000, kAuxRequestNative, 17, true, EFI_INVALID_PARAMETER},
      {"no buffer", 1, kDpChannel, 0x000, kAuxRequestI2c, 1, false, EFI_INVALID_PARAMETER},
      {"variant 4 has no AUX controller", 4, kDpChannel, 0x000, kAuxRequestNative, 1, true, kAuxNoController},
      {"variant 5 has no AUX controller", 5, kDpChannel, 0x000, kAuxRequestNative, 1, true, kAuxNoController},
      {"unknown channel code", 2, 0x50, 0x000, kAuxRequestNative, 1, true, kAuxNoController},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDriver.core.PlatformVariant = c.variant;
    bus_.clearLog();
    uint8_t byte = 0;
    uint8_t* buffer = c.buffer ? &byte : nullptr;
    EXPECT_EQ(AuxRead(c.channel, c.address, c.request, c.length, 0, buffer), c.expected);
    EXPECT_EQ(AuxWrite(c.channel, c.address, c.request, c.length, 0, buffer), c.expected);
    EXPECT_TRUE(bus_.log().empty());
  }
}

TEST_F(AuxChannelTest, EveryChannelCodeReachesItsEngine) {
  const uint8_t codes[] = {0x40, 0x10, 0x20, 0x60, 0x70, 0x80, 0x90, 0x30};
  for (uint32_t variant = 1; variant <= 3; ++variant) {
    gDriver.core.PlatformVariant = variant;
    for (uint8_t code : codes) {
      SCOPED_TRACE(testing::Message() << "variant " << variant << " code 0x" << std::hex << int(code));
      // Takes the sink off its usual engine, so a request sent to the wrong engine finds no sink
      // there. For code 0x10 both are the same engine, and the next attach puts the sink back.
      aux_.attach(dpEngine(), nullptr);
      unsigned engine = *sim::AuxChannelModel::channelForCode(code);
      aux_.attach(engine, &sink_);
      uint8_t revision = 0;
      EXPECT_EQ(AuxRead(code, 0x000, kAuxRequestNative, 1, 0, &revision), EFI_SUCCESS);
      EXPECT_EQ(revision, dpcd_[0]);
      aux_.attach(engine, nullptr);
    }
  }
}

TEST_F(AuxChannelTest, RequestsProgramReplyTimeoutSyncAndKindFlag) {
  for (uint32_t kind = 0; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    aux_.clearLog(dpEngine());
    uint8_t byte = 0;
    ASSERT_EQ(AuxRead(kDpChannel, 0x000, kAuxRequestNative, 1, kind, &byte), EFI_SUCCESS);
    ASSERT_EQ(auxLog().size(), 1u);
    uint32_t control = auxLog()[0].control;
    // Two fields are expected with all bits set whatever the kind, 3 in bits 27:26 and 0x1F in
    // bits 4:0; bit 11 is set for kind 2 and clear for 0, 1 and 3.
    EXPECT_EQ((control >> 26) & 3, 3u);
    EXPECT_EQ(control & 0x1F, 0x1Fu);
    EXPECT_EQ((control >> 11) & 1, kind == 2 ? 1u : 0u);
    EXPECT_EQ((control >> 20) & 0x1F, 4u);  // header of a read: 4 bytes
  }
}

TEST_F(AuxChannelTest, SegmentSelectFailureEndsTheI2cTransaction) {
  // 0x30 is the E-DDC segment pointer address. The fault has no end, so repeated attempts can't
  // turn the failure into a success.
  dpDdc_.injectFault(0x30, sim::DdcBus::Fault::Nack, sim::DdcBus::kForever);
  const uint8_t segment = 1;
  EXPECT_EQ(AuxI2cSelectSegment(kDpChannel, 0, &segment), EFI_DEVICE_ERROR);
  ASSERT_FALSE(auxLog().empty());
  const auto& last = *auxLog().back().decoded;
  // The closing message is an address-only write with MOT clear, which ends the I2C transaction.
  // Without it the sink would keep the bus held after the error.
  EXPECT_TRUE(last.address_only);
  EXPECT_FALSE(last.mot());
  EXPECT_FALSE(last.read());
  EXPECT_FALSE(sink_.i2cTransactionOpen());
}

TEST_F(AuxChannelTest, SegmentSelectLeavesTheTransactionOpenForTheRead) {
  const uint8_t segment = 1;
  ASSERT_EQ(AuxI2cSelectSegment(kDpChannel, 0, &segment), EFI_SUCCESS);
  EXPECT_EQ(dpEeprom_.segment(), 1);
  EXPECT_TRUE(sink_.i2cTransactionOpen());
  // Address-only start, then the one segment byte (the pointer is one byte).
  ASSERT_EQ(auxLog().size(), 2u);
  // MOT must stay set on both messages: a stop after the segment byte would return the EEPROM's
  // segment pointer to 0, and the read that follows would get the wrong block.
  for (const Transaction& t : auxLog()) EXPECT_TRUE(t.decoded->mot());
  EXPECT_EQ(auxLog()[1].decoded->data, Bytes{segment});
}

TEST_F(AuxChannelTest, SegmentSelectWorksOnAPointerThatRefusesASecondByte) {
  // Makes the EEPROM refuse what follows the first segment byte, so the call has to send exactly
  // one.
  dpEeprom_.setExtraSegmentBytes(sim::EddcEeprom::ExtraSegmentBytes::Refuse);
  const uint8_t segment = 1;
  ASSERT_EQ(AuxI2cSelectSegment(kDpChannel, 0, &segment), EFI_SUCCESS);
  EXPECT_EQ(dpEeprom_.segment(), 1);
}

}  // namespace
}  // namespace auxtest
