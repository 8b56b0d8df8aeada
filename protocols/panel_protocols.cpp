/*
 * Serves panel brightness, the panel self-test pattern and raw DPCD access. Brightness and
 * self-test calls recover the display child from the protocol pointer, step to its output pair and
 * pick the internal panel there; brightness then works on the panel record, while self-test talks
 * over the record's AUX channel. Raw access needs no child: a table turns the port code into a
 * channel. Each public entry raises the display call level, runs its Unheld twin and lowers the
 * level again, so the twins can return early anywhere without leaving it raised.
 */
#include "protocols/panel_protocols.h"

#include "links/aux_channel.h"
#include "links/aux_message.h"
#include "links/backlight.h"
#include "links/panel_power.h"
#include "state/display_child.h"
#include "state/kind_records.h"

namespace {

struct PortChannel {
  UINT32 PortCode;
  UINT8 Channel;
};
// Pairs each even port code from 0 to 14 with the channel code that the AUX calls take. The
// channel codes do not follow port order, so they cannot be computed from the port code.
constexpr PortChannel kPortChannels[] = {{0, 0x40},  {2, 0x10},  {4, 0x20},  {6, 0x30},
                                         {8, 0x60},  {10, 0x70}, {12, 0x80}, {14, 0x90}};

// The first output of the pair that is an internal panel.
DisplayOutput* PanelOutputOf(const OutputPair* pair) {
  // Accepts null so that callers can pass the result of PairOfDpcd straight in.
  if (pair == nullptr) return nullptr;
  DisplayOutput* outputs[2] = {pair->First, pair->Second};
  for (DisplayOutput* output : outputs)
    if (output != nullptr && output->AcpiDisplayType == kAcpiDisplayInternalPanel) return output;
  return nullptr;
}

// Works only for a protocol that is the Brightness member embedded in a DisplayChild, because the
// child's address is derived from the member's. A null child gives a null pair.
OutputPair* PairOfBrightness(const PANEL_BRIGHTNESS_PROTOCOL* protocol) {
  DisplayChild* child = CHECKED_CONTAINER_OF(protocol, DisplayChild, Brightness, kDisplayChildSignature);
  return child != nullptr ? child->Pair : nullptr;
}

OutputPair* PairOfDpcd(const PANEL_DPCD_ACCESS_PROTOCOL* protocol) {
  DisplayChild* child = CHECKED_CONTAINER_OF(protocol, DisplayChild, Dpcd, kDisplayChildSignature);
  return child != nullptr ? child->Pair : nullptr;
}

// Shared body of both brightness getters. Without a pair, a first output or a panel record the
// call still succeeds and *Level keeps what the caller had in it, so a caller should initialise it
// beforehand.
EFI_STATUS GetLevel(PANEL_BRIGHTNESS_PROTOCOL* This, UINT32* Level, BOOLEAN maximum) {
  if (This == nullptr || Level == nullptr) return EFI_INVALID_PARAMETER;
  const OutputPair* pair = PairOfBrightness(This);
  if (pair == nullptr || pair->First == nullptr) return EFI_SUCCESS;
  const PanelRecord* panel = PanelRecordOf(PanelOutputOf(pair));
  if (panel == nullptr) return EFI_SUCCESS;
  *Level = maximum ? panel->BrightnessMax : panel->BrightnessLevel;
  return EFI_SUCCESS;
}

// The eDP panel's AUX channel once its self-test capability is confirmed.
EFI_STATUS SelfTestChannel(const DisplayOutput* panelOutput, UINT8* channel) {
  const PanelRecord* panel = PanelRecordOf(panelOutput);
  if (panel == nullptr) return EFI_UNSUPPORTED;
  *channel = panel->AuxChannel;
  UINT8 value = 0;
  EFI_STATUS status = AuxRead(*channel, kDpcdEdpCapabilityRevision, kAuxRequestNative, 1, 0, &value);
  if (EFI_ERROR(status)) return status;
  if (value == 0) return EFI_UNSUPPORTED;
  status = AuxRead(*channel, kDpcdEdpGeneralCapability1, kAuxRequestNative, 1, 0, &value);
  if (EFI_ERROR(status)) return status;
  return (value & kDpcdEdpSelfTestCapable) != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Rejects a null buffer, a length outside 1 to kDpcdAccessMaxLength and an unknown port code
// before any AUX traffic starts. The one buffer is the source of a write and the destination of a
// read.
EFI_STATUS DpcdAccess(UINT32 portCode, UINT32 address, UINT32 length, UINT8* buffer, BOOLEAN write) {
  if (buffer == nullptr || length == 0 || length > kDpcdAccessMaxLength) return EFI_INVALID_PARAMETER;
  UINT8 channel = 0;
  if (!AuxChannelOfPortCode(portCode, &channel)) return EFI_INVALID_PARAMETER;
  return write ? AuxWrite(channel, address, kAuxRequestNative, length, kDpcdAccessAuxKind, buffer)
               : AuxRead(channel, address, kAuxRequestNative, length, kDpcdAccessAuxKind, buffer);
}

}  // namespace

const PANEL_BRIGHTNESS_PROTOCOL kPanelBrightnessTemplate = {1, PanelGetMaxBrightness, PanelGetBrightness,
                                                            PanelSetBrightnessLevel};
const PANEL_DPCD_ACCESS_PROTOCOL kPanelDpcdAccessTemplate = {1, EnablePanelSelfTest, DisablePanelSelfTest};
DISPLAY_AUX_ACCESS_PROTOCOL gDisplayAuxAccess = {1, ReadDpcd, WriteDpcd};

// Leaves *channel untouched when it returns FALSE. Port code 6 gives 0x30, for example, while 5
// matches no entry.
BOOLEAN AuxChannelOfPortCode(UINT32 portCode, UINT8* channel) {
  for (const PortChannel& entry : kPortChannels)
    if (entry.PortCode == portCode) {
      *channel = entry.Channel;
      return TRUE;
    }
  return FALSE;
}

static EFI_STATUS PanelGetMaxBrightnessUnheld(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level) {
  return GetLevel(This, Level, TRUE);
}

static EFI_STATUS PanelGetBrightnessUnheld(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level) {
  return GetLevel(This, Level, FALSE);
}

// Levels above the maximum are rejected with nothing changed, but levels below the minimum are
// raised to it and still applied. With a minimum of 10, a request for 3 sets 10 and returns
// EFI_UNSUPPORTED, so that status does not mean the panel was left alone.
static EFI_STATUS PanelSetBrightnessLevelUnheld(IN PANEL_BRIGHTNESS_PROTOCOL* This, IN UINT32 Level) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const OutputPair* pair = PairOfBrightness(This);
  if (pair == nullptr || pair->First == nullptr) return EFI_INVALID_PARAMETER;
  DisplayOutput* output = PanelOutputOf(pair);
  if (output == nullptr) return EFI_NOT_FOUND;
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_DEVICE_ERROR;
  if (Level > panel->BrightnessMax) return EFI_INVALID_PARAMETER;
  EFI_STATUS result = EFI_SUCCESS;
  if (Level < panel->BrightnessMin) {
    Level = panel->BrightnessMin;
    result = EFI_UNSUPPORTED;
  }
  // The record must hold the new level before PanelSetBrightness runs, since that call receives
  // only the record. The old level is saved first so that a failure can be rolled back.
  const UINT32 previous = panel->BrightnessLevel;
  panel->BrightnessLevel = Level;
  // A DSI panel's level is stored only. A level the panel refused is not
  // the panel's level: the caller learns it and the record keeps the old one.
  if (output->OutputKind == kOutputKindEdp) {
    const EFI_STATUS status = PanelSetBrightness(panel);
    if (EFI_ERROR(status)) {
      panel->BrightnessLevel = previous;
      return EFI_DEVICE_ERROR;
    }
  }
  return result;
}

// Turns the pattern on only for an eDP panel that reports the capability, and returns the first
// AUX error to the caller.
static EFI_STATUS EnablePanelSelfTestUnheld(IN PANEL_DPCD_ACCESS_PROTOCOL* This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const DisplayOutput* output = PanelOutputOf(PairOfDpcd(This));
  if (output == nullptr || output->OutputKind != kOutputKindEdp) return EFI_UNSUPPORTED;
  UINT8 channel = 0;
  EFI_STATUS status = SelfTestChannel(output, &channel);
  if (EFI_ERROR(status)) return status;
  UINT8 value = 0;
  status = AuxRead(channel, kDpcdEdpConfigurationSet, kAuxRequestNative, 1, 0, &value);
  if (EFI_ERROR(status)) return status;
  // The register is read first and one bit is added, so its other settings survive: 0x01 becomes
  // 0x81.
  value |= kDpcdEdpSelfTestEnable;
  return AuxWrite(channel, kDpcdEdpConfigurationSet, kAuxRequestNative, 1, 0, &value);
}

// Apart from a null This, every path reports success: no eDP panel, no capability and a failed AUX
// transfer all count as nothing to turn off. Enabling, in contrast, reports each of these.
static EFI_STATUS DisablePanelSelfTestUnheld(IN PANEL_DPCD_ACCESS_PROTOCOL* This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const DisplayOutput* output = PanelOutputOf(PairOfDpcd(This));
  if (output == nullptr || output->OutputKind != kOutputKindEdp) return EFI_SUCCESS;
  UINT8 channel = 0;
  if (EFI_ERROR(SelfTestChannel(output, &channel))) return EFI_SUCCESS;
  UINT8 value = 0;
  if (EFI_ERROR(AuxRead(channel, kDpcdEdpConfigurationSet, kAuxRequestNative, 1, 0, &value))) return EFI_SUCCESS;
  // Writes only when the enable bit is set, so a pattern that is already off costs no write. 0x81
  // goes back as 0x01, and the result of the write is not reported.
  if ((value & kDpcdEdpSelfTestEnable) != 0) {
    value = (UINT8)(value & ~kDpcdEdpSelfTestEnable);
    AuxWrite(channel, kDpcdEdpConfigurationSet, kAuxRequestNative, 1, 0, &value);
  }
  return EFI_SUCCESS;
}

static EFI_STATUS ReadDpcdUnheld(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length, IN OUT UINT8* Buffer) {
  return DpcdAccess(PortCode, DpcdAddress, Length, Buffer, FALSE);
}

static EFI_STATUS WriteDpcdUnheld(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length, IN OUT UINT8* Buffer) {
  return DpcdAccess(PortCode, DpcdAddress, Length, Buffer, TRUE);
}

// Every entry holds the hot-plug tick off while it reads or drives the panel.
EFI_STATUS EFIAPI PanelGetMaxBrightness(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level) {
  // The returned level has to be kept and handed back to LeaveDisplayCallLevel, which is why the
  // status is stored first instead of being returned directly.
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = PanelGetMaxBrightnessUnheld(This, Level);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI PanelGetBrightness(IN PANEL_BRIGHTNESS_PROTOCOL* This, OUT UINT32* Level) {
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = PanelGetBrightnessUnheld(This, Level);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI PanelSetBrightnessLevel(IN PANEL_BRIGHTNESS_PROTOCOL* This, IN UINT32 Level) {
  // The level is held across the whole change, so the hot-plug tick cannot see the record between
  // the new level being stored and a refusal restoring the old one.
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = PanelSetBrightnessLevelUnheld(This, Level);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI EnablePanelSelfTest(IN PANEL_DPCD_ACCESS_PROTOCOL* This) {
  // Covers both the capability reads and the read-modify-write of the configuration register,
  // keeping the tick from coming between them.
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = EnablePanelSelfTestUnheld(This);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI DisablePanelSelfTest(IN PANEL_DPCD_ACCESS_PROTOCOL* This) {
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = DisablePanelSelfTestUnheld(This);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI ReadDpcd(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length, IN OUT UINT8* Buffer) {
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = ReadDpcdUnheld(PortCode, DpcdAddress, Length, Buffer);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI WriteDpcd(IN UINT32 PortCode, IN UINT32 DpcdAddress, IN UINT32 Length, IN OUT UINT8* Buffer) {
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = WriteDpcdUnheld(PortCode, DpcdAddress, Length, Buffer);
  LeaveDisplayCallLevel(previous);
  return status;
}
