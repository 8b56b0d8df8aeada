// The display core clock: reference clocks, the core PLL and divider, the
// variant-1 waveform gate, the derived timer, and the changes the mode-set
// driver asks for.
#pragma once
#include "core/core_clock_code.h"
#include "core/registers/core_clock_registers.h"
#include "state/display_output.h"  // output kind codes
#include "uefi/uefi.h"

// Fallback when the boot code is in no table.
constexpr UINT32 kFallbackKeyRef24MHz = 648;
constexpr UINT32 kFallbackCodeRef24MHz = 1294;
constexpr UINT32 kFallbackKey = 652;
constexpr UINT32 kFallbackCode = 1304;

// Variant 1 at this key runs the PLL at ratio 34 undivided by the waveform;
// changes from here go through the waveform gate.
constexpr UINT32 kWaveformBaseKeyMHz = 652;

// ACPI display type of an internal panel as the mode-set driver reports it.
constexpr UINT32 kAcpiDisplayTypeInternalPanel = 4;
// DSI bandwidth percentage while the link clock is not raised.
constexpr UINT32 kDsiBandwidthPercentUnraised = 100;

// What the core clock must sustain for one driven output; the mode-set driver
// fills it from the output's timing and kind record.
struct CoreClockDemand {
  UINT32 PixelClockKHz = 0;
  UINT32 OutputKind = 0;       // 1 eDP, 2 HDMI, 3 DisplayPort, 4 DVI, 5 DSI
  UINT32 AcpiDisplayType = 0;  // 3 external, 4 internal panel
  BOOLEAN CompressionEnabled = FALSE;
  UINT32 SlicePerLineSetting = 0;  // of the compression parameters
  UINT32 DsiBandwidthPercent = kDsiBandwidthPercentUnraised;
};

enum class CoreClockTableChoice : UINT32 { VariantTable = 1, WaveformTable = 2 };

// Programs the peripheral reference description and PeripheralRefClockKHz.
VOID SetupPeripheralRefClock();
VOID SelectCoreClockTable();
// Code (0 when unknown) and divider select of a key in the selected table.
VOID CoreClockCodeAndDivider(UINT32 keyMHz, UINT32* code, UINT32* dividerSelect);

// Enables the core PLL for CurrentCoreClockMHz and waits for lock.
EFI_STATUS CorePllEnable();
EFI_STATUS CorePllDisable();
VOID UpdateDerivedTimer();

EFI_STATUS CoreClockInit();
EFI_STATUS CoreClockChange(UINT32 keyMHz);
// Smallest key whose clock carries the output's pixel rate; 0 when none does.
UINT32 MinimumCoreClockForOutput(const CoreClockDemand& output, CoreClockTableChoice table);
// Whether the clock of `keyMHz` carries the summed pixel rate of two driven
// outputs (the pipes share two pixels per clock); TRUE for one output, whose
// own rate the mode list and the minimum core clock keep within the clock.
BOOLEAN CoreClockCarriesSum(UINT32 keyMHz, const CoreClockDemand* outputs, UINTN outputCount);
// Raises or lowers the core clock for the driven outputs (fit) or returns it
// to the boot clock (no fit); either target is raised further when it does
// not carry the outputs' summed pixel rate. Any failure, including outputs
// no clock carries, is EFI_DEVICE_ERROR.
EFI_STATUS CoreClockUpdate(BOOLEAN fit, const CoreClockDemand* outputs, UINTN outputCount);
// Variant 1: changes the waveform gate of the running 1,305.6 MHz PLL.
EFI_STATUS CoreClockWaveformChange(const CoreClockDemand* outputs, UINTN outputCount);
