// Rendering shared by the probes that show configured outputs and the
// displays on them.
#pragma once
#include <stddef.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config_table/port_records.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/display_hookup.h"
#include "sim/machine/ports.h"
#include "sim/scanout/png_image.h"
#include "state/display_child.h"
#include "state/display_output.h"
#include "state/display_timing.h"
#include "state/outputs_state.h"
#include "tools/gopsim/report.h"

namespace gopsim {

// Writes `picture` to DIR/name, making DIR first; the error when it cannot.
std::optional<std::string> WritePng(const sim::Picture& picture, const std::filesystem::path& dir, const std::string& name);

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

// The records on one of the driver's lists (configured or detected outputs,
// child records), in list order; empty for a list Start never built.
std::vector<const DisplayOutput*> ListedOutputs(const LIST_ENTRY& head);
std::vector<const DisplayChild*> ListedChildren(const LIST_ENTRY& head);

// The output of `outputs` a plugged display is driven by: the output of the
// display's kind on its port (port 4's alternate connector included), or
// nullptr when there is none.
const DisplayOutput* OutputForDisplay(const std::vector<const DisplayOutput*>& outputs,
                                      const sim::DisplayHookup::Hooked& hooked);

// The detected output that drives a plugged display: the one of the
// display's kind on its port, else one of another kind on that port
// (detection may take a display for another kind: an HDMI monitor without
// audio is driven as DVI); nullptr when detection found nothing there.
const DisplayOutput* DetectedForDisplay(const sim::DisplayHookup::Hooked& hooked);
// The same, with "detected" and (when found) "detected_as" written into `entry`.
const DisplayOutput* ReportDetected(const sim::DisplayHookup::Hooked& hooked, Json& entry);

// What the driver's last detection pass (at Start, or the latest hot-plug
// tick) recorded for the configured output of this kind on this port.
const DetectionRecord* DetectionFor(UINT32 outputKind, UINT32 port);

// The child records whose pair drives an output of this kind on this port,
// as one of the pair's outputs or as the tile partner of one.
std::vector<const DisplayChild*> ChildrenDriving(UINT32 outputKind, UINT32 port);
// The output of the child's pair of this kind on this port, or nullptr (the
// child drives it as a tile partner).
const DisplayOutput* PairOutput(const DisplayChild& child, UINT32 outputKind, UINT32 port);

// The EDID protocol the firmware finds on `handle` (EFI_EDID_DISCOVERED or
// EFI_EDID_ACTIVE), read as a firmware consumer reads it: size and bytes,
// or null when the handle has none.
Json EdidProtocolOn(sim::Firmware& firmware, EFI_HANDLE handle, bool active, const UINT8* compareTo, UINT32 compareSize);

// The PortRecord members DpProbeSink fills (a subset of PortRecordJson).
Json DpProbeFields(const PortRecord& record);

// The child the driver shows now with its pair (per output the timing it
// runs and where that timing sits in the display data), pair mask and mode
// list, read from the driver's state; null when no child is shown.
Json ShownChildModes(sim::Firmware& firmware);

}  // namespace gopsim
