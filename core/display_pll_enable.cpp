/*
 * Answers from the request bit alone, so a PLL without lock still counts as enabled.
 */
#include "core/display_pll_enable.h"

#include "core/register_access.h"

BOOLEAN DisplayPllEnabled(UINT32 selector) {
  if (selector < 1 || selector > kDisplayPllSelectorCount) return FALSE;
  return (RegRead32(kDisplayPllEnableRegisters[selector - 1]) & kDisplayPllEnableRequest) != 0;
}
