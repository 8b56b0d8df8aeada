// Power gates the controller's blocks: with their power domain down the AUX
// engines, the I2C bus controller and the port PLLs do not work (reads 0,
// writes lost and reported), the domains come up only in their hardware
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

struct GateCase {
  const char* name;
  std::vector<unsigned> up;
  bool aux, i2c, pll;
};

class PowerGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(PowerGateTest, BlocksWorkOnlyInAPoweredDomain) {
  const GateCase& c = GetParam();
  CoreMachine m(2, Machine(c.up));
  EXPECT_EQ(AuxWorks(m), c.aux) << "AUX";
  EXPECT_EQ(I2cWorks(), c.i2c) << "I2C";
  EXPECT_EQ(PllWorks(m), c.pll) << "port PLL";
  EXPECT_EQ(LostWriteReported(m, "power domain 2"), !c.aux || !c.pll);
  EXPECT_EQ(LostWriteReported(m, "power domain 1"), !c.i2c);
  if (c.aux && c.i2c && c.pll) {
    EXPECT_TRUE(m.bus().diagnostics().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(PowerGates, PowerGateTest,
                         testing::Values(GateCase{"AllUp", {0, 1, 2, 3, 4}, true, true, true},
                                         GateCase{"Domain1Down", {0, 2}, true, false, true},
                                         GateCase{"Domain2Down", {0, 1}, false, true, false},
                                         GateCase{"NothingUp", {}, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// After Stop's shutdown the domains are down and the blocks with them.
TEST(PowerGates, ShutdownTakesTheBlocksDown) {
  CoreMachine m(2, Machine({}));
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  EXPECT_TRUE(AuxWorks(m));
  EXPECT_TRUE(I2cWorks());
  ASSERT_EQ(DisplayCoreShutdown(), EFI_SUCCESS);
  EXPECT_FALSE(AuxWorks(m));
  EXPECT_FALSE(I2cWorks());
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
                          {"display_firmware", {{"power_level_at_reset", granted}}}});
    m.bus().write32(kCorePll, kCorePllEnable | 68);
    m.clock().advance(100);
    EXPECT_EQ(m.coreClock().pllLocked(), granted == 3);
    EXPECT_EQ(m.bus().diagnostics().empty(), granted == 3);
  }
  // Granted through the mailbox: a power level request for level 3.
  CoreMachine m(2, json{{"core_clock", {{"reference_khz", 19200u}}}});
  m.bus().write32(kMailboxData0, 3);
  m.bus().write32(kMailboxCommand, kMailboxBusy | 7);
  m.clock().advance(100);
  EXPECT_EQ(m.firmware().grantedPowerLevel(), 3u);
  m.bus().write32(kCorePll, kCorePllEnable | 68);
  m.clock().advance(100);
  EXPECT_TRUE(m.coreClock().pllLocked());
}

}  // namespace
