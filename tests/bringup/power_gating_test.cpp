// Power gates the controller's blocks: with their power domain down the
// display core's clock, timer and data buffer (domain 0), the AUX engines,
// the I2C bus controller, the port PLLs, the pipe side of the display engine
// (domain 3), its port buffers and compression engines (domain 4) and the
// spare transcoder 3 (domain 5, which no bring-up powers) do not work (reads
// 0, writes lost and reported), the domains come up only in their hardware
// order, and the core PLL runs only at a rate the granted power level
// allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bringup/core_machine.h"
#include "config_table/port_records.h"
#include "core/display_core.h"
#include "core/display_pll.h"
#include "links/aux_channel.h"
#include "links/aux_message.h"
#include "links/i2c_bus.h"
#include "sim/display/display_pll_model.h"
#include "state/display_output.h"

namespace {

using coretest::CoreMachine;
using nlohmann::json;

// The simulator's own map of what the test drives directly.
constexpr uint32_t kDomainControl = 0x45404;
constexpr uint32_t kAuxPowerControl = 0x45444;
constexpr uint32_t kAuxWellOfChannel0x10 = 1u << 3;
constexpr uint32_t kCorePll = 0x46070;
constexpr uint32_t kCorePllEnable = 1u << 31;
constexpr uint32_t kMailboxCommand = 0x138124, kMailboxData0 = 0x138128, kMailboxBusy = 1u << 31;

// A DisplayPort monitor on port 1 (AUX channel 0x10) and an HDMI monitor on
// port 2 (DDC pin pair 3), the domains of `up` on at reset.
json Machine(const std::vector<unsigned>& up) {
  json s = {{"ports",
             {{"attach",
               {{{"port", 1}, {"kind", "dp"}, {"display", {{"kind", "dp"}}}},
                {{"port", 2}, {"kind", "hdmi"}, {"display", {{"kind", "hdmi"}, {"edid", {{"build", json::object()}}}}}}}}}}};
  s["power_domains"]["on_at_reset"] = up;
  return s;
}

bool AuxWorks(CoreMachine& m) {
  m.bus().write32(kAuxPowerControl, kAuxWellOfChannel0x10);
  m.clock().advance(100);
  UINT8 revision = 0;
  return AuxRead(0x10, 0x000, kAuxRequestNative, 1, 0, &revision) == EFI_SUCCESS;
}

bool I2cWorks() {
  UINT8 header[8] = {};
  return I2cRead(0xA0, 3, 0, sizeof header, header) == EFI_SUCCESS && header[1] == 0xFF;
}

bool PllWorks(CoreMachine& m) {
  DisplayOutput output{};
  PortRecord port{};
  output.Signature = kDisplayOutputSignature;
  output.OutputKind = kOutputKindDp;
  output.AcpiDisplayType = kAcpiDisplayExternal;
  output.PortNumber = 0;
  output.Pll = DisplayPllSelectorOfPort(0);
  output.KindRecord = &port;
  (void)DisplayPllEnable(&output, 162000);  // a lock time-out is not reported
  return m.machine().model<sim::DisplayPllModel>("display_pll")->locked(1);
}

bool LostWriteReported(CoreMachine& m, const char* supply) {
  for (const std::string& d : m.bus().diagnostics())
    if (d.find("lost") != std::string::npos && d.find(supply) != std::string::npos) return true;
  return false;
}

// A register of the block that keeps what is written while powered.
bool RegisterWorks(CoreMachine& m, uint32_t offset, uint32_t value) {
  m.bus().write32(offset, value);
  return (m.bus().read32(offset) & value) == value;
}
constexpr uint32_t kPlaneStride0 = 0x70188, kTransHTotal1 = 0x61000, kScalerWinSize0 = 0x68174;
constexpr uint32_t kPortBuffer1 = 0x64100, kPortBufferLanes = 0x6, kDscEngine0 = 0x78010;

constexpr uint32_t kDataBufferBank0 = 0x45008, kDataBufferRequest = 1u << 31;
constexpr uint32_t kDerivedTimerNumerator = 0x65EA0, kCoreEnable = 0x46538, kCoreEnableBit = 1u << 31;
constexpr uint32_t kTrans3HTotal = 0x63000, kTrans3VTotal = 0x6300C;

bool CoreWorks(CoreMachine& m) {
  return RegisterWorks(m, kDataBufferBank0, kDataBufferRequest) && RegisterWorks(m, kDerivedTimerNumerator, 0x3C) &&
         RegisterWorks(m, kCoreEnable, kCoreEnableBit);
}
bool SpareTranscoderWorks(CoreMachine& m) {
  return RegisterWorks(m, kTrans3HTotal, 0x0897077F) && RegisterWorks(m, kTrans3VTotal, 0x04640437);
}

bool PipesWork(CoreMachine& m) {
  return RegisterWorks(m, kPlaneStride0, 30) && RegisterWorks(m, kTransHTotal1, 0x0897077F) &&
         RegisterWorks(m, kScalerWinSize0, 0x07800438);
}
bool PortsWork(CoreMachine& m) {
  return RegisterWorks(m, kPortBuffer1, kPortBufferLanes) && RegisterWorks(m, kDscEngine0, 0x1234);
}

struct GateCase {
  const char* name;
  std::vector<unsigned> up;
  bool aux, i2c, pll;
  bool pipes = true, ports = true;
  bool core = true, spare = false;
};

class PowerGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(PowerGateTest, BlocksWorkOnlyInAPoweredDomain) {
  const GateCase& c = GetParam();
  CoreMachine m(2, Machine(c.up));
  EXPECT_EQ(AuxWorks(m), c.aux) << "AUX";
  EXPECT_EQ(I2cWorks(), c.i2c) << "I2C";
  EXPECT_EQ(PllWorks(m), c.pll) << "port PLL";
  EXPECT_EQ(PipesWork(m), c.pipes) << "transcoders, planes, scalers";
  EXPECT_EQ(PortsWork(m), c.ports) << "port buffers, compression engines";
  EXPECT_EQ(CoreWorks(m), c.core) << "data buffer, derived timer, core enable";
  EXPECT_EQ(SpareTranscoderWorks(m), c.spare) << "transcoder 3";
  EXPECT_EQ(LostWriteReported(m, "power domain 0"), !c.core);
  EXPECT_EQ(LostWriteReported(m, "power domain 5"), !c.spare);
  EXPECT_EQ(LostWriteReported(m, "power domain 2"), !c.aux || !c.pll);
  EXPECT_EQ(LostWriteReported(m, "power domain 1"), !c.i2c);
  EXPECT_EQ(LostWriteReported(m, "power domain 3"), !c.pipes);
  EXPECT_EQ(LostWriteReported(m, "power domain 4"), !c.ports);
  if (c.aux && c.i2c && c.pll && c.pipes && c.ports && c.core && c.spare) {
    EXPECT_TRUE(m.bus().diagnostics().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(PowerGates, PowerGateTest,
                         testing::Values(GateCase{"AsBringUpLeavesThem", {0, 1, 2, 3, 4}, true, true, true},
                                         GateCase{"AllUp", {0, 1, 2, 3, 4, 5}, true, true, true, true, true, true, true},
                                         GateCase{"Domain1Down", {0, 2}, true, false, true, false, false},
                                         GateCase{"Domain2Down", {0, 1}, false, true, false, false, false},
                                         GateCase{"Domain4Down", {0, 1, 2, 3}, true, true, true, true, false},
                                         GateCase{"OnlyDomain0", {0}, false, false, false, false, false},
                                         GateCase{"OnlyDomains0And5", {0, 5}, false, false, false, false, false, true, true},
                                         GateCase{"NothingUp", {}, false, false, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// After Stop's shutdown the domains are down and the blocks with them.
TEST(PowerGates, ShutdownTakesTheBlocksDown) {
  CoreMachine m(2, Machine({}));
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  EXPECT_TRUE(AuxWorks(m));
  EXPECT_TRUE(I2cWorks());
  EXPECT_TRUE(m.dataBuffer().powered(0));
  ASSERT_EQ(DisplayCoreShutdown(), EFI_SUCCESS);
  EXPECT_FALSE(AuxWorks(m));
  EXPECT_FALSE(I2cWorks());
  EXPECT_FALSE(CoreWorks(m));
  EXPECT_TRUE(LostWriteReported(m, "power domain 0"));
}

struct OrderCase {
  const char* name;
  std::vector<unsigned> up;   // at reset
  uint32_t control;           // then written to the domain control register
  unsigned domain;
  bool poweredAfter;
};

class DomainOrderTest : public testing::TestWithParam<OrderCase> {};

// Request bits: domain 0 bit 1, 1 bit 3, 2 bit 11, 3 bit 13, 4 bit 15.
TEST_P(DomainOrderTest, DomainsFollowTheirFeeds) {
  const OrderCase& c = GetParam();
  CoreMachine m(2, json{{"power_domains", {{"on_at_reset", c.up}}}});
  m.bus().write32(kDomainControl, c.control);
  m.clock().advance(1000);
  EXPECT_EQ(m.domains().powered(c.domain), c.poweredAfter);
  EXPECT_FALSE(m.bus().diagnostics().empty()) << "the misuse is reported";
}

INSTANTIATE_TEST_SUITE_P(
    PowerGates, DomainOrderTest,
    testing::Values(OrderCase{"Domain3BeforeDomain1", {0, 2}, (1u << 1) | (1u << 11) | (1u << 13), 3, false},
                    OrderCase{"Domain2BeforeDomain0", {}, 1u << 11, 2, false},
                    OrderCase{"Domain0ReleasedUnderDomain2", {0, 2}, 1u << 11, 0, true},
                    OrderCase{"Domain3ReleasedUnderDomain4", {0, 1, 2, 3, 4}, 0x2AAAu & ~(1u << 13), 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The core PLL at 1,305.6 MHz (ratio 68 from 19.2 MHz) needs power level 3.
TEST(PowerGates, CorePllNeedsTheGrantedPowerLevel) {
  for (uint32_t granted : {0u, 3u}) {
    SCOPED_TRACE(granted);
    CoreMachine m(2, json{{"core_clock", {{"reference_khz", 19200u}}},
                          {"display_firmware", {{"power_level_at_reset", granted}}},
                          {"power_domains", {{"on_at_reset", {0}}}}});
    m.bus().write32(kCorePll, kCorePllEnable | 68);
    m.clock().advance(100);
    EXPECT_EQ(m.coreClock().pllLocked(), granted == 3);
    EXPECT_EQ(m.bus().diagnostics().empty(), granted == 3);
  }
  // Granted through the mailbox: a power level request for level 3.
  CoreMachine m(2, json{{"core_clock", {{"reference_khz", 19200u}}}, {"power_domains", {{"on_at_reset", {0}}}}});
  m.bus().write32(kMailboxData0, 3);
  m.bus().write32(kMailboxCommand, kMailboxBusy | 7);
  m.clock().advance(100);
  EXPECT_EQ(m.firmware().grantedPowerLevel(), 3u);
  m.bus().write32(kCorePll, kCorePllEnable | 68);
  m.clock().advance(100);
  EXPECT_TRUE(m.coreClock().pllLocked());
}

}  // namespace
