// The transcoder's connection to its port (function control, clock select,
// DisplayPort transport) for the current transcoder, and the port itself:
// power, port buffer with lanes and reversal, idle status, and the record of
// lit outputs.
#pragma once
#include "state/display_timing.h"
#include "uefi/uefi.h"

struct DisplayOutput;

VOID SelectTranscoderClock(const DisplayOutput* output);
VOID DeselectTranscoderClock();
VOID ProgramPortFunction(const DisplayOutput* output, UINT32 laneCount);
VOID SetPortFunctionDepth(UINT32 depthCode);
VOID SetSyncPolarity(const DisplayTiming* timing);
VOID EnablePortFunction();
VOID DisablePortFunction();

// DisplayPort transport control of a transcoder; 0 above transcoder 3.
UINT32 TransportRegister(UINT32 transcoder);
// Before enabling: a transport left running is switched to idle pattern and
// off.
VOID ResetTransport();
// Enhanced framing from the sink's lane byte, training pattern 1, then on.
VOID EnableTransport(UINT8 sinkLaneByte);
// After training: the transport carries pixel data.
VOID SetTransportPixelData();

// EFI_DEVICE_ERROR when the port's power state does not follow (always for a
// port without power bits).
EFI_STATUS PowerUpPort(UINT32 port);
VOID PowerDownPort(UINT32 port);

BOOLEAN IsPortBufferEnabled(UINT32 port);
EFI_STATUS EnablePortBuffer(UINT32 port);
VOID DisablePortBuffer(UINT32 port);
// Whether the port buffer reported idle (TRUE at once under
// RelaxedHardwareMode, where the wait is skipped).
BOOLEAN WaitPortBufferIdle(UINT32 port);
VOID SetPortLanes(UINT32 port, UINT32 laneCount, BOOLEAN reversal);
VOID SetPortLaneReversal(UINT32 port);
// Clears the lane reversal when it is set (no write otherwise).
VOID ClearPortLaneReversal(UINT32 port);

VOID RecordActiveOutput(const DisplayOutput* output);
VOID ClearActiveOutputs();
