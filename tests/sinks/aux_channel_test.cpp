/*
 * Drives a simulated DisplayPort AUX engine as a source would, through register accesses on a
 * virtual clock, and checks reply bytes, status bits and timing. The fixture's header, read and
 * write helpers build the request bytes; transact loads them into the data registers, starts the
 * engine, moves the clock until the engine is done and returns the final control value with the
 * reply. Sink state such as the EDID, injected faults and an open I2C transaction carries over
 * from one transact call to the next within a test, so the tests end I2C transactions and undo
 * their setup between cases.
 */
#include <gtest/gtest.h>

#include "sim/display/aux_channel_model.h"
#include "sim/display/register_bus.h"
#include "sim/sinks/display.h"
#include "sim/sinks/edid_builder.h"

namespace sim {
namespace {

using A = AuxChannelModel;

// What bytes means depends on the kind. In the cases below it is the number of data bytes
// delivered for Partial reads, the number appended for Long, and the count byte returned for a
// refused or partial write.
AuxFault fault(AuxFault::Kind kind, unsigned times = 1, unsigned bytes = 0) {
  AuxFault f;
  f.kind = kind;
  f.times = times;
  f.bytes = bytes;
  return f;
}

// A source driving one AUX engine through its registers.
class AuxChannelTest : public ::testing::Test {
 protected:
  static constexpr unsigned kChannel = 1;  // engine of channel code 0x10

  AuxChannelTest() : bus_(clock_), aux_(clock_), display_(Display::Kind::Dp) {
    aux_.mapOn(bus_);
    aux_.attach(kChannel, display_.dpSink());
  }

  // The control register; the five data registers follow it at offsets 4 to 20, hence ctl() + 4 +
  // 4 * i for word i.
  uint32_t ctl() const { return A::controlOffset(kChannel); }

  // control is the value read before the status bits are cleared, so a caller can still test them.
  struct Result {
    uint32_t control;
    std::vector<uint8_t> reply;  // header first
  };

  // Loads the message MSB first, sends with the longest reply time-out and
  // polls every 100 us until done (bounded).
  Result transact(const std::vector<uint8_t>& msg) {
    // Five words hold 20 bytes, enough for 4 header bytes and 16 data bytes; msg must not be
    // longer. Byte 5, for example, lands in bits 23:16 of words[1].
    uint32_t words[5] = {};
    for (size_t i = 0; i < msg.size(); ++i) words[i / 4] |= uint32_t(msg[i]) << (24 - 8 * (i % 4));
    for (unsigned i = 0; i < 5; ++i) bus_.write32(ctl() + 4 + 4 * i, words[i]);
    // Setting kBusy starts the transfer, so the data words must be loaded first: the engine
    // ignores data writes while it is busy.
    bus_.write32(ctl(), A::kBusy | (3u << A::kTimeoutSelectShift) | (uint32_t(msg.size()) << A::kSizeShift) | 0x1F);
    uint32_t c = 0;
    // Virtual time moves only through advance, so an engine that never finishes ends the loop
    // after 50 polls, or 5 ms, and c comes back without kDone.
    for (int i = 0; i < 50; ++i) {
      c = bus_.read32(ctl());
      if (c & A::kDone) break;
      clock_.advance(100);
    }
    Result r{c, {}};
    // The size field held the request length at the start; it now holds the number of reply bytes,
    // header included, and is 0 when nothing arrived.
    const size_t n = (c & A::kSizeMask) >> A::kSizeShift;
    for (size_t i = 0; i < n; ++i) r.reply.push_back(uint8_t(bus_.read32(ctl() + 4 + 4 * (i / 4)) >> (24 - 8 * (i % 4))));
    bus_.write32(ctl(), c | A::kDone | A::kTimeoutError | A::kReceiveError);  // clear status
    return r;
  }

  // The command sits in the high nibble of byte 0 above address bits 19:16: header(0x9, 0x700)
  // gives 0x90, 0x07, 0x00. Sent alone, without a length byte, these three bytes form an
  // address-only request.
  static std::vector<uint8_t> header(uint8_t cmd, uint32_t address) {
    return {uint8_t(cmd << 4 | (address >> 16 & 0xF)), uint8_t(address >> 8), uint8_t(address)};
  }
  // The length byte holds len - 1, so 16 is sent as 0x0F and 256 as 0xFF; len must be at least 1.
  static std::vector<uint8_t> read(uint8_t cmd, uint32_t address, unsigned len) {
    auto m = header(cmd, address);
    m.push_back(uint8_t(len - 1));
    return m;
  }
  // data must hold 1 to 16 bytes, so that the length byte does not wrap and the message fits the
  // data registers.
  static std::vector<uint8_t> write(uint8_t cmd, uint32_t address, std::vector<uint8_t> data) {
    auto m = header(cmd, address);
    m.push_back(uint8_t(data.size() - 1));
    m.insert(m.end(), data.begin(), data.end());
    return m;
  }

  // Declared first because members are built in declaration order and both bus_ and aux_ are
  // constructed from the clock.
  VirtualClock clock_;
  RegisterBus bus_;
  AuxChannelModel aux_;
  Display display_;
};

TEST_F(AuxChannelTest, NativeReadCarriesDpcdThroughTheRegisters) {
  DpCapabilities caps;
  caps.revision = 0x14;
  caps.max_link_rate = 0x1E;
  caps.max_lanes = 4;
  caps.tps4 = true;
  caps.extended = DpCapabilities::Extended{0x14, 0x1E};
  display_.dpSink()->applyCapabilities(caps);
  ASSERT_EQ(A::channelForCode(0x10), kChannel);

  // The reply is one header byte followed by the data, so the value at DPCD address a is reply[a +
  // 1].
  const auto r = transact(read(0x9, 0x000, 16));
  EXPECT_EQ(r.control & (A::kBusy | A::kTimeoutError | A::kReceiveError), 0u);
  ASSERT_EQ(r.reply.size(), 17u);
  EXPECT_EQ(r.reply[0], 0x00);  // AUX_ACK
  EXPECT_EQ(r.reply[1], 0x14);
  EXPECT_EQ(r.reply[2], 0x1E);
  EXPECT_EQ(r.reply[3], 0xC4);  // four lanes, TPS3, enhanced framing
  EXPECT_EQ(r.reply[4] & 0x81, 0x81);  // down-spread, TPS4
  EXPECT_EQ(r.reply[1 + 0x0E] & 0x80, 0x80);  // extended capability field present

  // The engine logged what went over the wire.
  ASSERT_EQ(aux_.log(kChannel).size(), 1u);
  const auto& t = aux_.log(kChannel)[0];
  ASSERT_TRUE(t.decoded);
  EXPECT_EQ(t.decoded->address, 0u);
  EXPECT_EQ(t.decoded->length, 16u);
  EXPECT_EQ(t.reply.size(), 17u);
}

TEST_F(AuxChannelTest, BusyStaysSetUntilTheReplyHasArrived) {
  // The registers are written by hand here because transact would step the clock by 100 us and
  // miss the exact moment of completion.
  bus_.write32(ctl() + 4, 0x90000000);  // native read 0x000, 1 byte
  bus_.write32(ctl(), A::kBusy | (3u << A::kTimeoutSelectShift) | (4u << A::kSizeShift));
  // Request 4 bytes (72 us) + 50 us sink delay + reply 2 bytes (56 us).
  clock_.advance(177);
  // The parts add up to 72 + 50 + 56 = 178 us, so at 177 us the engine must still be busy, and one
  // more microsecond finishes it.
  EXPECT_EQ(bus_.read32(ctl()) & (A::kBusy | A::kDone), A::kBusy);
  bus_.write32(ctl() + 4, 0xFFFFFFFF);  // ignored while busy
  EXPECT_EQ(aux_.ignoredWrites(kChannel), 1u);
  clock_.advance(1);
  const uint32_t c = bus_.read32(ctl());
  EXPECT_EQ(c & (A::kBusy | A::kDone), A::kDone);
  EXPECT_EQ((c & A::kSizeMask) >> A::kSizeShift, 2u);
  EXPECT_EQ(bus_.read32(ctl() + 4) >> 16, 0x0012u);  // ACK, revision 0x12
  // Done is write-1-to-clear; writing 0 there keeps it.
  bus_.write32(ctl(), c & ~A::kDone);
  EXPECT_TRUE(bus_.read32(ctl()) & A::kDone);
  // c has kDone set and kBusy clear, so writing it back clears the status without starting another
  // transfer.
  bus_.write32(ctl(), c);
  EXPECT_FALSE(bus_.read32(ctl()) & A::kDone);
}

TEST_F(AuxChannelTest, I2cOverAuxReadsTheEdidWithSegmentsEndToEnd) {
  // Four blocks, each filled with its own pattern.
  EdidBuilder b;
  // The extensions differ from each other in bytes 1 to 126, so a block served from the wrong
  // segment or offset fails the comparison at the end.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> ext(128);
    for (int k = 0; k < 127; ++k) ext[k] = uint8_t(0x10 * (i + 1) + k);
    ext[0] = 0xF0;
    b.addExtension(ext);
  }
  const auto edid = b.build();
  display_.setIdentification(edid);

  // ASSERT macros return void and cannot be used in a lambda that returns bool, so failures are
  // recorded here and the caller's ASSERT_TRUE stops the test.
  auto ok = [&](const Result& r) {
    EXPECT_EQ(r.control & (A::kTimeoutError | A::kReceiveError), 0u);
    EXPECT_FALSE(r.reply.empty());
    return !r.reply.empty() && r.reply[0] == 0x00;  // AUX_ACK | I2C_ACK
  };
  std::vector<uint8_t> got;
  for (unsigned block = 0; block < 4; ++block) {
    // A segment spans two blocks: block 3 is segment 1, offset 128. Each block ends with a STOP,
    // which resets the segment pointer, so both block 2 and block 3 write it again.
    const uint8_t segment = uint8_t(block / 2);
    if (segment) {
      ASSERT_TRUE(ok(transact(header(0x4, 0x30))));            // address-only write, MOT
      ASSERT_TRUE(ok(transact(write(0x4, 0x30, {segment}))));  // segment pointer
    }
    ASSERT_TRUE(ok(transact(header(0x4, 0x50))));
    ASSERT_TRUE(ok(transact(write(0x4, 0x50, {uint8_t(block % 2 * 128)}))));
    ASSERT_TRUE(ok(transact(header(0x5, 0x50))));  // address-only read, MOT
    // Eight reads of 16 bytes make one 128-byte block; the device's offset moves on between them,
    // so it is written only once per block.
    for (int chunk = 0; chunk < 8; ++chunk) {
      const auto r = transact(read(0x5, 0x50, 16));
      ASSERT_TRUE(ok(r));
      ASSERT_EQ(r.reply.size(), 17u);
      got.insert(got.end(), r.reply.begin() + 1, r.reply.end());
    }
    ASSERT_TRUE(ok(transact(header(0x1, 0x50))));  // address-only read without MOT: STOP
    EXPECT_FALSE(display_.dpSink()->i2cTransactionOpen());
  }
  EXPECT_EQ(got, edid);

  // An absent I2C device: AUX_ACK with I2C_NACK.
  const auto nack = transact(header(0x5, 0x37));
  ASSERT_EQ(nack.reply.size(), 1u);
  EXPECT_EQ(nack.reply[0], 0x40);
}

TEST_F(AuxChannelTest, NativeWritesStopAtTheEndOfWritableRanges) {
  struct Case {
    const char* name;
    uint32_t address;
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;
    size_t stored;
  };
  // A refused write answers NACK with the number of bytes taken. The last case starts at 0x3FE,
  // stores 0xA1 and 0xA2 at 0x3FE and 0x3FF, and stops at 0x400, giving 0x10, 0x02.
  const Case cases[] = {
      {"source_oui", 0x300, {0x11, 0x22, 0x33}, {0x00}, 3},
      {"set_power", 0x600, {0x01}, {0x00}, 1},
      {"read_only_caps", 0x000, {0x20}, {0x10, 0x00}, 0},
      {"runs_into_read_only", 0x3FE, {0xA1, 0xA2, 0xA3, 0xA4}, {0x10, 0x02}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the write, since bytes beyond the stored count must keep their old values.
    const auto before = display_.dpSink()->dpcd(c.address, c.data.size());
    const auto r = transact(write(0x8, c.address, c.data));
    EXPECT_EQ(r.reply, c.reply);
    const auto after = display_.dpSink()->dpcd(c.address, c.data.size());
    for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(after[i], i < c.stored ? c.data[i] : before[i]) << i;
  }
}

TEST_F(AuxChannelTest, FaultsShowUpInRegistersAsTheStandardSays) {
  // The I2C cases address the EDID device at 0x50, which must acknowledge once the fault is used
  // up.
  display_.setIdentification(EdidBuilder().build());
  struct Case {
    const char* name;
    AuxFault fault;
    std::vector<uint8_t> request;
    uint32_t status;             // time-out / receive-error bits expected
    std::vector<uint8_t> reply;  // expected bytes received (size field)
  };
  const std::vector<uint8_t> rd4 = read(0x9, 0x000, 4);
  // ACK and the first four DPCD bytes of a sink with default capabilities. Partial cuts this reply
  // to two data bytes, and Long adds two zero bytes to it.
  const std::vector<uint8_t> caps = {0x00, 0x12, 0x14, 0xC4, 0x01};
  // Only a missing reply sets the time-out bit. A receive error still leaves the bytes readable,
  // and an empty reply completes with size 0 and no error bit.
  const Case cases[] = {
      {"defer", fault(AuxFault::NativeDefer), rd4, 0, {0x20}},
      {"nack", fault(AuxFault::NativeNack), rd4, 0, {0x10}},
      {"no_reply_times_out", fault(AuxFault::NoReply), rd4, A::kTimeoutError, {}},
      {"receive_error", fault(AuxFault::ReceiveError), rd4, A::kReceiveError, caps},
      {"partial", fault(AuxFault::Partial, 1, 2), rd4, 0, {0x00, 0x12, 0x14}},
      {"long", fault(AuxFault::Long, 1, 2), rd4, 0, {0x00, 0x12, 0x14, 0xC4, 0x01, 0x00, 0x00}},
      {"i2c_defer", fault(AuxFault::I2cDefer), header(0x5, 0x50), 0, {0x80}},
      {"i2c_nack_write_count", fault(AuxFault::I2cNack, 1, 1), write(0x4, 0x50, {0, 0}), 0, {0x40, 0x01}},
      {"i2c_partial_write", fault(AuxFault::Partial, 1, 1), write(0x4, 0x50, {0, 0}), 0, {0x00, 0x01}},
      {"native_write_nack_count", fault(AuxFault::NativeNack, 1, 0), write(0x8, 0x600, {1}), 0, {0x10, 0x00}},
      {"empty_reply", fault(AuxFault::Empty), rd4, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display_.dpSink()->injectFault(c.fault);
    const auto r = transact(c.request);
    EXPECT_TRUE(r.control & A::kDone);
    EXPECT_EQ(r.control & (A::kTimeoutError | A::kReceiveError), c.status);
    EXPECT_EQ(r.reply, c.reply);
    // The fault was used up: the same request now succeeds.
    const auto again = transact(c.request);
    EXPECT_EQ(again.control & (A::kTimeoutError | A::kReceiveError), 0u);
    ASSERT_FALSE(again.reply.empty());
    EXPECT_EQ(again.reply[0], 0x00);
    // The I2C requests above keep the transaction open, and it must not reach into the next case.
    transact(header(0x1, 0x50));  // end any I2C transaction
  }

  // DEFER n times, then the answer.
  display_.dpSink()->injectFault(fault(AuxFault::NativeDefer, 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(transact(rd4).reply, std::vector<uint8_t>{0x20});
  EXPECT_EQ(transact(rd4).reply, caps);
}

TEST_F(AuxChannelTest, OversizeRequestsAreRefusedAndABusySinkDefers) {
  display_.setIdentification(EdidBuilder().build());
  DpSink& sink = *display_.dpSink();
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    size_t replyBytes;  // header included
    uint8_t header;
  };
  const Case cases[] = {
      {"native read of 16", read(0x9, 0x000, 16), 17, 0x00},
      {"native read of 17", read(0x9, 0x000, 17), 1, 0x10},
      {"I2C read of 17", read(0x5, 0x50, 17), 1, 0x10},
      {"native read of 256", read(0x9, 0x000, 256), 1, 0x10},
  };
  // Running total of NACKed requests: 0, 1, 2, 3 after the four cases. A request for more than 16
  // bytes is refused with a bare NACK and is not a receive error.
  uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = transact(c.request);
    ASSERT_EQ(r.reply.size(), c.replyBytes);
    EXPECT_EQ(r.reply[0], c.header);
    EXPECT_EQ(r.control & A::kReceiveError, 0u);
    refused += c.header == 0x10;
    EXPECT_EQ(sink.oversizeRequests(), refused);
  }
  transact(header(0x1, 0x50));

  // Busy for 2 ms from its first request: AUX_DEFER until then.
  sink.setBusyFor(2000);
  // The loop below stops at 1900 us to keep a margin: a request begun just before that has arrived
  // 72 us later, still inside the 2000 us busy time.
  const uint64_t first = clock_.now();
  EXPECT_EQ(transact(read(0x9, 0x000, 1)).reply, std::vector<uint8_t>{0x20});
  while (clock_.now() - first < 1900) EXPECT_EQ(transact(read(0x9, 0x000, 1)).reply[0], 0x20);
  clock_.advance(2000);
  EXPECT_EQ(transact(read(0x9, 0x000, 1)).reply[0], 0x00);
}

TEST_F(AuxChannelTest, SilentChannelsTimeOut) {
  // Declared outside the cases because their setups capture it by reference and it is attached
  // again after the loop.
  Display panel(Display::Kind::Edp);
  struct Case {
    const char* name;
    std::function<void()> setup;
    AuxChannelModel::Transaction::Silence why;
  };
  // Each setup breaks one condition for an answer, and the log must name the matching cause. The
  // slow sink counts as silent because its 2000 us delay exceeds the 1600 us time-out.
  const Case cases[] = {
      {"no_sink", [&] { aux_.attach(kChannel, nullptr); }, AuxChannelModel::Transaction::NoSink},
      {"unpowered_panel",
       [&] {
         panel.dpSink()->setPanelPowered(false);
         aux_.attach(kChannel, panel.dpSink());
       },
       AuxChannelModel::Transaction::SinkSilent},
      {"unpowered_channel",
       [&] { aux_.setPowerQuery(kChannel, [] { return false; }); },
       AuxChannelModel::Transaction::ChannelUnpowered},
      {"slow_sink",
       [&] { display_.dpSink()->setReplyDelay(2000); },
       AuxChannelModel::Transaction::SinkSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const uint64_t start = clock_.now();
    const auto r = transact(read(0x9, 0x000, 1));
    EXPECT_EQ(r.control & (A::kDone | A::kTimeoutError | A::kBusy), A::kDone | A::kTimeoutError);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(aux_.log(kChannel).back().silence, c.why);
    // 1600 us time-out after the 72 us request.
    EXPECT_GE(clock_.now() - start, 1672u);
    // Undoes whatever any setup changed, so every case starts with a powered channel and the DP
    // sink at its 50 us delay.
    aux_.attach(kChannel, display_.dpSink());
    aux_.setPowerQuery(kChannel, nullptr);
    display_.dpSink()->setReplyDelay(50);
  }
  // A powered panel answers.
  aux_.attach(kChannel, panel.dpSink());
  // The unpowered_panel case left the panel off, so it has to be switched on before it can reply.
  panel.dpSink()->setPanelPowered(true);
  const auto r = transact(read(0x9, 0x700, 1));
  EXPECT_EQ(r.reply, (std::vector<uint8_t>{0x00, 0x03}));
}

}  // namespace
}  // namespace sim
