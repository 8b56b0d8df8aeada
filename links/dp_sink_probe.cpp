/*
 * Reads a DisplayPort sink's capabilities over AUX into the output's PortRecord and derives the
 * link rate, lane limits, equalisation pattern and downspread from them. The order matters: the
 * AUX kind is settled before the first request, and the extended-capability bit before the reads
 * whose address depends on it. Repeater setup, power-up, MST switch-off and the source OUI are
 * written only while the port buffer is disabled; an enabled port is only read.
 */
#include "links/dp_sink_probe.h"

#include "build_constants.h"
#include "config_table/port_records.h"
#include "core/register_access.h"
#include "core/registers/port_registers.h"
#include "links/aux_channel.h"
#include "links/dpcd.h"
#include "links/hotplug.h"
#include "links/port_function.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

PortRecord* PortOf(DisplayOutput* output) {
  // The kind has to be checked before the cast, because KindRecord is treated as a PortRecord only
  // for DisplayPort outputs.
  if (output == nullptr || output->KindRecord == nullptr || output->OutputKind != kOutputKindDp) return nullptr;
  return (PortRecord*)output->KindRecord;
}

EFI_STATUS ReadDpcd(const PortRecord* port, UINT32 address, UINT32 length, UINT8* buffer) {
  return AuxRead(port->AuxChannel, address, kAuxRequestNative, length, port->AuxKind, buffer);
}

EFI_STATUS WriteDpcd(const PortRecord* port, UINT32 address, UINT32 length, const UINT8* buffer) {
  return AuxWrite(port->AuxChannel, address, kAuxRequestNative, length, port->AuxKind, buffer);
}


}  // namespace


EFI_STATUS DpReadRepeaterCaps(DisplayOutput* output) {
  PortRecord* port = PortOf(output);
  if (port == nullptr) return EFI_INVALID_PARAMETER;
  // Cleared before the read, so a failure does not leave the values of an earlier sink behind.
  port->RepeaterRevision = 0;
  port->RepeaterMaxRate = 0;
  port->RepeaterCount = 0;
  port->RepeaterMode = 0;
  port->RepeaterMaxLanes = 0;
  port->RepeaterPresent = 0;

  // With either connector flag set, a failed read is repeated up to kRepeaterReadTries times;
  // otherwise there is one attempt.
  UINT32 tries = (port->ConnectorFlagA || port->ConnectorFlagB) ? kRepeaterReadTries : 1;
  UINT8 caps[kDpcdRepeaterCapsSize] = {};
  EFI_STATUS status = EFI_DEVICE_ERROR;
  for (UINT32 i = 0; i < tries; ++i) {
    status = ReadDpcd(port, kDpcdRepeaterCaps, sizeof(caps), caps);
    if (!EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) return status;

  port->RepeaterRevision = caps[0];
  // An older revision still returns success, with only the revision stored. Callers must therefore
  // check RepeaterPresent as well as the status, as DpProbeSink does.
  if (caps[0] >= kDpcdRepeaterRevision14) {
    port->RepeaterMaxRate = caps[1];
    port->RepeaterCount = caps[2];
    port->RepeaterMode = caps[3];
    port->RepeaterMaxLanes = caps[4];
    port->RepeaterPresent = 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DpProbeSink(DisplayOutput* output) {
  PortRecord* port = PortOf(output);
  if (port == nullptr) return EFI_INVALID_PARAMETER;
  // Read once, so every step of the probe works from the same answer.
  const BOOLEAN enabled = IsPortBufferEnabled(output->PortNumber);

  // On any other port, or while the buffer is disabled, AuxKind keeps the value it already had.
  if (enabled && output->PortNumber == kPortWithAlternateConnector) {
    if (!port->ConnectorFlagA && !port->ConnectorFlagB) {
      port->AuxKind = kAuxKindNative;
    } else {
      const UINT32 powered = 1u << kPortPowerStateBit[kPortWithAlternateConnector];
      // With a connector flag set, the port's power state bit decides: set selects the alternate
      // kind, clear the control-flagged kind.
      port->AuxKind = (RegRead32(kPortPowerControl) & powered) != 0 ? kAuxKindAlternate : kAuxKindControlFlagged;
    }
  }

  EFI_STATUS status;
  if (!enabled) {
    // Repeaters are optional, so a failed read or mode write does not stop the probe. A failed
    // power-up write below does.
    if (!EFI_ERROR(DpReadRepeaterCaps(output)) && port->RepeaterPresent) {
      const UINT8 transparent = kDpcdRepeaterTransparent;
      WriteDpcd(port, kDpcdRepeaterMode, 1, &transparent);
    }
    const UINT8 d0 = kDpcdSetPowerD0;
    status = WriteDpcd(port, kDpcdSetPower, 1, &d0);
    if (EFI_ERROR(status)) return status;
  }

  UINT8 interval = 0;
  status = ReadDpcd(port, kDpcdTrainingAuxInterval, 1, &interval);
  if (EFI_ERROR(status)) return status;
  port->ExtendedCapsPresent = (interval & kDpcdExtendedCapsPresent) != 0;
  // Selects between the standard and extended addresses for the revision, downstream port and
  // maximum rate reads below.
  const BOOLEAN extended = port->ExtendedCapsPresent;

  UINT8 revision = 0;
  status = ReadDpcd(port, extended ? kDpcdExtendedRevision : kDpcdRevision, 1, &revision);
  if (EFI_ERROR(status)) return status;
  port->DpcdRevision = revision;
  // Below revision 1.2 the interval is stored as 0, whatever the register held.
  port->TrainingInterval = revision >= kDpcdRevision12 ? (UINT8)(interval & kDpcdTrainingIntervalMask) : 0;

  if (revision >= kDpcdRevision12) {
    UINT8 mst = 0;
    if (!EFI_ERROR(ReadDpcd(port, kDpcdMstmCap, 1, &mst))) port->MstCapable = (mst & kDpcdMstCapable) != 0;
  }

  if (!enabled) {
    if (port->MstCapable) {
      const UINT8 off = 0;
      status = WriteDpcd(port, kDpcdMstmCtrl, 1, &off);
      // The settling time is waited even when the write failed, before the error is returned.
      Stall(kMstDisableSettleUs);
      if (EFI_ERROR(status)) return status;
    }
    WriteDpcd(port, kDpcdSourceOui, sizeof(build::kDpSourceOui), build::kDpSourceOui);
  }

  // Downspread stays off unless both reads below succeed, the sink reports a nonzero value and the
  // board allows it.
  port->DownspreadEnabled = 0;
  // Also an input to the equalisation pattern at the end, where a failed read counts as 0.
  UINT8 downspread = 0;
  if (!EFI_ERROR(ReadDpcd(port, kDpcdMaxDownspread, 1, &downspread))) {
    UINT8 downstream = 0;
    UINT32 address = extended ? kDpcdExtendedDownstreamPortPresent : kDpcdDownstreamPortPresent;
    if (!EFI_ERROR(ReadDpcd(port, address, 1, &downstream))) {
      port->BranchPresent = (downstream & kDpcdBranchPresent) != 0;
      // The board has separate permissions for a branch device and for a directly attached sink.
      UINT8 allowed = port->BranchPresent ? port->SscAllowedBranch : port->SscAllowedDirect;
      port->DownspreadEnabled = (allowed && downspread != 0) ? 1 : 0;
    }
  }

  // DisplayPort outputs are never driven compressed.
  MemSet(&port->Dsc, sizeof(port->Dsc), 0);

  UINT8 maxRate = 0;
  status = ReadDpcd(port, extended ? kDpcdExtendedMaxLinkRate : kDpcdMaxLinkRate, 1, &maxRate);
  if (EFI_ERROR(status)) return status;
  port->SinkMaxRate = maxRate;
  UINT8 limit = DpRateLimit(port->RateLimitCode, gDriver.config.TableVersion);
  // The lower of the sink's and the board's rate codes wins: a sink at 0x1E with a limit of 0x14
  // runs at 0x14. SinkMaxRate keeps the sink's own value.
  port->LinkRate = maxRate < limit ? maxRate : limit;

  UINT8 lanes = 0;
  status = ReadDpcd(port, kDpcdMaxLaneCount, 1, &lanes);
  if (EFI_ERROR(status)) return status;
  // The pattern is chosen from the lane byte as read; the board's lane limit affects only
  // SinkLaneCaps.
  port->EqPattern = DpEqPatternFor(revision, downspread, lanes);
  port->SinkLaneCaps = DpLimitLaneCaps(lanes, port->LaneLimit);
  return status;
}
