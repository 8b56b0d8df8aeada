/*
 * Powers AUX channels and handles hot-plug state through shared registers, picking an output's
 * bits by its AUX channel or port number. IsPortConnected records in port 4's PortRecord how its
 * channel is reached, and PowerUpAux and PowerDownAux read that AuxKind when they look up the
 * power well bits. EnableHotPlugDetect opens the events of one port, whereas CheckHotPlugEvent
 * polls and clears the latches of the ports together.
 */
#include "links/hotplug.h"

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "config_table/table_blocks.h"
#include "core/register_access.h"
#include "core/registers/hotplug_registers.h"

namespace {

struct AuxPowerBits {
  UINT8 Channel;
  UINT8 Request;
  UINT8 State;
  UINT8 RequestKind2;  // when the output's AuxKind is 2
  UINT8 StateKind2;
};

constexpr UINT32 kAuxKindSecondWell = 2;

// Bit numbers within kAuxPowerControl. The second pair differs from the first only from channel
// 0x60 on. A channel that is not listed, such as 0x50, makes the lookup fail.
constexpr AuxPowerBits kAuxPowerTable[] = {
    {0x10, 3, 2, 3, 2},     {0x20, 5, 4, 5, 4},     {0x30, 15, 14, 15, 14}, {0x40, 1, 0, 1, 0},
    {0x60, 7, 6, 19, 18},   {0x70, 9, 8, 21, 20},   {0x80, 11, 10, 23, 22}, {0x90, 13, 12, 25, 24},
};

BOOLEAN IsPanel(const DisplayOutput* output) {
  return output->OutputKind == kOutputKindEdp || output->OutputKind == kOutputKindDsi;
}

// KindRecord holds a PanelRecord for eDP and DSI and is taken as a PortRecord otherwise, so
// OutputKind must be checked before the cast. PanelOf is the counterpart.
PortRecord* PortOf(const DisplayOutput* output) {
  if (output == nullptr || IsPanel(output) || output->KindRecordSize < sizeof(PortRecord)) return nullptr;
  return (PortRecord*)output->KindRecord;
}

const PanelRecord* PanelOf(const DisplayOutput* output) {
  if (output == nullptr || !IsPanel(output) || output->KindRecordSize < sizeof(PanelRecord)) return nullptr;
  return (const PanelRecord*)output->KindRecord;
}

// The request and state bits of the output's AUX power well. An eDP panel
// reaches its channel natively; every other output as its PortRecord says.
EFI_STATUS LookUpAuxPowerBits(const DisplayOutput* output, UINT32* request, UINT32* state) {
  UINT8 channel = 0;
  UINT32 auxKind = 0;
  if (const PanelRecord* panel = PanelOf(output)) {
    channel = panel->AuxChannel;
  } else if (const PortRecord* port = PortOf(output)) {
    channel = port->AuxChannel;
    auxKind = port->AuxKind;
  } else {
    return EFI_DEVICE_ERROR;
  }
  for (const AuxPowerBits& bits : kAuxPowerTable) {
    if (bits.Channel != channel) continue;
    // Channel 0x60 uses request bit 7 and state bit 6, or bits 19 and 18 when AuxKind is 2.
    const BOOLEAN second = auxKind == kAuxKindSecondWell;
    *request = 1u << (second ? bits.RequestKind2 : bits.Request);
    *state = 1u << (second ? bits.StateKind2 : bits.State);
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

BOOLEAN HasAlternateConnector(const DisplayOutput* output) {
  const PortRecord* port = PortOf(output);
  return port != nullptr && port->ConnectorFlagA;
}

}  // namespace

EFI_STATUS PowerUpAux(const DisplayOutput* output) {
  UINT32 request = 0, state = 0;
  EFI_STATUS status = LookUpAuxPowerBits(output, &request, &state);
  if (EFI_ERROR(status)) return status;
  RegSetBits32(kAuxPowerControl, request);
  // The state is read before the limit is tested, so even the last stall is followed by a read: at
  // most 601 reads around 600 stalls. After a timeout the request bit is still set.
  for (UINT32 stalls = 0;; ++stalls) {
    if (RegRead32(kAuxPowerControl) & state) return EFI_SUCCESS;
    if (stalls == kAuxPowerUpStalls) return EFI_DEVICE_ERROR;
    Stall(1);
  }
}

EFI_STATUS PowerDownAux(const DisplayOutput* output) {
  UINT32 request = 0, state = 0;
  EFI_STATUS status = LookUpAuxPowerBits(output, &request, &state);
  if (EFI_ERROR(status)) return status;
  RegClearBits32(kAuxPowerControl, request);
  Stall(kAuxPowerDownSettleUs);
  return EFI_SUCCESS;
}

VOID EnableHotPlugDetect(const DisplayOutput* output) {
  if (output == nullptr) return;
  const UINT32 portNumber = output->PortNumber;
  const BOOLEAN alternate = portNumber == kPortWithAlternateConnector && HasAlternateConnector(output);
  const PortRecord* port = PortOf(output);

  RegUpdate32(kHotPlugFilter, kHotPlugFilterClear, kHotPlugFilterSet);
  // Ports 0 to 3 each have a nibble in control A, so port 2 shifts the enable by two nibble
  // widths. Port 4 uses the lowest nibble of control B.
  if (portNumber < kPortWithAlternateConnector) {
    RegSetBits32(kHotPlugControlA, kHotPlugNibbleEnable << (kHotPlugNibbleWidth * portNumber));
  } else if (portNumber == kPortWithAlternateConnector) {
    RegSetBits32(kHotPlugControlB, kHotPlugNibbleEnable);
  }
  if (alternate) RegSetBits32(kAltHotPlugControl, kAltHotPlugEnable);

  // Detection is already on at this point; without polling only the event setup is left out.
  // Panels have no PortRecord and also stop here.
  if (port == nullptr || !port->HotPlugPolling) return;
  if (portNumber < kPortWithAlternateConnector) {
    const UINT32 bit = 1u << (kHotPlugPortBitBase + portNumber);
    // A set bit in the mask register blocks the event, so it is cleared here, while the enable
    // register needs the same bit set.
    RegClearBits32(kHotPlugEventMask, bit);
    RegSetBits32(kHotPlugEventEnable, bit);
  } else if (portNumber == kPortWithAlternateConnector) {
    RegClearBits32(kHotPlugEventMask, kHotPlugPort4Bit);
    RegSetBits32(kHotPlugEventEnable, kHotPlugPort4Bit);
    if (alternate) {
      RegClearBits32(kAltHotPlugEventMask, kAltHotPlugPortBit);
      RegSetBits32(kAltHotPlugEventEnable, kAltHotPlugPortBit);
    }
  }
}

EFI_STATUS IsPortConnected(DisplayOutput* output) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 portNumber = output->PortNumber;
  if (portNumber < kPortWithAlternateConnector) {
    const UINT32 bit = 1u << (kHotPlugPortBitBase + portNumber);
    return (RegRead32(kHotPlugLiveState) & bit) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  if (portNumber != kPortWithAlternateConnector) return EFI_INVALID_PARAMETER;

  PortRecord* port = PortOf(output);
  UINT32 auxKind = kAuxKindNone;
  // The alternate connector is tested first and wins when both read as live.
  if (HasAlternateConnector(output) && (RegRead32(kAltHotPlugLiveState) & kAltHotPlugPortBit)) {
    auxKind = kAuxKindAlternate;
  } else if (RegRead32(kHotPlugLiveState) & kHotPlugPort4Bit) {
    auxKind = kAuxKindNative;
  }
  // A disconnect stores kAuxKindNone, replacing the route found earlier. An output without a
  // PortRecord still gets its answer.
  if (port != nullptr) port->AuxKind = auxKind;
  return auxKind != kAuxKindNone ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS CheckHotPlugEvent(const BlockIndex* index) {
  if (!DecodeFeatureBlock(BlockData(index, kSlotFeature)).HotPlugPolling) return EFI_NOT_FOUND;

  EFI_STATUS result = EFI_NOT_FOUND;
  // Clearing may take several passes. The result is kept across them, so a long pulse seen once is
  // reported even if a latch still reads set after the tenth pass.
  for (UINT32 pass = 0; pass < kHotPlugClearPasses; ++pass) {
    if (RegRead32(kHotPlugEventStatus) & kHotPlugAllPortBits) {
      // Only a plug or unplug (not a short pulse) counts as an event.
      if ((RegRead32(kHotPlugControlA) & kHotPlugControlALongPulses) ||
          (RegRead32(kHotPlugControlB) & kHotPlugNibbleLongPulse))
        result = EFI_SUCCESS;
      // Latches are cleared by writing ones, the control registers before the event status. If a
      // control latch still reads set, the next pass starts over and the status is not cleared
      // yet.
      RegSetBits32(kHotPlugControlA, kHotPlugControlAEvents);
      RegSetBits32(kHotPlugControlB, kHotPlugNibbleEvents);
      if ((RegRead32(kHotPlugControlA) & kHotPlugControlAEvents) ||
          (RegRead32(kHotPlugControlB) & kHotPlugNibbleEvents))
        continue;
      RegSetBits32(kHotPlugEventStatus, kHotPlugAllPortBits);
      if (RegRead32(kHotPlugEventStatus) & kHotPlugAllPortBits) continue;
      break;
    }
    // Reached only in a pass that finds the main status clear; a pass that clears it leaves the
    // loop above.
    if (!(RegRead32(kAltHotPlugEventStatus) & kAltHotPlugPortBit)) break;
    // The event bit has to be sampled before the following write clears it. The order is the same
    // as for the main ports: control latch, then status.
    if (RegRead32(kAltHotPlugControl) & kAltHotPlugEvent) result = EFI_SUCCESS;
    RegSetBits32(kAltHotPlugControl, kAltHotPlugEvent);
    if (RegRead32(kAltHotPlugControl) & kAltHotPlugEvent) continue;
    RegSetBits32(kAltHotPlugEventStatus, kAltHotPlugPortBit);
    // Another pass only while the alternate status still reads set.
    if (!(RegRead32(kAltHotPlugEventStatus) & kAltHotPlugPortBit)) break;
  }
  return result;
}
