/*
 * Turns driver and simulator state into JSON and finds the driver records that belong to a
 * simulated display. The lookups start from the driver's linked lists, which are copied into
 * vectors of borrowed pointers, and then match on output kind and port number. A display's
 * simulator kind is first mapped to the driver's kind constant so the two can be compared. The
 * record printers use the field names as JSON keys, and the shorter DisplayPort report picks its
 * fields out of the full port record by those same keys. Lookups that find nothing return null or
 * an empty vector, which callers have to allow for.
 */
#include "tools/gopsim/probe_support.h"

#include <algorithm>

#include "state/display_output.h"
#include "tools/gopsim/driver_view.h"

namespace gopsim {

// Returns nothing on success and the error text on failure, so a caller can report the problem and
// carry on.
std::optional<std::string> WritePng(const sim::Picture& picture, const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  // Passing ec keeps a directory error from being thrown here. A directory that already exists is
  // not an error.
  std::filesystem::create_directories(dir, ec);
  // Only std::runtime_error and types derived from it, which include the standard filesystem
  // errors, become a message; other exceptions pass through to the caller.
  try {
    sim::writePng(picture, dir / name);
  } catch (const std::runtime_error& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

const char* OutputKindName(UINT32 kind) {
  switch (kind) {
    case kOutputKindEdp: return "edp";
    case kOutputKindHdmi: return "hdmi";
    case kOutputKindDp: return "dp";
    case kOutputKindDvi: return "dvi";
    case kOutputKindDsi: return "dsi";
  }
  return "unknown";
}

// Writes two uppercase digits per byte, in memory order with the high half first: the bytes 0x0A,
// 0xF3 give "0AF3".
std::string HexBytes(const UINT8* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// Any connector other than Alternate is named "native".
const char* ConnectorName(sim::Connector connector) {
  return connector == sim::Connector::Alternate ? "alternate" : "native";
}

// DpProbeFields looks fields up by these key strings, so renaming a key here means renaming it in
// that function's list too.
Json PortRecordJson(const PortRecord& p) {
  return {{"FeatureFlag", p.FeatureFlag},
          {"AuxChannel", hex(p.AuxChannel, 2)},
          {"DdcPin", p.DdcPin},
          {"SscAllowedDirect", p.SscAllowedDirect},
          {"SscAllowedBranch", p.SscAllowedBranch},
          {"PortOption7", p.PortOption7},
          {"HdmiRateCode", p.HdmiRateCode},
          {"HotPlugPolling", p.HotPlugPolling},
          {"PortFlag0", p.PortFlag0},
          {"PortOption6High", p.PortOption6High},
          {"PortOption5High", p.PortOption5High},
          {"PortOption6Low", p.PortOption6Low},
          {"PortOption5Low", p.PortOption5Low},
          {"DualModeHdmi", p.DualModeHdmi},
          {"FixedBitsPerPixel", p.FixedBitsPerPixel},
          {"LaneReversal", p.LaneReversal},
          {"AdaptorHighRate", p.AdaptorHighRate},
          {"ConnectorFlagA", p.ConnectorFlagA},
          {"ConnectorFlagB", p.ConnectorFlagB},
          {"RateLimitCode", p.RateLimitCode},
          {"LaneLimit", p.LaneLimit},
          {"AuxKind", p.AuxKind},
          {"ReadEdidToDetect", p.ReadEdidToDetect},
          {"DownspreadEnabled", p.DownspreadEnabled},
          {"ExtendedCapsPresent", p.ExtendedCapsPresent},
          {"MstCapable", p.MstCapable},
          {"BranchPresent", p.BranchPresent},
          {"DpcdRevision", p.DpcdRevision},
          {"TrainingInterval", p.TrainingInterval},
          {"EqPattern", p.EqPattern},
          {"RepeaterRevision", p.RepeaterRevision},
          {"RepeaterMaxRate", p.RepeaterMaxRate},
          {"RepeaterCount", p.RepeaterCount},
          {"RepeaterMode", p.RepeaterMode},
          {"RepeaterMaxLanes", p.RepeaterMaxLanes},
          {"RepeaterPresent", p.RepeaterPresent},
          {"SinkMaxRate", p.SinkMaxRate},
          {"SinkLaneCaps", p.SinkLaneCaps},
          {"LinkRate", p.LinkRate},
          {"LaneCount", p.LaneCount},
          {"LaneStatusAtFailure", p.LaneStatusAtFailure},
          {"HfVsdbVersion", p.HfVsdbVersion},
          {"HfVsdbOui", hex(p.HfVsdbOui, 6)},
          {"HfVsdbMaxTmdsRate", p.HfVsdbMaxTmdsRate},
          {"HfVsdbFlags", hex(p.HfVsdbFlags, 2)},
          {"HfVsdbFrl", hex(p.HfVsdbFrl, 2)}};
}

// Members are copied as the driver holds them, with no refresh rate or totals derived.
Json TimingJson(const DisplayTiming& t) {
  return {{"PixelClockKHz", t.PixelClockKHz},
          {"HorizontalActive", t.HorizontalActive},
          {"HorizontalBlank", t.HorizontalBlank},
          {"HorizontalSyncOffset", t.HorizontalSyncOffset},
          {"HorizontalSyncWidth", t.HorizontalSyncWidth},
          {"VerticalActive", t.VerticalActive},
          {"VerticalBlank", t.VerticalBlank},
          {"VerticalSyncOffset", t.VerticalSyncOffset},
          {"VerticalSyncWidth", t.VerticalSyncWidth},
          {"HorizontalImageSizeMm", t.HorizontalImageSizeMm},
          {"VerticalImageSizeMm", t.VerticalImageSizeMm},
          {"Interlaced", t.Interlaced},
          {"HorizontalSyncPolarity", t.HorizontalSyncPolarity},
          {"VerticalSyncPolarity", t.VerticalSyncPolarity},
          {"DescriptorFit", t.DescriptorFit},
          {"AspectRatioCode", t.AspectRatioCode}};
}

namespace {

// Gives the simulator's display kind as the driver's constant, so it can be compared with
// DisplayOutput::OutputKind.
UINT32 OutputKindOf(sim::Display::Kind kind) {
  switch (kind) {
    case sim::Display::Kind::Edp: return kOutputKindEdp;
    case sim::Display::Kind::Dp: return kOutputKindDp;
    case sim::Display::Kind::Hdmi: return kOutputKindHdmi;
    case sim::Display::Kind::Dvi: return kOutputKindDvi;
    case sim::Display::Kind::Dsi: return kOutputKindDsi;
  }
  return 0;
}

}  // namespace

// The list is a ring that ends when the walk is back at the head's own address. Pass the driver's
// actual list head, not a copy: the entries link back to the original, so the walk would not stop
// at a copy.
template <typename Record>
std::vector<const Record*> Listed(const LIST_ENTRY& head, UINT64 signature) {
  std::vector<const Record*> out;
  // A null link means the head was not initialized yet. An initialized empty list points to
  // itself, and the loop below then ends at once.
  if (head.ForwardLink == nullptr) return out;
  // The signature is handed to the container macro, and an entry for which it gives null is left
  // out of the result.
  for (const LIST_ENTRY* n = head.ForwardLink; n != &head; n = n->ForwardLink)
    if (const Record* r = CHECKED_CONTAINER_OF(n, const Record, Link, signature)) out.push_back(r);
  return out;
}

// The pointers refer to the driver's own records, so use them before the driver changes or frees
// its list.
std::vector<const DisplayOutput*> ListedOutputs(const LIST_ENTRY& head) {
  return Listed<DisplayOutput>(head, kDisplayOutputSignature);
}

std::vector<const DisplayChild*> ListedChildren(const LIST_ENTRY& head) {
  return Listed<DisplayChild>(head, kDisplayChildSignature);
}

// Both port and kind must match, since one port can have several outputs, such as HDMI and DP. The
// first match in list order is returned.
const DisplayOutput* OutputForDisplay(const std::vector<const DisplayOutput*>& outputs,
                                      const sim::DisplayHookup::Hooked& h) {
  for (const DisplayOutput* o : outputs)
    if (o->PortNumber == UINT32(h.port) && o->OutputKind == OutputKindOf(h.display->kind())) return o;
  return nullptr;
}

// An exact match on port and kind is tried first, then any detected output on the port. A DVI
// display on port 2 that the driver detected as HDMI fails the first test but is still found by
// the second, and ReportDetected then shows "hdmi" for it.
const DisplayOutput* DetectedForDisplay(const sim::DisplayHookup::Hooked& h) {
  const std::vector<const DisplayOutput*> detected = ListedOutputs(driver_view::Outputs().DetectedOutputList);
  if (const DisplayOutput* o = OutputForDisplay(detected, h)) return o;
  for (const DisplayOutput* o : detected)
    if (o->PortNumber == UINT32(h.port)) return o;
  return nullptr;
}

// Adds "detected" in either case but "detected_as" only when an output was found, and hands that
// output back so the caller need not search again.
const DisplayOutput* ReportDetected(const sim::DisplayHookup::Hooked& h, Json& entry) {
  const DisplayOutput* o = DetectedForDisplay(h);
  entry["detected"] = o != nullptr;
  if (o != nullptr) entry["detected_as"] = OutputKindName(o->OutputKind);
  return o;
}

// Returns the record whether or not it was probed, so callers must check Probed before relying on
// its status.
const DetectionRecord* DetectionFor(UINT32 outputKind, UINT32 port) {
  const OutputsState& state = driver_view::Outputs();
  // The second limit keeps the index below kMaxConfiguredOutputs even if the driver's count is
  // larger.
  for (UINT32 i = 0; i < state.DetectionCount && i < kMaxConfiguredOutputs; ++i)
    if (state.Detection[i].OutputKind == outputKind && state.Detection[i].PortNumber == port) return &state.Detection[i];
  return nullptr;
}

namespace {

// Accepts null because either half of a pair, or an output's TilePartner, may be absent.
bool Is(const DisplayOutput* o, UINT32 outputKind, UINT32 port) {
  return o != nullptr && o->OutputKind == outputKind && o->PortNumber == port;
}

}  // namespace

// Looks at First before Second, so First is returned if both match.
const DisplayOutput* PairOutput(const DisplayChild& child, UINT32 outputKind, UINT32 port) {
  if (child.Pair == nullptr) return nullptr;
  for (const DisplayOutput* o : {child.Pair->First, child.Pair->Second})
    if (Is(o, outputKind, port)) return o;
  return nullptr;
}

// A child counts if one of its pair's outputs matches or if the match is the TilePartner of one of
// them. With First on port 1 and its partner on port 2, the child is found for either port, and it
// is added once however many matches it has.
std::vector<const DisplayChild*> ChildrenDriving(UINT32 outputKind, UINT32 port) {
  std::vector<const DisplayChild*> out;
  for (const DisplayChild* c : ListedChildren(driver_view::Outputs().DisplayChildList)) {
    // PairOutput copes with a missing pair itself, but the loop over First and Second below reads
    // through the pointer.
    if (c->Pair == nullptr) continue;
    bool drives = PairOutput(*c, outputKind, port) != nullptr;
    for (const DisplayOutput* o : {c->Pair->First, c->Pair->Second})
      drives = drives || (o != nullptr && Is(o->TilePartner, outputKind, port));
    if (drives) out.push_back(c);
  }
  return out;
}

// Gives JSON null when there is no handle, the protocol is not installed on it, or its interface
// is null. "same_as_identification" appears only if both the protocol's EDID pointer and compareTo
// are set.
Json EdidProtocolOn(sim::Firmware& firmware, EFI_HANDLE handle, bool active, const UINT8* compareTo,
                    UINT32 compareSize) {
  // HandleProtocol takes a pointer to a non-const GUID, so the initializer macros need real
  // variables behind them.
  static EFI_GUID discoveredGuid = EFI_EDID_DISCOVERED_PROTOCOL_GUID;
  static EFI_GUID activeGuid = EFI_EDID_ACTIVE_PROTOCOL_GUID;
  void* interface = nullptr;
  if (handle == nullptr ||
      EFI_ERROR(firmware.bootServices()->HandleProtocol(handle, active ? &activeGuid : &discoveredGuid, &interface)) ||
      interface == nullptr)
    return nullptr;
  // Both protocols have the same layout.
  const auto* edid = static_cast<const EFI_EDID_DISCOVERED_PROTOCOL*>(interface);
  // In the comparison below, sizes are tested before bytes, so a 128-byte protocol EDID against
  // 256 bytes gives false without reading past the shorter one.
  Json j{{"size", edid->SizeOfEdid}};
  if (edid->Edid != nullptr && compareTo != nullptr)
    j["same_as_identification"] =
        edid->SizeOfEdid == compareSize && std::equal(compareTo, compareTo + compareSize, edid->Edid);
  return j;
}

Json DpProbeFields(const PortRecord& p) {
  // Each name has to equal a key in PortRecordJson exactly; at() below throws for a name that is
  // not there.
  static const char* const kFilled[] = {"AuxKind",       "RepeaterRevision", "RepeaterMaxRate", "RepeaterCount",
                                        "RepeaterMode",  "RepeaterMaxLanes", "RepeaterPresent", "ExtendedCapsPresent",
                                        "DpcdRevision",  "TrainingInterval", "MstCapable",      "DownspreadEnabled",
                                        "BranchPresent", "SinkMaxRate",      "LinkRate",        "EqPattern",
                                        "SinkLaneCaps"};
  const Json all = PortRecordJson(p);
  Json fields;
  for (const char* key : kFilled) fields[key] = all.at(key);
  return fields;
}

}  // namespace gopsim
