// Capability probe of a DisplayPort sink over its AUX channel: repeater
// capabilities, power-up to D0, receiver capabilities (base or extended),
// multi-stream, down-spread and branch, link-rate and lane limits. Fills the
// output's PortRecord.
#pragma once
#include "uefi/uefi.h"

struct DisplayOutput;

// Port buffer control of ports 0..4 (bit 31: the port drives its lanes) and
// the port power state of port 4; a port lit by firmware is only read.
constexpr UINT32 kProbePortBuffer0 = 0x64000;
constexpr UINT32 kProbePortBuffer1 = 0x64100;
constexpr UINT32 kProbePortBuffer2 = 0x64200;
constexpr UINT32 kProbePortBuffer3 = 0x64700;  // port 3 sits in the eighth slot
constexpr UINT32 kProbePortBuffer4 = 0x64300;  // port 4 in the fourth
constexpr UINT32 kProbePortBufferEnable = 1u << 31;
constexpr UINT32 kProbePortPowerControl = 0x45454;
constexpr UINT32 kProbePort4PowerState = 1u << 6;

constexpr UINT32 kRepeaterReadTries = 300;  // with a connector flag set
constexpr UINT32 kMstDisableSettleUs = 10000;

// Port buffer control register of `port`, or 0 for a port without one.
UINT32 ProbePortBufferRegister(UINT32 port);

// Reads DPCD 0xF0000..0xF0004 into the repeater fields; EFI status of the
// last read.
EFI_STATUS DpReadRepeaterCaps(DisplayOutput* output);

// Probes the sink of a DP output and fills its PortRecord; the status of
// the first failing mandatory access, else of the DPCD 0x002 read.
EFI_STATUS DpProbeSink(DisplayOutput* output);
