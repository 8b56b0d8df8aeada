// The panel command-sequence interpreter and the DSI enable and disable
// sequences, judged by what the simulated panel received and when.
#include "dsi_rig.h"
#include "modeset/enable_sequences.h"
#include "sim/display/hotplug_model.h"
#include "sim/display/panel_control_model.h"

namespace dsitest {
namespace {

using DsiSequenceRunTest = DsiRig;

Bytes FixedSkip() {
  // 17 bytes in all, kind included. The filler is none of the element kinds used here, so an
  // interpreter that stepped by any shorter length would land on 0xEE instead of the next element.
  Bytes e(17, 0xEE);
  e[0] = 6;
  return e;
}

constexpr uint32_t kLinesA = sim::PanelControlModel::kLinesA;

TEST_F(DsiSequenceRunTest, ElementsRunInOrderWithTheirWaits) {
  // The kind 5 element carries its own length in byte 7: 2 here, so 8 + 2 = 10 bytes are skipped.
  // The packet placed after both skipped elements shows that each was stepped over exactly.
  useSequences(SequenceBlock(3, 0,
                             {{1, Cat({Packet(kDsiDcsShortWrite0, {0x11}), Delay(120000), Line(3, 1),
                                       Packet(kDsiDcsLongWrite, {0xB0, 0x04, 0x00}), {5, 0, 0, 0, 0, 0, 0, 2, 9, 9},
                                       FixedSkip(), Packet(kDsiDcsShortWrite0, {0x29})})}}));
  const uint64_t t0 = rig().now();
  ASSERT_EQ(RunPanelSequence(&output_, 1), EFI_SUCCESS);
  clock().advance(1000);
  const auto& log = host().packets();
  ASSERT_EQ(log.size(), 3u);
  // A short packet has two data bytes, so a single command byte arrives with a zero behind it.
  EXPECT_EQ(log[0].payload, (Bytes{0x11, 0x00}));
  EXPECT_EQ(log[1].payload, (Bytes{0xB0, 0x04, 0x00}));
  EXPECT_EQ(log[2].payload, (Bytes{0x29, 0x00}));
  // The first packet must not wait for the delay that follows it; only what comes after that
  // element is held back.
  EXPECT_LT(log[0].queued_us, t0 + 1000);
  EXPECT_GE(log[1].queued_us, t0 + 120000) << "the delay element stalls before the next packet";
  const auto& lines = machine().model<sim::PanelControlModel>("panel_control")->writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value, 0x0Fu);
  EXPECT_GE(lines[0].time_us, t0 + 120000);
  // Compares positions in the register log, because the line write and the next packet may carry
  // the same timestamp. Header write 1 is the second packet.
  EXPECT_LT(writeIndex(kLinesA, 0), writeIndex(sim::dsi::kPortBase[0] + sim::dsi::kHeader, 1));
}

TEST_F(DsiSequenceRunTest, PanelControlLines) {
  struct Case {
    uint8_t line, level;
    uint32_t reg, before, after;
  } cases[] = {
      {0, 1, sim::hpd::kControlA, 0x00000808, 0x00000804},
      {0, 0, sim::hpd::kControlA, 0x0000080C, 0x00000800},
      {5, 1, sim::hpd::kControlA, 0x00000088, 0x00000048},
      {3, 0, kLinesA, 0x12345678, 0x07},
      {4, 1, kLinesA, 0, 0xF00},
      {9, 0, sim::PanelControlModel::kLinesB, 0, 0x700},
      {2, 1, sim::pps::kBase[0] + sim::pps::kControl, 0x00000002, 0x00000006},
      {7, 0, sim::pps::kBase[1] + sim::pps::kControl, 0x00000006, 0x00000002},
  };
  for (const Case& c : cases) {
    bus().write32(c.reg, c.before);
    ASSERT_EQ(PanelLineSet(c.line, c.level, FALSE), EFI_SUCCESS);
    EXPECT_EQ(rig().reg(c.reg), c.after) << "line " << int(c.line) << " level " << int(c.level);
  }
  EXPECT_EQ(PanelLineSet(10, 1, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PanelLineSet(1, 1, TRUE), EFI_UNSUPPORTED);
}

TEST_F(DsiSequenceRunTest, ExtraLineFlagStopsTheSequenceFromVersionFour) {
  // The value 0x3 holds the level in bit 0 and the extra flag in bit 1. The packet behind it shows
  // whether the sequence went on.
  const std::map<uint8_t, Bytes> seqs = {{1, Cat({Line(3, 0x3), Packet(kDsiDcsShortWrite0, {0x29})})}};
  useSequences(SequenceBlock(4, 0, seqs));
  EXPECT_EQ(RunPanelSequence(&output_, 1), EFI_UNSUPPORTED);
  clock().advance(1000);
  EXPECT_TRUE(host().packets().empty());

  useSequences(SequenceBlock(3, 0, seqs));
  EXPECT_EQ(RunPanelSequence(&output_, 1), EFI_SUCCESS) << "older blocks do not have the flag";
  clock().advance(1000);
  // One packet in total, as the version 4 run left none in the same log.
  EXPECT_EQ(host().packets().size(), 1u);
}

TEST_F(DsiSequenceRunTest, MalformedSequencesStopWithoutActing) {
  // Each sequence is stored with exactly the bytes given (no end element
  // appended), so the element that overruns it is the last one.
  struct Case {
    const char* name;
    Bytes elements;
    EFI_STATUS status;
    // Packets sent before the fault is found. Elements run as they are read, so a whole packet
    // without an end element still goes out, while an element cut short has no effect.
    size_t packets;
  } cases[] = {
      {"first element ends it", {0}, EFI_SUCCESS, 0},
      {"no end element", Packet(kDsiDcsShortWrite0, {0x11}), EFI_INVALID_PARAMETER, 1},
      {"unknown kind", {7, 0, 0, 0, 0}, EFI_INVALID_PARAMETER, 0},
      {"packet longer than the sequence", {1, 0, 1, 0x39, 40, 0, 1, 2, 3, 0}, EFI_INVALID_PARAMETER, 0},
      {"packet header cut", {1, 0, 1}, EFI_INVALID_PARAMETER, 0},
      {"delay cut", {2, 0, 0x10}, EFI_INVALID_PARAMETER, 0},
      {"line cut", {3, 0, 0, 3}, EFI_INVALID_PARAMETER, 0},
      {"i2c data past the sequence", {4, 0, 0, 0, 0, 0x2C, 0, 1, 9, 0}, EFI_INVALID_PARAMETER, 0},
      {"skipped element past the sequence", {5, 0, 0, 0, 0, 0, 0, 30, 0}, EFI_INVALID_PARAMETER, 0},
      {"fixed skip cut", {6, 0, 0, 0}, EFI_INVALID_PARAMETER, 0},
  };
  // The length cases claim more than is left: the packet asks for 40 bytes with 4 remaining, the
  // I2C write for 9 with 1, and the skipped element for 30 with 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts over for each case, because the packet and line logs would otherwise add up from one
    // case to the next.
    start(nlohmann::json::object());
    useSequences(SequenceBlock(3, 0, {{1, c.elements}}, /*raw=*/true));
    EXPECT_EQ(RunPanelSequence(&output_, 1), c.status);
    clock().advance(1000);
    EXPECT_EQ(host().packets().size(), c.packets);
    EXPECT_TRUE(machine().model<sim::PanelControlModel>("panel_control")->writes().empty());
  }
}

TEST_F(DsiSequenceRunTest, AbsentAndOutOfRangeSequences) {
  useSequences(SequenceBlock(3, 0, {{1, Packet(kDsiDcsShortWrite0, {0x11})}}));
  // A valid number without a stored sequence counts as nothing to do, so panels may leave
  // sequences out. Numbers 0 and 12 lie just outside the range and are errors.
  EXPECT_EQ(RunPanelSequence(&output_, 2), EFI_SUCCESS);
  EXPECT_EQ(RunPanelSequence(&output_, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunPanelSequence(&output_, 12), EFI_INVALID_PARAMETER);
  clock().advance(1000);
  EXPECT_TRUE(host().packets().empty());
}

TEST_F(DsiSequenceRunTest, DualLinkPanelsChooseThePortByElementFlags) {
  // Bit 0 of the flags marks the panel as dual link, which lets each packet choose its port.
  setConfig(0, 0x1, 0);
  useSequences(SequenceBlock(3, 0,
                             {{1, Cat({Packet(kDsiDcsShortWrite0, {0x11}, 0x01), Packet(kDsiDcsShortWrite0, {0x12}, 0x09),
                                       Packet(kDsiDcsShortWrite0, {0x13}, 0x15)})}}));
  // The output itself is on port 9, so the first packet reaching port 8 shows that the element's
  // flags decide and not the output's port.
  output_.PortNumber = kDsiPortB;
  ASSERT_EQ(RunPanelSequence(&output_, 1), EFI_SUCCESS);
  clock().advance(1000);
  const auto& log = host().packets();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].port, 8u);
  // Flags 0x09 have bit 3 set and 0x15 have bit 4 set; either leads to port 9, while 0x01 has both
  // clear and went to port 8.
  EXPECT_EQ(log[1].port, 9u);
  EXPECT_EQ(log[2].port, 9u);
  // The channel sits in bits 1 and 2 of the flags: 0x15 >> 1 is 10, and 10 & 3 is 2.
  EXPECT_EQ(log[2].virtualChannel, 2u);
}

TEST_F(DsiSequenceRunTest, LinkClockRaisedToTheBurstTarget) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint16_t flags;
    uint32_t target;
    uint32_t ratio, clock;
  } cases[] = {
      {"not burst", 2u << 6, 3u << 2, 900000, 100, kPixelClockKHz},
      {"burst, no target", 3u << 6, 3u << 2, 0, 100, kPixelClockKHz},
      // 4 lanes: 24 x 148500 / 4 = 891,000 kbit/s per lane.
      {"burst, target above the need", 3u << 6, 3u << 2, 1000000, 113, 167805},
      {"burst, target below the need", 3u << 6, 3u << 2, 800000, 100, kPixelClockKHz},
      // 2 lanes: 1,782,000 per lane.
      {"burst, two lanes", 3u << 6, 1u << 2, 1782000, 100, kPixelClockKHz},
  };
  // The ratio is a percentage rounded up: 1,000,000 / 891,000 is 112.2%, so 113, and 148500 x 113
  // / 100 = 167805 kHz. It never falls below 100, so a target under the need changes nothing. With
  // two lanes the target equals the need exactly and also stays at 100.
  for (const Case& c : cases) {
    setConfig(c.mode, c.flags, c.target);
    EXPECT_EQ(DsiComputeLinkClock(&output_), c.ratio) << c.name;
    // The clock is stored in the panel record and not reset between cases, so the case after
    // 167805 also shows that each call writes it afresh.
    EXPECT_EQ(panel_.DsiLinkClockKHz, c.clock) << c.name;
  }
}

// A panel as a board describes it: sequence 10 switches its supply on
// through control line 1, sequence 1 initialises it, 5 holds it in reset,
// 11 switches the supply off; the disable path adds 7, 4 and 9.
Bytes BoardPanelBlock() {
  // The first packet has flags 0 and is expected in low-power mode; the others use the default
  // flags of 1. The delays at the ends of sequences are part of the contract, since the tests
  // measure them up to the first action of the next step.
  return SequenceBlock(
      3, 0,
      {{1, Cat({Packet(kDsiGenericShortWrite2, {0xB0, 0x04}, 0), Packet(kDsiDcsLongWrite, {0x2A, 0, 0, 0x07, 0x7F}),
                Packet(kDsiDcsShortWrite0, {0x11}), Delay(120000), Packet(kDsiDcsShortWrite0, {0x29})})},
       {4, Cat({Packet(kDsiDcsShortWrite0, {0x28}), Delay(20000)})},
       {5, Cat({Line(3, 0), Delay(1000)})},
       {7, Line(2, 0)},
       {9, Cat({Packet(kDsiDcsShortWrite0, {0x10}), Delay(80000)})},
       {10, Cat({Line(1, 1), Delay(2000), Line(3, 1), Delay(5000)})},
       {11, Line(1, 0)}});
}

TEST_F(DsiSequenceRunTest, EnablePowersRunsAndReportsDeviceError) {
  useSequences(BoardPanelBlock());
  const uint64_t t0 = rig().now();
  // The error is the expected result even when every step has run and the panel is off again. The
  // status thus does not tell which steps were taken; the logs below do.
  EXPECT_EQ(DsiEnable(&output_), EFI_DEVICE_ERROR);
  clock().advance(1000);

  const auto& log = host().packets();
  ASSERT_EQ(log.size(), 4u) << "sequence 1's four packets";
  EXPECT_EQ(log[0].dataType, kDsiGenericShortWrite2);
  EXPECT_TRUE(log[0].lowPower);
  EXPECT_EQ(log[1].payload, (Bytes{0x2A, 0, 0, 0x07, 0x7F}));
  EXPECT_EQ(log[2].payload, (Bytes{0x11, 0x00}));
  EXPECT_EQ(log[3].payload, (Bytes{0x29, 0x00}));
  EXPECT_GE(log[3].queued_us, log[2].queued_us + 120000);
  for (const auto& p : log) EXPECT_TRUE(p.eccValid && p.checksumValid);

  // Supply on (sequence 10) before the first packet, after the power-on
  // delay; reset line released in sequence 10 and held again in sequence 5,
  // then the supply switched off (sequence 11) after the power-off delay.
  const auto control = rig().writesTo(sim::pps::kBase[0] + sim::pps::kControl);
  // Exactly two writes: one switches the supply on and one switches it off. Another write to this
  // register would shift the indexes used below.
  ASSERT_EQ(control.size(), 2u);
  EXPECT_NE(control[0].value & sim::pps::kControlPowerOn, 0u);
  EXPECT_EQ(control[1].value & sim::pps::kControlPowerOn, 0u);
  // At least 8000 us: 2000 and 5000 from the delays in sequence 10, then 10 x 100 for the power-on
  // delay. Sending earlier would address a panel that is not ready.
  EXPECT_GE(log[0].queued_us, control[0].time_us + 2000 + 5000 + 10 * 100);
  const auto& lines = machine().model<sim::PanelControlModel>("panel_control")->writes();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].value, 0x0Fu);
  EXPECT_EQ(lines[1].value, 0x07u);
  EXPECT_GT(lines[1].time_us, log[3].queued_us);
  // At least 4000 us: the 1000 us delay in sequence 5, then 30 x 100 for the power-off delay.
  EXPECT_GE(control[1].time_us, lines[1].time_us + 1000 + 30 * 100);

  // The DSI I/O handshake: requested, acknowledged, released.
  const auto io = rig().writesTo(sim::dsi::kIoPowerControl);
  ASSERT_EQ(io.size(), 2u);
  EXPECT_NE(io[0].value & 0x2u, 0u);
  EXPECT_EQ(io[1].value & 0x2u, 0u);
  // Header write 3 is the fourth and last packet, so the handshake starts only after the panel has
  // been initialised, and it is released before the reset line is held again.
  EXPECT_GT(writeIndex(sim::dsi::kIoPowerControl, 0), writeIndex(sim::dsi::kPortBase[0] + sim::dsi::kHeader, 3));
  EXPECT_LT(io[1].time_us, lines[1].time_us);
  EXPECT_FALSE(host().ioEnabled(8));

  EXPECT_FALSE(panelPowered()) << "the enable leaves the panel off";
  // Bit 29 is the hold taken for powering on. It has to be given back on every way out, which the
  // failure cases check as well.
  EXPECT_EQ(rig().reg(0xC2020) & (1u << 29), 0u);
  EXPECT_GT(rig().now(), t0 + 120000);
  EXPECT_TRUE(bus().diagnostics().empty()) << bus().diagnostics().front();
}

TEST_F(DsiSequenceRunTest, EnableFailures) {
  // A failing initialisation skips sequence 5 but still powers the panel off.
  useSequences(SequenceBlock(3, 0,
                             {{1, Packet(0x3F, {0x11})}, {5, Line(3, 0)}, {10, Line(1, 1)}, {11, Line(1, 0)}}));
  EXPECT_EQ(DsiEnable(&output_), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine().model<sim::PanelControlModel>("panel_control")->writes().empty());
  EXPECT_FALSE(panelPowered());

  // A link clock above the output's limit: no I/O power handshake.
  start(nlohmann::json::object());
  useSequences(BoardPanelBlock());
  // Set after start(), which puts the normal pixel clock back. The panel has been powered by then,
  // so the refusal must also switch it off.
  output_.Timing.PixelClockKHz = 500000;
  EXPECT_EQ(DsiEnable(&output_), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(rig().writesTo(sim::dsi::kIoPowerControl).empty());
  EXPECT_FALSE(panelPowered());

  // A power-on sequence that never switches the supply on.
  start(nlohmann::json::object());
  useSequences(SequenceBlock(3, 0, {{10, Delay(100)}}));
  // Only failure is required here, not a particular status; what counts is the state left behind.
  EXPECT_NE(DsiEnable(&output_), EFI_SUCCESS);
  EXPECT_EQ(rig().reg(0xC2020) & (1u << 29), 0u) << "the failed power-on releases the hold";
  EXPECT_FALSE(panelPowered()) << "and leaves the supply off";

  // A sequencer that powers the panel without showing its power-on request
  // (the bit reads back 0): the panel cannot be driven through it and its
  // supply goes off again.
  start(nlohmann::json::object(),
        {{"panel_power", {{"panels", {{{"index", 0}, {"ready_after_us", 1000}, {"request_reads_clear", true}}}}}}});
  useSequences(SequenceBlock(3, 0, {{10, Line(1, 1)}, {11, Line(1, 0)}}));
  EXPECT_EQ(DsiEnable(&output_), EFI_UNSUPPORTED);
  EXPECT_EQ(rig().reg(0xC2020) & (1u << 29), 0u);
  // Asks the model itself, because this sequencer's request bit reads back 0 and could not show
  // whether the supply was really switched off.
  EXPECT_FALSE(pps().supplyOn(0)) << "the supply the power-on sequence switched on stays on";

  // Dual link off pipe 0.
  start(nlohmann::json::object());
  setConfig(0, 0x1, 0);
  output_.Pipe = 1;
  EXPECT_EQ(DsiEnable(&output_), EFI_DEVICE_ERROR);
  // Refused before any register is written, so there is nothing to undo.
  EXPECT_TRUE(rig().writes().empty());
}

TEST_F(DsiSequenceRunTest, DisableLeavesThePanelOff) {
  useSequences(BoardPanelBlock());
  // The panel lit as a DSI host would leave it.
  bus().write32(sim::pps::kBase[0] + sim::pps::kControl, sim::pps::kControlPowerOn | sim::pps::kControlBacklight);
  clock().advance(200000);
  // The wait is far longer than the 1000 us ready time. Without a powered panel at this point, the
  // powered-off check at the end would prove nothing.
  ASSERT_TRUE(panelPowered());
  bus().write32(sim::dsi::kTranscoder[0], 1u << 31);
  bus().write32(sim::dsi::kPortBase[0] + sim::dsi::kPortControl, 1u << 31);
  // Brings up the I/O power that the disable must take down; otherwise the ioEnabled() check below
  // would hold from the start.
  ASSERT_EQ(DsiIoPowerUp(&output_), EFI_SUCCESS);
  bus().clearLog();

  EXPECT_EQ(DsiDisable(&output_), EFI_SUCCESS);
  clock().advance(1000);
  const auto& log = host().packets();
  // Sequences 5, 7 and 11 contain no packets in this block, so they add nothing to the count.
  ASSERT_EQ(log.size(), 3u) << "sequence 4, sequence 9, the closing nop";
  EXPECT_EQ(log[0].payload, (Bytes{0x28, 0x00}));
  EXPECT_EQ(log[1].payload, (Bytes{0x10, 0x00}));
  // The 20000 us come from the delay that ends sequence 4, and the 80000 us below from the one
  // ending sequence 9. Each must run out before the next packet is queued.
  EXPECT_GE(log[1].queued_us, log[0].queued_us + 20000);
  EXPECT_EQ(log[2].payload, (Bytes{0x00, 0x00}));
  EXPECT_GE(log[2].queued_us, log[1].queued_us + 80000);

  EXPECT_FALSE(panelPowered());
  EXPECT_EQ(rig().reg(sim::pps::kBase[0] + sim::pps::kControl) & sim::pps::kControlBacklight, 0u);
  // Checks the two top bits together, although the test set only bit 31.
  EXPECT_EQ(rig().reg(sim::dsi::kTranscoder[0]) & (3u << 30), 0u);
  EXPECT_EQ(rig().reg(sim::dsi::kPortBase[0] + sim::dsi::kPortControl), 0u);
  EXPECT_TRUE(host().shutdownRequested(8));
  EXPECT_FALSE(host().ioEnabled(8));
  // Both handshake bits must be clear, the request in bit 1 as well as bit 0, so that the I/O
  // power is not left half released.
  EXPECT_EQ(rig().reg(sim::dsi::kIoPowerControl) & 0x3u, 0u);
  EXPECT_TRUE(bus().diagnostics().empty()) << bus().diagnostics().front();
}

}  // namespace
}  // namespace dsitest
