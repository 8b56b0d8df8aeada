// Capability probe of a DisplayPort sink over its AUX channel: repeater
// capabilities, power-up to D0, receiver capabilities (base or extended),
// multi-stream, down-spread and branch, link-rate and lane limits. Fills the
// output's PortRecord.
#pragma once
#include "uefi/uefi.h"

struct DisplayOutput;

constexpr UINT32 kRepeaterReadTries = 300;  // with a connector flag set
constexpr UINT32 kMstDisableSettleUs = 10000;

// Reads DPCD 0xF0000..0xF0004 into the repeater fields; EFI status of the
// last read.
EFI_STATUS DpReadRepeaterCaps(DisplayOutput* output);

// Probes the sink of a DP output and fills its PortRecord; the status of
// the first failing mandatory access, else of the DPCD 0x002 read.
EFI_STATUS DpProbeSink(DisplayOutput* output);
