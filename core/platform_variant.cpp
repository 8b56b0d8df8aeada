#include "core/platform_variant.h"

#include "build_constants.h"
#include "core/pci_config_regs.h"
#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

struct VariantList {
  const UINT16* ids;
  UINTN count;
  UINT32 variant;
};

template <UINTN N>
constexpr VariantList List(const UINT16 (&ids)[N], UINT32 variant) {
  return VariantList{ids, N, variant};
}

// Searched in this order; a later list overrides an earlier match.
constexpr VariantList kVariantLists[] = {
    List(build::kVariantList1, 1), List(build::kVariantList2, 2), List(build::kVariantList3, 4),
    List(build::kVariantList4, 5), List(build::kVariantList5, 3), List(build::kVariantList6, 4),
    List(build::kVariantList7, 1),
};

}  // namespace

EFI_STATUS DetectPlatformVariant() {
  UINT16 deviceId = PciCfgRead16(kPciCfgDeviceId);
  UINT32 variant = 0;
  for (const VariantList& list : kVariantLists) {
    for (UINTN i = 0; i < list.count; ++i) {
      if (list.ids[i] == deviceId) {
        // The break leaves just the inner loop. An ID held by the first and third lists is first
        // given 1, then 4.
        variant = list.variant;
        break;
      }
    }
  }
  // No list maps to 0, so it marks a miss, and PlatformVariant keeps its old value.
  if (variant == 0) return EFI_DEVICE_ERROR;
  gDriver.core.PlatformVariant = variant;
  return EFI_SUCCESS;
}
