// The platform variant comes from the device ID through seven lists searched
// in order, a later list overriding an earlier one.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "build_constants.h"
#include "core/platform_variant.h"
#include "tests/core/core_fixture.h"

namespace coretest {
namespace {

// Taking the array by reference keeps its length in the type, so lists of different lengths can be
// searched without passing a count.
template <size_t N>
bool Holds(const uint16_t (&list)[N], uint16_t id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

// A device ID with the lists expected to hold it and the outcome. Variant 0 goes with the failing
// status.
struct VariantCase {
  const char* name;
  uint16_t deviceId;
  bool inLists[7];  // which lists hold the ID (checked, so a change of the build lists shows here)
  EFI_STATUS status;
  uint32_t variant;
};

using PlatformVariantTest = CoreFixture;

// The ID held by both list 2 and list 6 shows the override: list 2 alone gives variant 2, but list
// 6 is searched later and makes it 4.
TEST_F(PlatformVariantTest, LaterListsOverrideEarlierOnes) {
  const VariantCase cases[] = {
      {"list 1 only", build::kVariantList1[0], {1, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS, 1},
      {"list 1 tail", build::kVariantList1[31], {1, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS, 1},
      {"list 2 only", build::kVariantList2[0], {0, 1, 0, 0, 0, 0, 0}, EFI_SUCCESS, 2},
      {"list 2 and list 6", build::kVariantList6[0], {0, 1, 0, 0, 0, 1, 0}, EFI_SUCCESS, 4},
      {"list 3", build::kVariantList3[0], {0, 0, 1, 0, 0, 0, 0}, EFI_SUCCESS, 4},
      {"list 4", build::kVariantList4[1], {0, 0, 0, 1, 0, 0, 0}, EFI_SUCCESS, 5},
      {"list 5", build::kVariantList5[5], {0, 0, 0, 0, 1, 0, 0}, EFI_SUCCESS, 3},
      {"list 7", build::kVariantList7[0], {0, 0, 0, 0, 0, 0, 1}, EFI_SUCCESS, 1},
      {"in no list", 0x7EFF, {0, 0, 0, 0, 0, 0, 0}, EFI_DEVICE_ERROR, 0},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Membership is worked out again from the real lists before detection runs. If the lists
    // change, the test stops here and names the list instead of reporting a puzzling variant
    // mismatch later.
    const bool held[7] = {Holds(build::kVariantList1, c.deviceId), Holds(build::kVariantList2, c.deviceId),
                          Holds(build::kVariantList3, c.deviceId), Holds(build::kVariantList4, c.deviceId),
                          Holds(build::kVariantList5, c.deviceId), Holds(build::kVariantList6, c.deviceId),
                          Holds(build::kVariantList7, c.deviceId)};
    for (int i = 0; i < 7; ++i) ASSERT_EQ(held[i], c.inLists[i]) << "list " << i + 1;

    build({{"pci", {{"device_id", c.deviceId}}}});
    EXPECT_EQ(DetectPlatformVariant(), c.status);
    // An ID in no list must leave the variant at 0, not at a value from an earlier case.
    EXPECT_EQ(gDriver.core.PlatformVariant, c.variant);
    // Detection uses configuration space only.
    EXPECT_EQ(bus().accessCount(), 0u);
  }
}

// This needs no simulated machine because it reads only constant arrays. A supported ID missing
// from all seven lists would make DetectPlatformVariant fail on that device, as 0x7EFF does above.
TEST(PlatformVariantLists, CoverEverySupportedDevice) {
  for (uint16_t id : build::kSupportedDeviceIds) {
    bool found = Holds(build::kVariantList1, id) || Holds(build::kVariantList2, id) ||
                 Holds(build::kVariantList3, id) || Holds(build::kVariantList4, id) ||
                 Holds(build::kVariantList5, id) || Holds(build::kVariantList6, id) ||
                 Holds(build::kVariantList7, id);
    EXPECT_TRUE(found) << std::hex << id;
  }
}

}  // namespace
}  // namespace coretest
