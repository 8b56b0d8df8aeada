// Driver-wide state of the links and panels (AUX, training, panel power).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

// The panel I2C bus whose host controller was set up last, and where that
// controller's BARs are.
constexpr UINT8 kPanelI2cNoBus = 0xFF;

struct LinksState {
  UINT8 PanelI2cBusInUse = kPanelI2cNoBus;
  UINT64 PanelI2cBase0 = 0;
  UINT64 PanelI2cBase1 = 0;
};
