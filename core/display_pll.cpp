#include "core/display_pll.h"

#include "core/display_pll_tables.h"
#include "core/power_level.h"
#include "core/register_access.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "state/kind_records.h"

namespace {

// Written in this order after the fields are merged.
constexpr UINT32 kPllWriteOrder[kPllBlockRegisterCount] = {kPllBlockReg188, kPllBlockReg0,  kPllBlockReg4,
                                                           kPllBlockReg1C,  kPllBlockReg14, kPllBlockReg18,
                                                           kPllBlockReg8,   kPllBlockRegC};

// The position in the write order also indexes the register copies and masks in ProgramPortPll. An
// unlisted offset maps to slot 0, so the field table must name only the eight listed registers.
UINTN WriteSlot(UINT32 blockRegister) {
  for (UINTN i = 0; i < kPllBlockRegisterCount; ++i)
    if (kPllWriteOrder[i] == blockRegister) return i;
  return 0;
}

// An unknown rate yields kDpRateCount, which is outside the limits for both eDP and external
// DisplayPort in SelectRow.
UINT32 DpRateIndex(UINT32 rateKHz) {
  for (UINT32 i = 0; i < kDpRateCount; ++i)
    if (kDpLinkRatesKHz[i] == rateKHz) return i;
  return kDpRateCount;
}

const DisplayPllRow* SelectRow(const PortPllRequest& r) {
  UINT32 tableBits;
  UINT32 index;
  switch (r.OutputKind) {
    case kOutputKindEdp:
    case kOutputKindDp:
      index = DpRateIndex(r.RateKey);
      // External DisplayPort stops at the first six rates, which matches the six rows of its
      // spread and alternate tables; eDP may use all ten.
      if (index >= (r.OutputKind == kOutputKindEdp ? kDpRateCount : kDpExternalRateCount)) return nullptr;
      tableBits = r.OutputKind == kOutputKindEdp ? kPllTableBitsEdp : 0;
      break;
    case kOutputKindHdmi:
    case kOutputKindDvi:
      // The pixel clock must equal a row's key exactly; no nearest row is chosen.
      for (index = 0; index < kHdmiPllRowCount; ++index)
        if (kHdmiPllRows[index].PixelClockKHz == r.RateKey) break;
      if (index == kHdmiPllRowCount) return nullptr;
      tableBits = kPllTableBitsHdmi;
      break;
    default:
      return nullptr;
  }
  if (r.SpreadFlag == 1) tableBits += kPllTableBitsSpread;
  if (r.AuxKind == 1 || r.AuxKind == 2) tableBits += kPllTableBitsAlternate;
  // Only sums with a table are listed. DisplayPort with spread and alternate AUX gives 0 + 4 + 8 =
  // 12 and has one; HDMI with alternate AUX gives 2 + 8 = 10 and is refused.
  switch (tableBits) {
    case 0:
    case kPllTableBitsEdp: return &kDpStandardRows[index];
    case kPllTableBitsHdmi: return &kHdmiPllRows[index].Row;
    case kPllTableBitsSpread: return &kDpSpreadRows[index];
    case kPllTableBitsAlternate: return &kDpAlternateRows[index];
    case kPllTableBitsAlternate + kPllTableBitsSpread: return &kDpAlternateSpreadRows[index];
    default: return nullptr;
  }
}

UINT32 PllSelectorOf(const DisplayOutput* output) { return output->Pll; }

BOOLEAN SelectorValid(UINT32 selector) { return selector >= 1 && selector <= kDisplayPllSelectorCount; }

UINT32 EnableRegister(UINT32 selector) { return kDisplayPllEnableRegisters[selector - 1]; }

// The enable request goes first, then the block's power request; lock is
// reported in the enable register. A PLL that does not lock within the wait
// is left requested and not reported: the enable stays on the books (the
// required power level counts it, the disable sequence switches it off) and
// the missing clock shows where the output is checked.
VOID SwitchPllOn(UINT32 selector, UINT32 block) {
  RegSetBits32(EnableRegister(selector), kDisplayPllEnableRequest);
  RegSetBits32(block + kPllBlockReg4, kPortPllPowerRequest);
  // Relaxed mode makes both requests but does not wait for lock. Otherwise the wait below can last
  // about half a second.
  if (gDriver.lifecycle.RelaxedHardwareMode) return;
  for (UINT32 pause = 0; pause < kPllLockMaxPauses; ++pause) {
    Stall(kPllLockPauseUs);
    if ((RegRead32(EnableRegister(selector)) & kDisplayPllEnableLocked) != 0) return;
  }
}

UINT32 CoreClockKey() { return gDriver.core.Clock.CurrentCoreClockMHz; }

}  // namespace

// Port 3, for example, has its block at 0x168000 + 3 x 0x1000 = 0x16B000.
UINT32 PortPllBlock(UINT32 portNumber) {
  return kPortPllBlockBase + (portNumber < kPortPllBlockPorts ? portNumber : 0) * kPortPllBlockStride;
}

UINT32 DisplayPllSelectorOfPort(UINT32 portNumber) {
  return portNumber < kDisplayPllSelectorCount ? portNumber + 1 : 0;
}

EFI_STATUS ProgramPortPll(const PortPllRequest& request) {
  // The row is chosen before the first register write, so an unsupported request leaves the block
  // as it was.
  const DisplayPllRow* row = SelectRow(request);
  if (row == nullptr) return EFI_DEVICE_ERROR;
  const UINT32 block = PortPllBlock(request.PortNumber);
  RegClearBits32(block + kPllBlockReg4, kPortPllPreProgramClear0);
  RegClearBits32(block + kPllBlockReg4, kPortPllPreProgramClear9);

  UINT32 copy[kPllBlockRegisterCount];
  UINT32 unionMask[kPllBlockRegisterCount] = {};
  // All registers are read before merging because several fields may share one; their changes
  // gather in the copy and reach the hardware in a single write.
  for (UINTN i = 0; i < kPllBlockRegisterCount; ++i) copy[i] = RegRead32(block + kPllWriteOrder[i]);
  for (UINTN f = 0; f < kDisplayPllFieldCount; ++f) {
    const DisplayPllField& field = kDisplayPllFields[f];
    const UINTN slot = WriteSlot(field.Register);
    // The mask confines an oversized value to its field. With mask 0xF00 and shift 8, a value of 5
    // becomes 0x500 and the other bits of the copy stay.
    copy[slot] = (copy[slot] & ~field.Mask) | ((row->Values[f] << field.Shift) & field.Mask);
    unionMask[slot] |= field.Mask;
  }
  for (UINTN i = 0; i < kPllBlockRegisterCount; ++i) {
    const UINT32 offset = block + kPllWriteOrder[i];
    // Bits outside the merged fields come from the copy ORed with a fresh read, so one that was
    // set in either reading is written as 1. A register without fields has a mask of 0 and gets
    // its own bits back.
    UINT32 value = copy[i] | (RegRead32(offset) & ~unionMask[i]);
    if (kPllWriteOrder[i] == kPllBlockReg8) value |= kPortPllReg8ProgramBit;
    RegWrite32(offset, value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PortPllRequestOf(const DisplayOutput* output, UINT32 rateKey, PortPllRequest* request) {
  *request = PortPllRequest{output->PortNumber, output->OutputKind, 0, 0, rateKey};
  if (output->KindRecord == nullptr) return EFI_DEVICE_ERROR;
  // The display type decides which record KindRecord is cast to, so the two must agree: a panel
  // record for the internal panel, a port record for everything else.
  if (output->AcpiDisplayType == kAcpiDisplayInternalPanel) {
    // The eDP probe set the flag when the panel takes down-spread.
    request->SpreadFlag = static_cast<const PanelRecord*>(output->KindRecord)->DownspreadEnabled;
    request->AuxKind = 0;
  } else {
    const PortRecord* port = static_cast<const PortRecord*>(output->KindRecord);
    request->SpreadFlag = port->DownspreadEnabled;
    request->AuxKind = port->AuxKind;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DisplayPllEnable(const DisplayOutput* output, UINT32 rateKey) {
  EFI_STATUS status = PowerLevelRequest(PowerLevelDataWord(PowerLevelWordKind::PreChange, CoreClockKey()));
  if (EFI_ERROR(status)) return status;
  // An output without a PLL programs nothing, but the request it made is
  // still answered by the notification.
  const UINT32 selector = PllSelectorOf(output);
  if (SelectorValid(selector)) {
    PortPllRequest request;
    status = PortPllRequestOf(output, rateKey, &request);
    if (!EFI_ERROR(status)) status = ProgramPortPll(request);
    if (EFI_ERROR(status)) return status;
    // The PLL is requested only after its parameters are in place.
    SwitchPllOn(selector, PortPllBlock(output->PortNumber));
  }
  PowerLevelNotification(PowerLevelDataWord(PowerLevelWordKind::PostChange, CoreClockKey()));
  return EFI_SUCCESS;
}

EFI_STATUS DisplayPllDisable(const DisplayOutput* output) {
  const UINT32 selector = PllSelectorOf(output);
  // Unlike enabling, which passes over an output without a PLL, this refuses it before any power
  // level request is made.
  if (!SelectorValid(selector)) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = PowerLevelRequest(PowerLevelDataWord(PowerLevelWordKind::PreChange, CoreClockKey()));
  if (EFI_ERROR(status)) return status;
  RegClearBits32(EnableRegister(selector), kDisplayPllEnableRequest);
  RegClearBits32(PortPllBlock(output->PortNumber) + kPllBlockReg4, kPortPllPowerRequest);
  if (!gDriver.lifecycle.RelaxedHardwareMode) {
    UINT32 pause = 0;
    for (;;) {
      Stall(kPllUnlockPauseUs);
      ++pause;
      // Lock is tested before the pause count, so a PLL that unlocks at the 22nd pause, after 220
      // µs, still succeeds. On a time-out both request bits are already cleared.
      if ((RegRead32(EnableRegister(selector)) & kDisplayPllEnableLocked) == 0) break;
      if (pause >= kPllUnlockMaxPauses) return EFI_TIMEOUT;
    }
  }
  PowerLevelNotification(PowerLevelDataWord(PowerLevelWordKind::PostChange, CoreClockKey()));
  return EFI_SUCCESS;
}
