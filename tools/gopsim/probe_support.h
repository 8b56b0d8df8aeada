// Rendering shared by the probes that show configured outputs and the
// displays on them.
#pragma once
#include <stddef.h>

#include <string>

#include "config_table/port_records.h"
#include "include/display_timing.h"
#include "sim/machine/display_hookup.h"
#include "tools/gopsim/configured_outputs_scope.h"
#include "sim/machine/ports.h"
#include "tools/gopsim/report.h"

namespace gopsim {

// Byte strings as hex text, first byte first.
std::string HexBytes(const UINT8* bytes, size_t count);

// "edp", "hdmi", "dp", "dvi", "dsi" or "unknown".
const char* OutputKindName(UINT32 kind);

// "native" or "alternate".
const char* ConnectorName(sim::Connector connector);

// Every PortRecord member, in record order.
Json PortRecordJson(const PortRecord& record);

// Every DisplayTiming field, in record order.
Json TimingJson(const DisplayTiming& timing);

// The configured output a plugged display is driven by: the output of the
// display's kind on its port (port 4's alternate connector included), or
// nullptr when the table configures none.
DisplayOutput* OutputForDisplay(const ConfiguredOutputsScope& scope, const sim::DisplayHookup::Hooked& hooked);

// The PortRecord members DpProbeSink fills (a subset of PortRecordJson).
Json DpProbeFields(const PortRecord& record);

}  // namespace gopsim
