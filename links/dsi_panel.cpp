// The DSI panel command-sequence interpreter, the panel control lines, the
// panel's power-on and power-off steps and the DSI link clock.
#include "config_table/dsi_sequence.h"
#include "core/platform_variant.h"
#include "core/register_access.h"
#include "core/registers/hotplug_registers.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/plane_registers.h"
#include "links/backlight.h"
#include "links/dsc.h"
#include "links/dsi.h"
#include "links/panel_i2c.h"
#include "links/panel_power.h"
#include "links/port_function.h"
#include "state/driver_state.h"

namespace {

// Relaxed mode drops the power checks in PanelPowerOnDsi and selects other poll budgets in
// DsiDisable.
BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

// Built byte by byte, so p needs no alignment. The bytes are read unconditionally, so the caller
// must know they exist.
UINT16 ReadLe16(const UINT8* p) { return (UINT16)(p[0] | (p[1] << 8)); }
UINT32 ReadLe32(const UINT8* p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

// How a panel control line is driven: a read-modify-write of `setHigh` or
// `clearAlways` bits, or a whole-register write of `high`/`low`.
struct PanelLine {
  UINT32 Register;
  BOOLEAN WholeWrite;
  UINT32 ClearAlways;  // read-modify-write: cleared at either level
  UINT32 Level;        // read-modify-write: set at level 1, cleared at 0
  UINT32 High, Low;    // whole writes
};

constexpr UINT32 kPanelLinesA = 0xC5014;
constexpr UINT32 kPanelLinesB = 0xC5018;

// The line number in a sequence element indexes this table, so the order is fixed by the sequence
// data. Entries 5 to 9 repeat the pattern of entries 0 to 4 on the second set of registers.
constexpr PanelLine kPanelLines[kPanelLineCount] = {
    {kHotPlugControlA, FALSE, 1u << 3, 1u << 2, 0, 0},
    {kPps0Control, FALSE, 0, kPpsControlPowerOn, 0, 0},
    {kPps0Control, FALSE, 0, kPpsControlBacklight, 0, 0},
    {kPanelLinesA, TRUE, 0, 0, 0x0F, 0x07},
    {kPanelLinesA, TRUE, 0, 0, 0xF00, 0x700},
    {kHotPlugControlA, FALSE, 1u << 7, 1u << 6, 0, 0},
    {kPps1Control, FALSE, 0, kPpsControlPowerOn, 0, 0},
    {kPps1Control, FALSE, 0, kPpsControlBacklight, 0, 0},
    {kPanelLinesB, TRUE, 0, 0, 0x0F, 0x07},
    {kPanelLinesB, TRUE, 0, 0, 0xF00, 0x700},
};




// Size of the element at `e` (`avail` bytes readable from it), or 0 when its
// kind is unknown or it does not fit.
UINTN ElementSize(const UINT8* e, UINTN avail) {
  UINTN size = 0;
  switch (e[0]) {
    case kDsiElemPacket:
      // The payload length sits at bytes 4 and 5, so the header must fit before it is read.
      if (avail < kDsiElemPacketHeader) return 0;
      size = kDsiElemPacketHeader + ReadLe16(e + 4);
      break;
    case kDsiElemDelay: size = kDsiElemDelaySize; break;
    case kDsiElemLine: size = kDsiElemLineSize; break;
    case kDsiElemI2c:
      if (avail < kDsiElemI2cHeader) return 0;
      size = kDsiElemI2cHeader + e[8];
      break;
    case kDsiElemSkipSized:
      if (avail < kDsiElemSkipSizedHeader) return 0;
      size = kDsiElemSkipSizedHeader + e[7];
      break;
    case kDsiElemSkipFixed: size = kDsiElemSkipFixedSize; break;
    default: return 0;
  }
  // This also covers the fixed sizes, which were set without looking at avail. A nonzero result
  // tells RunPanelSequence that the element can be read whole and that its loop will advance.
  return size <= avail ? size : 0;
}

EFI_STATUS RunElement(const DisplayOutput* output, const PanelRecord* panel, const UINT8* e, EFI_STATUS result) {
  switch (e[0]) {
    case kDsiElemPacket: {
      const UINT8 flags = e[2];
      UINT32 port = output->PortNumber;
      if (DsiDualLink(panel)) port = (flags & 0x18) != 0 ? kDsiPortB : kDsiPortA;
      const DsiPacket packet = {e[3], (UINT8)((flags >> 1) & 0x3), (UINT8)(flags & 1), ReadLe16(e + 4), port, e + 6};
      return DsiSendPacket(&packet);
    }
    case kDsiElemDelay: Stall(ReadLe32(e + 2)); return result;
    case kDsiElemLine: {
      const BOOLEAN extra = panel->DsiSequences->Version >= kDsiLineExtraFlagVersion && (e[4] & 0x2) != 0;
      return PanelLineSet(e[3], e[4] & 1, extra);
    }
    case kDsiElemI2c: return PanelI2cWrite(e[4], ReadLe16(e + 5), e[7], e[8], e + 9);
    default: return result;  // kinds 5 and 6 carry nothing this system uses
  }
}



}  // namespace

PanelRecord* DsiPanelOf(const DisplayOutput* output) {
  return output != nullptr && output->OutputKind == kOutputKindDsi ? PanelRecordOf(output) : nullptr;
}
BOOLEAN DsiDualLink(const PanelRecord* panel) {
  return panel->DsiConfig != nullptr && (ReadLe16(panel->DsiConfig + kDsiConfigFlagsOffset) & kDsiConfigDualLinkMask) != 0;
}
UINT32 DsiDelayUs(const UINT16* delays, UINTN index) {
  return delays == nullptr ? 0 : (UINT32)delays[index] * kDsiDelayUnitUs;
}
VOID PanelPowerOffTail(DisplayOutput* output, const PanelRecord* panel, BOOLEAN assertReset);
EFI_STATUS PanelPowerOnDsi(DisplayOutput* output, const PanelRecord* panel) {
  const PanelPowerSequencer* seq = PanelFindSequencer(panel->PanelIndex);
  if (seq == nullptr) return EFI_INVALID_PARAMETER;
  if (panel->DsiSequences != nullptr && panel->DsiSequences->Sequence[kDsiSeqPowerOn - 1] != nullptr) {
    EFI_STATUS status = PanelWaitSequencer(output, kPpsStatusSequencing | kPpsStatusCycleDelay);
    if (status != EFI_SUCCESS) return status;
    RegSetBits32(kPanelPowerControl, kPanelPowerControlHold);
    status = RunPanelSequence(output, kDsiSeqPowerOn);
    if (status == EFI_SUCCESS) status = PanelWaitSequencer(output, kPpsStatusSequencing);
    if (status == EFI_SUCCESS && !Relaxed() &&
        PollRegister(seq->Status, kPpsStatusPowered, PollWant::Set, kPanelSequencerBudgetUs, kPanelSequencerStepUs) !=
            EFI_SUCCESS)
      status = EFI_DEVICE_ERROR;
    RegClearBits32(kPanelPowerControl, kPanelPowerControlHold);
    if (status != EFI_SUCCESS) {
      // A power-on that did not finish leaves neither the hold nor the supply on.
      PanelPowerOffTail(output, panel, FALSE);
      return status;
    }
    // A sequencer that came up without showing its power-on request cannot
    // be driven: every later read-modify-write of its control register
    // would drop the panel's power. The panel the sequence powered goes off.
    if (!Relaxed() && (RegRead32(seq->Control) & kPpsControlPowerOn) == 0) {
      PanelPowerOffTail(output, panel, FALSE);
      return EFI_UNSUPPORTED;
    }
  }
  Stall(DsiDelayUs(panel->DsiPowerDelays, kDsiDelayAfterPowerOn));
  return EFI_SUCCESS;
}

// The tail every enable and disable ends with: the panel held in reset, its
// supply switched off by sequence 11, and the sequencer idle.
VOID PanelPowerOffTail(DisplayOutput* output, const PanelRecord* panel, BOOLEAN assertReset) {
  if (assertReset) (void)RunPanelSequence(output, kDsiSeqHoldReset);
  Stall(DsiDelayUs(panel->DsiPowerDelays, kDsiDelayBeforePowerOff));
  (void)RunPanelSequence(output, kDsiSeqSupplyOff);
  (void)PanelWaitSequencer(output, kDsiPanelOffStatusMask);
}

// Both checks come before the register access, so a refused line is left as it was.
EFI_STATUS PanelLineSet(UINT32 line, UINT8 level, BOOLEAN extraFlag) {
  if (extraFlag) return EFI_UNSUPPORTED;
  if (line >= kPanelLineCount) return EFI_INVALID_PARAMETER;
  const PanelLine& l = kPanelLines[line];
  if (l.WholeWrite) {
    RegWrite32(l.Register, level != 0 ? l.High : l.Low);
  } else {
    RegUpdate32(l.Register, l.ClearAlways | l.Level, level != 0 ? l.Level : 0);
  }
  return EFI_SUCCESS;
}

// Interprets one sequence element by element, sizing each with ElementSize before RunElement acts
// on it. A panel without the sequence counts as success, so callers can run optional sequences
// without testing for them.
EFI_STATUS RunPanelSequence(DisplayOutput* output, UINT8 number) {
  if (number < kDsiFirstSequence || number > kDsiLastSequence) return EFI_INVALID_PARAMETER;
  const PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr || panel->DsiSequences == nullptr) return EFI_SUCCESS;
  const UINT8* sequence = panel->DsiSequences->Sequence[number - 1];
  const UINTN length = panel->DsiSequences->SequenceLength[number - 1];
  if (sequence == nullptr) return EFI_SUCCESS;

  EFI_STATUS result = EFI_SUCCESS;
  for (UINTN at = kDsiSeqHeaderSize;; ) {
    if (at >= length) return EFI_INVALID_PARAMETER;  // no end element inside the sequence
    const UINT8* e = sequence + at;
    if (e[0] == kDsiElemEnd) return result;
    // The check above guarantees at < length, so this subtraction cannot wrap.
    const UINTN size = ElementSize(e, length - at);
    if (size == 0) return EFI_INVALID_PARAMETER;
    result = RunElement(output, panel, e, result);
    // The first failure ends the sequence; elements that already ran are not undone.
    if (result != EFI_SUCCESS) return result;
    at += size;
  }
}

// Returns the burst ratio in percent, 100 meaning no speed-up, and stores the matching link clock
// in the panel record. The fallbacks after the store leave the plain pixel clock there.
UINT32 DsiComputeLinkClock(DisplayOutput* output) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return 100;
  panel->DsiLinkClockKHz = output->Timing.PixelClockKHz;
  if (panel->DsiConfig == nullptr) return 100;
  const UINT32 mode = (ReadLe32(panel->DsiConfig + kDsiConfigModeOffset) >> kDsiConfigModeShift) & 0x3;
  const UINT32 target = ReadLe32(panel->DsiConfig + kDsiConfigTargetRateOffset);
  // The two-bit field holds the lane count less one, so 0 to 3 mean 1 to 4 lanes.
  const UINT32 lanes = ((ReadLe16(panel->DsiConfig + kDsiConfigFlagsOffset) >> kDsiConfigLanesShift) & 0x3) + 1;
  if (mode != kDsiConfigModeBurst || target == 0) return 100;
  // Rate per lane, rounded up: 24 bits at 148500 kHz on 4 lanes gives 891000. A target of 1000000
  // then yields a ratio of 113 and a link clock of 167805 kHz.
  const UINT64 rate = ((UINT64)panel->BitsPerPixel * panel->DsiLinkClockKHz + lanes - 1) / lanes;
  // A zero rate would be divided by below, and a target under the required rate could not carry
  // the picture.
  if (rate == 0 || target < rate) return 100;
  const UINT64 ratio = ((UINT64)target * 100 + rate - 1) / rate;
  panel->DsiLinkClockKHz = (UINT32)(((UINT64)panel->DsiLinkClockKHz * ratio + 99) / 100);
  return (UINT32)ratio;
}
