// I2C writes of panel command sequences through the board's PCI-attached
// I2C host controller, as the simulated controller and its targets see
// them.
#include "dsi_rig.h"
#include "links/panel_i2c.h"
#include "sim/display/controller.h"
#include "sim/pci/panel_i2c_host.h"

namespace dsitest {
namespace {

// Starts the DSI rig with one simulated I2C host at bus 0, device 21, function 0, and sends
// register writes to it, either as elements of a panel sequence or straight through PanelI2cWrite.
// The results are read back from the host's transfer log and private registers. The sequence tests
// also look at the DSI packets, after the clock has been advanced.
class PanelI2cTest : public DsiRig {
 protected:
  void SetUp() override {
    start(nlohmann::json::object(),
          {{"panel_i2c", {{"hosts", {{{"bus", 0}, {"device", 21}, {"function", 0}, {"targets", {"0x2C", "0x150"}}}}}}}});
  }
  sim::PanelI2cHost& host0() { return *controller().panelI2c().host(0); }
};

TEST_F(PanelI2cTest, SequenceElementWritesRegisterAndData) {
  useSequences(SequenceBlock(3, 0, {{1, Cat({I2c(0, 0x2C, 0x10, {0x01, 0x02}), Packet(kDsiDcsShortWrite0, {0x29})})}}));
  ASSERT_EQ(RunPanelSequence(&output_, 1), EFI_SUCCESS);
  const auto& xfers = host0().transfers();
  ASSERT_EQ(xfers.size(), 1u);
  EXPECT_EQ(xfers[0].target, 0x2C);
  EXPECT_FALSE(xfers[0].tenBit);
  EXPECT_EQ(xfers[0].bytes, (Bytes{0x10, 0x01, 0x02}));
  EXPECT_TRUE(xfers[0].acknowledged);
  // The controller was given its BARs and decodes them.
  EXPECT_TRUE(host0().pci().memoryDecodeEnabled());
  EXPECT_EQ(host0().privateRegister(0x240), uint32_t(host0().pci().barAddress(0)));
  EXPECT_EQ(host0().privateRegister(0x244), uint32_t(host0().pci().barAddress(2)));
  EXPECT_EQ(host0().privateRegister(0x204), 7u);
  EXPECT_EQ(host0().privateRegister(0x00), 0x65u);
  clock().advance(1000);
  EXPECT_EQ(host().packets().size(), 1u) << "the sequence goes on after the write";
  EXPECT_TRUE(bus().diagnostics().empty()) << bus().diagnostics().front();
}

TEST_F(PanelI2cTest, AddressingAndRefusals) {
  const Bytes data = {0xAA};
  EXPECT_EQ(PanelI2cWrite(0, 0x150, 0x01, 1, data.data()), EFI_SUCCESS);
  ASSERT_EQ(host0().transfers().size(), 1u);
  EXPECT_TRUE(host0().transfers()[0].tenBit);
  // 0x75 is the 0x65 of the 7-bit write with bit 4 added; target 0x150 does not fit in seven bits.
  EXPECT_EQ(host0().privateRegister(0x00), 0x75u);

  EXPECT_EQ(PanelI2cWrite(0, 0x30, 0x01, 1, data.data()), EFI_DEVICE_ERROR) << "no target answers";
  EXPECT_EQ(PanelI2cWrite(0, 1024, 0x01, 1, data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PanelI2cWrite(0, 0x2C, 0x01, 0, data.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PanelI2cWrite(0, 0x2C, 0x01, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PanelI2cWrite(1, 0x2C, 0x01, 1, data.data()), EFI_NOT_READY) << "no controller on that bus";
  // The writes to 0x150 and to the silent 0x30 reached the host. The calls turned down for their
  // arguments or bus number left no transfer behind.
  EXPECT_EQ(host0().transfers().size(), 2u);
  EXPECT_TRUE(bus().diagnostics().empty()) << bus().diagnostics().front();
}

TEST_F(PanelI2cTest, RefusedWriteStopsTheSequence) {
  // 0x31 is not among the targets given in SetUp, so the write is refused and the packet after it
  // must not go out.
  useSequences(SequenceBlock(3, 0, {{1, Cat({I2c(0, 0x31, 0x10, {0x01}), Packet(kDsiDcsShortWrite0, {0x29})})}}));
  EXPECT_EQ(RunPanelSequence(&output_, 1), EFI_DEVICE_ERROR);
  clock().advance(1000);
  EXPECT_TRUE(host().packets().empty());
}

}  // namespace
}  // namespace dsitest
