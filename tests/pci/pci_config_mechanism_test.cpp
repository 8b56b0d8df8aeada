// Configuration mechanism #1 as the driver reaches it: port I/O through the
// platform primitives, routed by the host bridge.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/machine/host_bridge.h"
#include "sim/pci/pci_config_mechanism.h"
#include "sim/pci/pci_function.h"

namespace sim {
namespace {

// Each test selects a register by writing a dword to port 0xCF8, then moves data through ports
// 0xCFC to 0xCFF. The fixture attaches one function at bus 1, device 2, function 3 and installs
// the bridge, so the platform calls reach the mechanism. The selected address stays in force until
// the next dword write, so every data access depends on the selection before it.
constexpr uint32_t address(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg, bool enable = true) {
  // Register 0x3C of 1/2/3 gives 0x8001133C. The low two register bits are dropped because the
  // data port offset picks the byte.
  return (enable ? 0x80000000u : 0) | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC);
}

class ConfigMechanism : public testing::Test {
 protected:
  ConfigMechanism() : function_(config()) {
    mechanism_.attach(&function_);
    mechanism_.installPorts(bridge_);
    bridge_.install();
  }
  static PciFunctionConfig config() {
    PciFunctionConfig c;
    c.vendorId = 0x1234;
    c.deviceId = 0xABCD;
    c.bus = 1;
    c.device = 2;
    c.function = 3;
    c.commandAtReset = 0;
    return c;
  }
  // Declared before the mechanism that is handed its address, so it is destroyed after it.
  PciFunction function_;
  PciConfigMechanism mechanism_;
  HostBridge bridge_;
};

TEST_F(ConfigMechanism, OwnFunctionAnswersOthersReadAllOnes) {
  const struct {
    const char* name;
    uint32_t address;
    uint32_t expected;
  } cases[] = {
      {"own function", address(1, 2, 3, 0x00), 0xABCD1234u},
      {"other bus", address(0, 2, 3, 0x00), 0xFFFFFFFFu},
      {"other device", address(1, 3, 3, 0x00), 0xFFFFFFFFu},
      {"other function", address(1, 2, 0, 0x00), 0xFFFFFFFFu},
      {"enable bit clear", address(1, 2, 3, 0x00, false), 0xFFFFFFFFu},
  };
  for (const auto& tc : cases) {
    PlatformIoWrite32(0xCF8, tc.address);
    EXPECT_EQ(PlatformIoRead32(0xCF8), tc.address) << tc.name << ": 0xCF8 reads back";
    EXPECT_EQ(PlatformIoRead32(0xCFC), tc.expected) << tc.name;
  }
  // One for each case but the first; accesses to 0xCF8 itself do not count.
  EXPECT_EQ(mechanism_.unclaimedAccesses(), 4u);
}

TEST_F(ConfigMechanism, ByteAndWordAccessesUseTheLowAddressBits) {
  PlatformIoWrite32(0xCF8, address(1, 2, 3, 0x00));
  EXPECT_EQ(PlatformIoRead16(0xCFC), 0x1234u);
  EXPECT_EQ(PlatformIoRead16(0xCFE), 0xABCDu);
  EXPECT_EQ(PlatformIoRead8(0xCFD), 0x12u);
  EXPECT_EQ(PlatformIoRead8(0xCFF), 0xABu);

  PlatformIoWrite32(0xCF8, address(1, 2, 3, 0x04));
  PlatformIoWrite16(0xCFC, 0x0006);
  EXPECT_EQ(function_.command(), 0x0006u);
  PlatformIoWrite8(0xCFC, 0x07);
  EXPECT_EQ(function_.command(), 0x0007u);
  PlatformIoWrite32(0xCF8, address(1, 2, 3, 0x3C));
  PlatformIoWrite8(0xCFC, 0x0B);  // interrupt line
  // The high byte is the interrupt pin, 0x01, which the byte write leaves alone.
  EXPECT_EQ(PlatformIoRead16(0xCFC), 0x010Bu);
}

TEST_F(ConfigMechanism, BarSizingThroughThePorts) {
  PlatformIoWrite32(0xCF8, address(1, 2, 3, 0x10));
  const uint32_t original = PlatformIoRead32(0xCFC);
  PlatformIoWrite32(0xCFC, 0xFFFFFFFFu);
  EXPECT_EQ(PlatformIoRead32(0xCFC), 0xFF000004u);  // 16 MiB, 64-bit memory
  PlatformIoWrite32(0xCFC, original);
  EXPECT_EQ(PlatformIoRead32(0xCFC), original);
}

// Only dword accesses reach the address latch; a narrow read returns all ones for its width.
TEST_F(ConfigMechanism, NarrowAccessesToTheAddressPortDoNotChangeIt) {
  PlatformIoWrite32(0xCF8, address(1, 2, 3, 0x08));
  PlatformIoWrite8(0xCF8, 0x00);
  PlatformIoWrite16(0xCFA, 0x0000);
  EXPECT_EQ(PlatformIoRead32(0xCF8), address(1, 2, 3, 0x08));
  EXPECT_EQ(PlatformIoRead8(0xCF8), 0xFFu);
}

}  // namespace
}  // namespace sim
