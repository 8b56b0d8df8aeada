// DSI command packets through the simulated command FIFO: what the panel
// receives (type, channel, payload, ECC and checksum), the refusals, and the
// FIFO waits.
#include <cstring>

#include "dsi_rig.h"

namespace dsitest {
namespace {

TEST(DsiFraming, ChecksumIsTheStandardCrc16) {
  const char* check = "123456789";
  // The nine digits are the customary check input for CRCs, and strlen leaves the terminating zero
  // out of the sum.
  EXPECT_EQ(sim::DsiChecksum(reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0x6F91);
}

TEST(DsiFraming, EccCorrectsEverySingleBitAndRefusesDoubleErrors) {
  const uint32_t header = 0x0A2C39;  // DCS long write, VC 0, 0x0A2C bytes
  const uint8_t ecc = sim::DsiEcc(header);
  for (unsigned bit = 0; bit < 24; ++bit) {
    uint32_t received = header ^ (1u << bit);
    // The header is corrected in place, so each round starts from a fresh damaged copy.
    ASSERT_TRUE(sim::DsiCorrectHeader(&received, ecc)) << bit;
    EXPECT_EQ(received, header) << "bit " << bit;
  }
  unsigned refused = 0;
  for (unsigned a = 0; a < 24; ++a)
    for (unsigned b = a + 1; b < 24; ++b) {
      uint32_t received = header ^ (1u << a) ^ (1u << b);
      // A double error counts as refused if the call reports failure or if it yields some other
      // header. All 24 x 23 / 2 = 276 bit pairs must end in one of these two ways.
      refused += !sim::DsiCorrectHeader(&received, ecc) || received != header;
    }
  EXPECT_EQ(refused, 24u * 23u / 2u) << "a double error must never come out as the sent header";
}

using DsiPacketTest = DsiRig;

// One packet and what should arrive. The received bytes are listed apart from the payload because
// a short packet carries two data bytes on the wire: sending 0x11 alone arrives as 0x11 0x00.
struct PacketCase {
  const char* name;
  uint8_t type;
  uint8_t channel;
  uint8_t modeFlag;
  Bytes payload;
  bool isLong;
  Bytes received;  // what the panel gets as payload
};

TEST_F(DsiPacketTest, PanelReceivesWhatWasSent) {
  Bytes longPayload(250);
  // The step 7 is odd, so the 250 values, taken modulo 256, are all different and a lost, repeated
  // or swapped byte shows. 250 is also the longest payload accepted: RefusedPackets has 251 turned
  // away. It fills 62 words and half of another.
  for (size_t i = 0; i < longPayload.size(); ++i) longPayload[i] = uint8_t(i * 7 + 1);
  const std::vector<PacketCase> cases = {
      {"dcs short, no parameter", kDsiDcsShortWrite0, 0, 1, {0x11}, false, {0x11, 0x00}},
      {"dcs short, one parameter, channel 2", kDsiDcsShortWrite1, 2, 1, {0x51, 0x80}, false, {0x51, 0x80}},
      {"generic short, low power", kDsiGenericShortWrite2, 1, 0, {0xB0, 0x04}, false, {0xB0, 0x04}},
      {"dcs long, partial last word", kDsiDcsLongWrite, 3, 1, {0x2A, 0, 0, 0x07, 0x7F}, true, {0x2A, 0, 0, 0x07, 0x7F}},
      {"generic long, 250 bytes", kDsiGenericLongWrite, 0, 1, longPayload, true, longPayload},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The host keeps its log across the loop, so each case is measured against the count before
    // it.
    const size_t before = host().packets().size();
    const DsiPacket p = {c.type, c.channel, c.modeFlag, uint16_t(c.payload.size()), kDsiPortA, c.payload.data()};
    ASSERT_EQ(DsiSendPacket(&p), EFI_SUCCESS);
    clock().advance(5000);
    const auto& log = host().packets();
    ASSERT_EQ(log.size(), before + 1);
    const sim::DsiPacketRecord& r = log.back();
    EXPECT_EQ(r.port, 8u);
    EXPECT_EQ(r.dataType, c.type);
    EXPECT_EQ(r.virtualChannel, c.channel);
    EXPECT_EQ(r.longPacket, c.isLong);
    // Mode flag 0 asks for low-power transmission and 1 for high speed.
    EXPECT_EQ(r.lowPower, c.modeFlag == 0);
    EXPECT_EQ(r.payload, c.received);
    EXPECT_TRUE(r.eccValid);
    EXPECT_TRUE(r.checksumValid);
  }
  // Checked once at the end, since the diagnostics cover the register traffic of all the cases.
  EXPECT_TRUE(bus().diagnostics().empty()) << bus().diagnostics().front();
}

TEST_F(DsiPacketTest, RefusedPacketsSendNothing) {
  const Bytes three = {1, 2, 3};
  // One byte over the limit.
  const Bytes big(251, 0x5A);
  struct Case {
    const char* name;
    uint8_t type;
    uint16_t length;
    const uint8_t* payload;
    uint32_t port;
  } cases[] = {
      {"length 0", kDsiDcsShortWrite0, 0, three.data(), kDsiPortA},
      {"unknown data type", 0x09, 1, three.data(), kDsiPortA},
      {"short packet of 3 bytes", kDsiDcsShortWrite1, 3, three.data(), kDsiPortA},
      {"long packet of 251 bytes", kDsiDcsLongWrite, 251, big.data(), kDsiPortA},
      {"no payload", kDsiDcsShortWrite0, 1, nullptr, kDsiPortA},
      {"not a DSI port", kDsiDcsShortWrite0, 1, three.data(), 2},
  };
  for (const Case& c : cases) {
    const DsiPacket p = {c.type, 0, 1, c.length, c.port, c.payload};
    EXPECT_EQ(DsiSendPacket(&p), EFI_INVALID_PARAMETER) << c.name;
  }
  // Time passes before the log is checked, so that a packet queued by mistake would have gone out
  // and be seen.
  clock().advance(5000);
  EXPECT_TRUE(host().packets().empty());
  // A refusal comes before the hardware is touched: not even a register write is allowed.
  EXPECT_TRUE(rig().writes().empty());
}

TEST_F(DsiPacketTest, PortNineHasItsOwnFifo) {
  const Bytes data = {0x29};
  const DsiPacket p = {kDsiDcsShortWrite0, 0, 1, 1, kDsiPortB, data.data()};
  ASSERT_EQ(DsiSendPacket(&p), EFI_SUCCESS);
  clock().advance(1000);
  ASSERT_EQ(host().packets().size(), 1u);
  EXPECT_EQ(host().packets()[0].port, 9u);
}

TEST_F(DsiPacketTest, FullFifoTimesOutAfterTwelveChecks) {
  // A stalled host does not drain its FIFOs, so what is queued stays there and the full state is
  // reached by counting.
  start({{"stalled", true}});
  const Bytes data = {0x28};
  const DsiPacket p = {kDsiDcsShortWrite0, 0, 1, 1, kDsiPortA, data.data()};
  for (unsigned i = 0; i < sim::dsi::kHeaderEntries; ++i) ASSERT_EQ(DsiSendPacket(&p), EFI_SUCCESS) << i;
  const uint64_t t0 = rig().now();
  EXPECT_EQ(DsiSendPacket(&p), EFI_TIMEOUT);
  // Twelve checks have eleven pauses between them, and there is no pause after the last check.
  EXPECT_EQ(rig().now() - t0, 11u * kDsiFifoPauseUs);
  EXPECT_TRUE(bus().diagnostics().empty()) << "the driver must not write into a full FIFO";

  // A long packet waits for payload room the same way.
  start({{"stalled", true}});
  const Bytes fill(248, 0x11);
  const DsiPacket big = {kDsiDcsLongWrite, 0, 1, 248, kDsiPortA, fill.data()};
  ASSERT_EQ(DsiSendPacket(&big), EFI_SUCCESS);  // 62 words
  // Three more words on top of the 62 already queued. The header FIFO still has room, so it is the
  // payload space that makes this wait.
  const Bytes more(12, 0x22);
  const DsiPacket next = {kDsiDcsLongWrite, 0, 1, 12, kDsiPortA, more.data()};
  EXPECT_EQ(DsiSendPacket(&next), EFI_TIMEOUT);
  EXPECT_TRUE(bus().diagnostics().empty());

  // Only the returned status is checked from here on. The host is still stalled, so this success
  // does not show that the packet was queued.
  gDriver.lifecycle.RelaxedHardwareMode = TRUE;
  EXPECT_EQ(DsiSendPacket(&next), EFI_SUCCESS) << "every outcome is success under relaxed hardware mode";
}

TEST_F(DsiPacketTest, WaitIdleDrainsAndSendsAClosingNop) {
  const Bytes data = {0x28};
  const DsiPacket p = {kDsiDcsShortWrite0, 0, 1, 1, kDsiPortA, data.data()};
  ASSERT_EQ(DsiSendPacket(&p), EFI_SUCCESS);
  // The test does not advance the clock itself: the wait has to let enough simulated time pass for
  // both packets to leave.
  ASSERT_EQ(DsiWaitIdle(&output_), EFI_SUCCESS);
  const auto& log = host().packets();
  ASSERT_EQ(log.size(), 2u) << "the queued packet and the nop, both sent before the wait ends";
  EXPECT_EQ(log[1].dataType, kDsiDcsShortWrite0);
  EXPECT_EQ(log[1].payload, (Bytes{0x00, 0x00}));
  // The nop goes out in low power although the queued packet used high speed.
  EXPECT_TRUE(log[1].lowPower);

  // Starting again gives a host that does not drain, so the wait for an empty FIFO must end by
  // timeout.
  start({{"stalled", true}});
  ASSERT_EQ(DsiSendPacket(&p), EFI_SUCCESS);
  EXPECT_EQ(DsiWaitIdle(&output_), EFI_TIMEOUT);
}

TEST_F(DsiPacketTest, IoPowerHandshake) {
  ASSERT_EQ(DsiIoPowerUp(&output_), EFI_SUCCESS);
  EXPECT_TRUE(host().ioEnabled(8));
  // Index 0 of the state bits belongs to port 8. The test looks at both the host model and the
  // register, because the driver can see only the register.
  EXPECT_NE(rig().reg(sim::dsi::kIoPowerControl) & sim::dsi::kIoPowerState[0], 0u);
  DsiIoPowerDown(&output_);
  EXPECT_FALSE(host().ioEnabled(8));
  EXPECT_EQ(rig().reg(sim::dsi::kIoPowerControl) & sim::dsi::kIoPowerState[0], 0u);
}

TEST_F(DsiPacketTest, PollRegisterBudgetIsRoundedToSteps) {
  // Port status bit 20 stays set while the port is enabled.
  bus().write32(sim::dsi::kPortBase[0] + sim::dsi::kPortControl, 1u << 31);
  // Time is spent in steps of 100 us, rounded up and with at least one step: 0 and 50 wait 100,
  // and 250 waits 300.
  struct Case {
    uint32_t budget;
    uint64_t waited;
  } cases[] = {{0, 100}, {50, 100}, {100, 100}, {250, 300}, {500, 500}};
  for (const Case& c : cases) {
    const uint64_t t0 = rig().now();
    // The bit never clears, so each call uses up its whole budget and the elapsed time shows the
    // rounding.
    EXPECT_EQ(DsiPollRegister(kDsiPortA, kDsiPortStatus, kDsiPortBusy, DsiWant::Clear, c.budget), EFI_TIMEOUT);
    EXPECT_EQ(rig().now() - t0, c.waited) << c.budget;
  }
  // The same bit satisfies the opposite condition, so this succeeds.
  EXPECT_EQ(DsiPollRegister(kDsiPortA, kDsiPortStatus, kDsiPortBusy, DsiWant::Set, 100), EFI_SUCCESS);
}

}  // namespace
}  // namespace dsitest
