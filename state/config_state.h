// Driver-wide state of the display configuration table (ROM images, verification, block index).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "state/block_index.h"
#include "uefi/uefi.h"

struct ConfigTableState {
  // Start of the loaded DisplayConfigTable; NULL when no table is loaded.
  const UINT8* Table = nullptr;
  UINT16 TableVersion = 0;
  BlockIndex Index = {};
  // Raised by option bit 5 of the configuration image; only ever set.
  BOOLEAN DisplayOff = FALSE;
  // Recomputed by every container verification (register 0x9120 bit 2).
  BOOLEAN StrictVerification = FALSE;
  // Outcome of the last verification, for reports: TRUE when the whole chain
  // held; otherwise the table (if loaded) is used unverified.
  BOOLEAN ContainerVerified = FALSE;
  EFI_STATUS VerificationStatus = EFI_NOT_READY;
};
