// The parsed MIPI DSI command sequences of one panel.
#pragma once
#include "uefi/uefi.h"

constexpr UINTN kDsiSequenceCount = 11;

// The parsed sequences of one panel. Sequence[n - 1] points at the number
// byte of sequence n inside the loaded table (NULL when the panel has none)
// and SequenceLength[n - 1] is its header plus its elements, all of which lie
// inside the table block.
struct DsiSequenceSet {
  UINT8 Version;
  const UINT8* Sequence[kDsiSequenceCount];
  UINT32 SequenceLength[kDsiSequenceCount];
};
