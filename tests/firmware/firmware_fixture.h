// A clock and a firmware, plus a few handles carrying private protocols.
#pragma once
#include <gtest/gtest.h>

#include "firmware/test_bus_driver.h"
#include "sim/common/virtual_clock.h"
#include "sim/firmware/firmware.h"

namespace fwtest {

inline constexpr EFI_GUID kMarkerGuid = {0x4A0F3D21, 0x9C85, 0x4E27, {0x8B, 0x61, 0x0D, 0x3E, 0xA5, 0x72, 0x19, 0xC4}};
inline constexpr EFI_GUID kAbsentGuid = {0x5B9E0C13, 0x2F47, 0x4D90, {0xB3, 0x08, 0x6C, 0x1D, 0xE4, 0x25, 0x7A, 0x91}};

class FirmwareTest : public ::testing::Test {
 protected:
  sim::VirtualClock clock;
  sim::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  std::vector<Call> log;
  uint32_t markers[8] = {};

  // A new handle carrying `guid` with `interface`.
  EFI_HANDLE makeHandle(const EFI_GUID& guid, void* interface) {
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(fw.installProtocol(&h, guid, interface), EFI_SUCCESS);
    return h;
  }
  // A handle that only serves as an agent or controller identity.
  EFI_HANDLE makeAgent(int i) { return makeHandle(kMarkerGuid, &markers[i]); }

  std::vector<CallKind> kinds(const std::string& driver) const {
    std::vector<CallKind> out;
    for (const auto& c : log)
      if (c.driver == driver) out.push_back(c.kind);
    return out;
  }
  std::vector<const Call*> calls(const std::string& driver, CallKind kind) const {
    std::vector<const Call*> out;
    for (const auto& c : log)
      if (c.driver == driver && c.kind == kind) out.push_back(&c);
    return out;
  }
};

}  // namespace fwtest
