// The DisplayPort sink probe against a simulated sink: what it reads and
// writes for a port firmware left lit and for a dark one, the PortRecord
// fields it fills, and which failures stop it.
#include <gtest/gtest.h>

#include "aux/sink_rig.h"
#include "build_constants.h"
#include "links/aux_channel.h"
#include "links/dp_sink_probe.h"
#include "links/dpcd.h"
#include "sim/display/aux_power_model.h"
#include "sim/scanout/engine_map.h"

namespace auxtest {
namespace {

using sim::AuxFault;

class DpProbeTest : public SinkRig {
 protected:
  void SetUp() override {
    SinkRig::SetUp();
    gDriver.config.TableVersion = 250;
    sim::DpCapabilities caps;
    // The base revision and rate differ from the extended ones set below, 0x12 against 0x14 and
    // 0x14 against 0x1E, so a test can tell which set the probe used.
    caps.revision = 0x12;
    caps.max_link_rate = 0x14;
    caps.max_lanes = 4;
    caps.tps3 = true;
    caps.tps4 = true;
    caps.downspread = true;
    caps.mst = true;
    caps.training_interval = 0x02;
    caps.extended = sim::DpCapabilities::Extended{0x14, 0x1E};
    caps.lttpr = sim::DpCapabilities::Lttpr{};
    sink_.applyCapabilities(caps);
    // Below the sink's four lanes, so a result of 2 must come from the board limit.
    port_.LaneLimit = 2;
    port_.SscAllowedDirect = 1;
    port_.RateLimitCode = 0;
  }
  DisplayOutput dpOutput(uint32_t portNumber) {
    DisplayOutput o = output(kOutputKindDp);
    o.PortNumber = portNumber;
    return o;
  }
  // Sets bit 31 of the port's buffer register, which the probe takes as a port that firmware left
  // running.
  void lightPort(uint32_t port) { bus_.poke(sim::engine::kPortBuffer[port], 0x80000000u); }
  std::vector<sim::AuxRequest> writes() {
    std::vector<sim::AuxRequest> out;
    for (const auto& t : auxLog())
      if (t.decoded && !t.decoded->read()) out.push_back(*t.decoded);
    return out;
  }
};

TEST_F(DpProbeTest, PortLeftEnabledByFirmwareIsOnlyRead) {
  lightPort(1);
  DisplayOutput o = dpOutput(1);
  ASSERT_EQ(DpProbeSink(&o), EFI_SUCCESS);
  ASSERT_FALSE(auxLog().empty());
  for (const auto& t : auxLog()) {
    ASSERT_TRUE(t.decoded.has_value());
    EXPECT_TRUE(t.decoded->read()) << t.decoded->describe();
    // Repeater registers start at 0xF0000. They are left alone on a lit port, which is why
    // RepeaterPresent stays 0 below even though the sink is set up with a repeater.
    EXPECT_LT(t.decoded->address, 0xF0000u) << "repeater read on a lit port";
  }
  EXPECT_EQ(port_.DpcdRevision, 0x14);
  EXPECT_EQ(port_.RepeaterPresent, 0);
}

TEST_F(DpProbeTest, DarkPortIsWokenAndConfiguredInOrder) {
  DisplayOutput o = dpOutput(1);
  ASSERT_EQ(DpProbeSink(&o), EFI_SUCCESS);
  auto w = writes();
  // In DPCD terms the writes put the repeater in transparent mode, wake the sink to D0, turn
  // multi-stream off and name the source. The exact count rules out other writes.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].address, 0xF0003u);
  EXPECT_EQ(w[0].data, Bytes{0x55});
  EXPECT_EQ(w[1].address, 0x600u);
  EXPECT_EQ(w[1].data, Bytes{0x01});
  EXPECT_EQ(w[2].address, 0x111u);
  EXPECT_EQ(w[2].data, Bytes{0x00});
  EXPECT_EQ(w[3].address, 0x300u);
  EXPECT_EQ(w[3].data, Bytes(build::kDpSourceOui, build::kDpSourceOui + 3));

  EXPECT_EQ(port_.RepeaterPresent, 1);
  EXPECT_EQ(port_.RepeaterRevision, 0x14);
  EXPECT_EQ(port_.ExtendedCapsPresent, 1);
  EXPECT_EQ(port_.DpcdRevision, 0x14);  // from the extended field
  EXPECT_EQ(port_.TrainingInterval, 0x02);
  EXPECT_EQ(port_.MstCapable, 1);
  EXPECT_EQ(port_.BranchPresent, 0);
  EXPECT_EQ(port_.DownspreadEnabled, 1);
  EXPECT_EQ(port_.SinkMaxRate, 0x1E);  // extended max rate
  // Rates count in units of 0.27 Gbit/s, so 0x1E, or 30, is 8.1 Gbit/s; limit code 0 does not
  // lower it.
  EXPECT_EQ(port_.LinkRate, 30);
  EXPECT_EQ(port_.EqPattern, 3u);             // revision 1.4 with TPS4
  EXPECT_EQ(port_.SinkLaneCaps, 0x80 | 0x40 | 2);  // enhanced framing, TPS3, board limit 2
}

TEST_F(DpProbeTest, Port4AuxKindFollowsConnectorFlagsAndPowerState) {
  struct Case {
    const char* name;
    uint8_t flagA, flagB;
    bool powerState;
    uint32_t expected;
  };
  // The last row sets both flags, so flag A alone does not settle the kind: with the port
  // unpowered and flag B set the result is 2, not 1.
  const Case cases[] = {
      {"no connector flags", 0, 0, true, 3},
      {"flag A, port powered", 1, 0, true, 1},
      {"flag B, port unpowered", 1, 1, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.ConnectorFlagA = c.flagA;
    port_.ConnectorFlagB = c.flagB;
    // Zero is none of the expected kinds, so a result left over from the row before can't pass.
    port_.AuxKind = 0;
    lightPort(4);
    bus_.poke(sim::PortPowerModel::kControl, c.powerState ? (1u << 6) : 0);
    DisplayOutput o = dpOutput(4);
    EXPECT_EQ(DpProbeSink(&o), EFI_SUCCESS);
    EXPECT_EQ(port_.AuxKind, c.expected);
  }
}

TEST_F(DpProbeTest, LinkRateIsTheSinkRateCappedByTheBoardLimit) {
  struct Case {
    uint16_t version;
    uint8_t code;
    uint8_t expected;  // with a sink of 8.1 Gbit/s
  };
  // The two versions number the codes differently: code 1 caps at 20 (5.4 Gbit/s) in 229 but at 6
  // (1.62 Gbit/s) in 230. Code 0 and the codes above 3 listed here leave the sink's 30 in force.
  const Case cases[] = {
      {229, 0, 30}, {229, 1, 20}, {229, 2, 10}, {229, 3, 6}, {229, 4, 30}, {229, 7, 30},
      {230, 0, 30}, {230, 1, 6},  {230, 2, 10}, {230, 3, 20}, {230, 5, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " code " << int(c.code));
    gDriver.config.TableVersion = c.version;
    port_.RateLimitCode = c.code;
    DisplayOutput o = dpOutput(1);
    ASSERT_EQ(DpProbeSink(&o), EFI_SUCCESS);
    EXPECT_EQ(port_.LinkRate, c.expected);
  }
}

TEST_F(DpProbeTest, MandatoryFailuresStopTheProbeOptionalOnesDoNot) {
  struct Case {
    const char* name;
    uint32_t address;
    bool read;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"D0 write", 0x600, false, EFI_DEVICE_ERROR},
      {"training interval", 0x00E, true, EFI_DEVICE_ERROR},
      {"revision", 0x2200, true, EFI_DEVICE_ERROR},
      {"max link rate", 0x2201, true, EFI_DEVICE_ERROR},
      {"max lane count", 0x002, true, EFI_DEVICE_ERROR},
      {"multi-stream capability", 0x021, true, EFI_SUCCESS},
      {"max down-spread", 0x003, true, EFI_SUCCESS},
      {"source OUI write", 0x300, false, EFI_SUCCESS},
      {"repeater capabilities", 0xF0000, true, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.clearFaults();
    AuxFault f;
    f.kind = AuxFault::NativeDefer;
    // Far more DEFERs than the 30 attempts of one request, so the chosen access fails for good.
    // Address and direction narrow the fault to it, and the other messages go through.
    f.times = 1000;
    f.address = c.address;
    f.read = c.read;
    sink_.injectFault(f);
    DisplayOutput o = dpOutput(1);
    EXPECT_EQ(DpProbeSink(&o), c.expected);
  }
}

TEST_F(DpProbeTest, RepeaterReadIsRetriedOnlyBehindAConnectorFlag) {
  for (uint8_t flag : {0, 1}) {
    SCOPED_TRACE(int(flag));
    port_.ConnectorFlagA = flag;
    sink_.clearFaults();
    AuxFault f;
    f.kind = AuxFault::NativeNack;
    // A NACK ends a single AuxRead at once, so getting past five of them takes repeated reads by
    // DpReadRepeaterCaps. The flag 0 run comes first, while RepeaterPresent is still 0 from the
    // fixture.
    f.times = 5;
    f.address = 0xF0000;
    sink_.injectFault(f);
    DisplayOutput o = dpOutput(1);
    EXPECT_EQ(DpReadRepeaterCaps(&o), flag ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    EXPECT_EQ(port_.RepeaterPresent, flag ? 1 : 0);
  }
}

}  // namespace
}  // namespace auxtest
