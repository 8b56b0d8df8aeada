// Display detection and configuration: which configured outputs have a
// display, how the tiles of a tiled monitor pair up, the fallback output, and
// the driver-wide lists of detected outputs and child records built from the
// board's display combinations.
#pragma once
#include "core/registers/port_registers.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

// Counter register that detection clears and compares with its retry period
// (microseconds).
constexpr UINT32 kDetectionCounter = 0x44070;
// Bit 24 of the lit-outputs record (kActiveOutputRecord) tells detection not
// to wait for a display.
constexpr UINT32 kActiveOutputRecordWaitDone = 1u << 24;

// Detection wait: table version from which the feature block gives it, the
// unit of its count and its cap.
constexpr UINT16 kTableVersionDetectionWait = 242;
constexpr UINT32 kDetectionWaitUnitUs = 100000;
constexpr UINT32 kDetectionWaitMaxUnits = 100;
constexpr UINT32 kDetectionWaitCapUs = 10000000;
// Pause before another detection pass, so that a pass in which nothing
// answers does not spin on the counter.
constexpr UINT32 kDetectionPassPauseUs = 10000;

// A port number outside 0..9: no output detected yet in this pass.
constexpr UINT32 kNoPortDetected = 0xFFFFFFFF;

// Fallback DVI output created when the table has none.
constexpr UINT32 kFallbackPort = 1;
constexpr UINT8 kFallbackDdcPin = 2;
constexpr UINT32 kFallbackBitsPerPixel = 24;

// Builds the configured outputs, detects the connected ones (waiting for a
// display when the board asks for it), pairs tiles, adds the fallback output
// when nothing is connected and the board wants one, and builds the child
// records. Without a table nothing happens.
VOID ConfigureDisplays();

// The retry period ConfigureDisplays detects with (µs; 0: one pass).
UINT32 DetectionRetryPeriod();

// Replaces DetectedOutputList with copies of the configured outputs whose
// probe finds a display; repeats passes while nothing is found and the
// counter register is below `retryPeriodUs`.
VOID DetectOutputs(UINT32 retryPeriodUs);

// Marks the master and the hidden tiles of tiled displays in
// DetectedOutputList.
VOID PairTiledOutputs();

// TRUE when `a` and `b` show tiles of one tiled display; assigns which of
// them is shown.
BOOLEAN SameTiledDisplay(DisplayOutput* a, DisplayOutput* b);

// Replaces the detected outputs by one DVI output without EDID.
VOID AddFallbackOutput();
