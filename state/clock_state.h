// Driver-wide state of the display core clock and of the firmware queries
// made at bring-up. Plain data with load-time defaults; part of CoreState.
#pragma once
#include "uefi/uefi.h"

struct CoreClockRow;

struct CoreClockState {
  // PWM reference of the backlight; stays 0 where nothing is programmed.
  UINT32 PeripheralRefClockKHz = 0;
  // Frequency keys: the integer MHz of the running clock (652 for 652.8 MHz).
  UINT32 CurrentCoreClockMHz = 0;
  UINT32 BootCoreClockMHz = 0;
  // Core clock table chosen by the platform variant (count 0: none).
  UINT8 CoreClockTableCount = 0;
  const CoreClockRow* CoreClockTable = nullptr;
  // Reply data 0 of the memory latency query; the low byte is the latency in
  // microseconds the watermarks use.
  UINT32 MemoryLatencyWord = 0;
  // Reply of the second latency query; kept, not used.
  UINT32 SecondLatencyWord = 0;
};
