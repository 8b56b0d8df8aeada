// Probe "modes" (after Start): for each display the scenario plugged in, what
// the driver holds for it, read from its state: whether detection found it,
// the pixel-clock limit detection recorded, its tile identity and HDMI Forum
// fields, and the child records that drive it. The driver chooses a child's
// timing and builds its mode list when it shows the child, so the shown
// child carries them (the timing its output runs, where that timing sits in
// the display data, the pair mask and the mode list); the other children get
// theirs when the firmware shows them (console_rounds).
#include <string>

#include "config_table/port_records.h"
#include "edid/tile_identity.h"
#include "modeset/mode_list.h"
#include "outputs/output_ids.h"
#include "sim/machine/display_hookup.h"
#include "state/display_child.h"
#include "tools/gopsim/configured_outputs_scope.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probe_support.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/report.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

constexpr UINT32 kBlock = 128;
constexpr UINT32 kBaseDescriptors[4] = {54, 72, 90, 108};
constexpr UINT8 kDisplayIdExtensionTag = 0x70;
constexpr UINT8 kDisplayIdTimingType1 = 0x03;  // 10 kHz clock units
constexpr UINT8 kDisplayIdTimingType7 = 0x22;  // 1 kHz clock units
constexpr UINT32 kDisplayIdTimingSize = 20;

struct Shape {
  UINT32 clockKHz, hActive, hBlank, vActive, vBlank;
  bool operator==(const Shape&) const = default;
};

Shape ShapeOf(const DisplayTiming& t) {
  return {t.PixelClockKHz, t.HorizontalActive, t.HorizontalBlank, t.VerticalActive, t.VerticalBlank};
}

// A detailed timing descriptor (VESA E-EDID); clock 0 marks a display
// descriptor.
Shape DescriptorShape(const UINT8* d) {
  return {UINT32(d[0] | d[1] << 8) * 10, UINT32(d[2] | (d[4] & 0xF0) << 4), UINT32(d[3] | (d[4] & 0x0F) << 8),
          UINT32(d[5] | (d[7] & 0xF0) << 4), UINT32(d[6] | (d[7] & 0x0F) << 8)};
}

// A DisplayID type I or type VII detailed timing.
Shape DisplayIdShape(const UINT8* t, UINT32 clockUnitKHz) {
  auto word = [t](int at) { return UINT32(t[at] | t[at + 1] << 8) + 1; };
  return {(UINT32(t[0] | t[1] << 8 | t[2] << 16) + 1) * clockUnitKHz, word(4), word(6), word(12), word(14)};
}

// The position of the DisplayID timing equal to `shape` in the section at
// `section` (its header first), counting from `*index`; -1 when none is.
int FindInDisplayIdSection(const UINT8* section, UINT32 available, const Shape& shape, int* index) {
  if (available < 4) return -1;
  const UINT32 end = std::min<UINT32>(available, 4 + section[1]);
  for (UINT32 at = 4; at + 3 <= end;) {
    const UINT8 tag = section[at];
    const UINT32 length = section[at + 2];
    if (at + 3 + length > end) break;
    if (tag == kDisplayIdTimingType1 || tag == kDisplayIdTimingType7) {
      const UINT32 unit = tag == kDisplayIdTimingType1 ? 10 : 1;
      for (UINT32 k = 0; k + kDisplayIdTimingSize <= length; k += kDisplayIdTimingSize, ++*index)
        if (DisplayIdShape(section + at + 3 + k, unit) == shape) return *index;
    }
    at += 3 + length;
  }
  return -1;
}

// Where the timing sits in the display data the output holds: a detailed
// timing descriptor of the base block, a DisplayID timing, or neither (a
// built-in or the board's timing).
Json TimingInDisplayData(const DisplayOutput& o) {
  if (o.Edid == nullptr || o.Timing.PixelClockKHz == 0) return nullptr;
  const Shape shape = ShapeOf(o.Timing);
  int index = 0;
  if (o.EdidState == kEdidStateDisplayIdOnly) {
    const int at = FindInDisplayIdSection(o.Edid, o.EdidSize, shape, &index);
    return at >= 0 ? Json("DisplayID timing " + std::to_string(at)) : Json("none");
  }
  if (o.EdidSize < kBlock) return "none";
  for (UINT32 i = 0; i < 4; ++i) {
    const UINT8* d = o.Edid + kBaseDescriptors[i];
    if ((d[0] | d[1]) != 0 && DescriptorShape(d) == shape) return "descriptor " + std::to_string(i);
  }
  for (UINT32 block = kBlock; block + kBlock <= o.EdidSize; block += kBlock) {
    if (o.Edid[block] != kDisplayIdExtensionTag) continue;
    const int at = FindInDisplayIdSection(o.Edid + block + 1, kBlock - 1, shape, &index);
    if (at >= 0) return "DisplayID timing " + std::to_string(at);
  }
  return "none";
}

Json TileJson(const TileIdentity& t) {
  return Json{{"SingleEnclosure", t.SingleEnclosure},
              {"HorizontalTiles", t.HorizontalTiles},
              {"VerticalTiles", t.VerticalTiles},
              {"HorizontalLocation", t.HorizontalLocation},
              {"VerticalLocation", t.VerticalLocation},
              {"TileWidth", t.TileWidthMinus1 + 1},
              {"TileHeight", t.TileHeightMinus1 + 1},
              {"VendorId", HexBytes(t.VendorId, sizeof(t.VendorId))},
              {"ProductCode", HexBytes(t.ProductCode, sizeof(t.ProductCode))},
              {"SerialNumber", HexBytes(t.SerialNumber, sizeof(t.SerialNumber))}};
}

Json OutputTiming(const DisplayOutput& o) {
  return {{"kind", OutputKindName(o.OutputKind)},
          {"port", o.PortNumber},
          {"timing", TimingJson(o.Timing)},
          {"timing_in_display_data", TimingInDisplayData(o)}};
}

Json ModeList(const OutputPair& pair) {
  Json modes = Json::array();
  for (UINT32 i = 0; pair.ModeList != nullptr && i < pair.ModeCount; ++i) {
    const ModeEntry& m = pair.ModeList[i];
    modes.push_back({{"mode", i},
                     {"width", m.Width},
                     {"height", m.Height},
                     {"bits_per_pixel", m.BitsPerPixel},
                     {"arrangement", m.Arrangement}});
  }
  return modes;
}

UINT16 PairMaskOf(const OutputPair& pair) {
  UINT16 mask = 0;
  for (const DisplayOutput* o : {pair.First, pair.Second})
    if (o != nullptr) mask = UINT16(mask | OutputBitOf(o->AcpiDisplayType, o->DisplayIndex));
  return mask;
}

Json ChildJson(sim::Firmware& firmware, const DisplayChild& c, const DisplayOutput& detected) {
  const bool shown = &c == driver_view::ActiveChild();
  Json j{{"handle", c.Handle != nullptr ? Json(firmware.handleSerial(c.Handle)) : Json(nullptr)},
         {"pair", c.Pair->PairKind == kPairClone ? "clone" : "single"},
         {"shown", shown},
         {"pair_mask", hex(PairMaskOf(*c.Pair), 4)}};
  if (!shown) {
    j["note"] = "timing and mode list are chosen when the child is shown (console_rounds)";
    return j;
  }
  if (const DisplayOutput* o = PairOutput(c, detected.OutputKind, detected.PortNumber)) {
    j.update(OutputTiming(*o));
  } else {
    j["as"] = "tile partner";
    for (const DisplayOutput* master : {c.Pair->First, c.Pair->Second})
      if (master != nullptr && master->TilePartner != nullptr && master->TilePartner->PortNumber == detected.PortNumber)
        j.update(OutputTiming(*master->TilePartner));
  }
  j["mode_list"] = ModeList(*c.Pair);
  return j;
}

}  // namespace

Json ShownChildModes(sim::Firmware& firmware) {
  const DisplayChild* child = driver_view::ActiveChild();
  if (child == nullptr || child->Pair == nullptr) return nullptr;
  Json outputs = Json::array();
  for (const DisplayOutput* o : {child->Pair->First, child->Pair->Second}) {
    if (o == nullptr) continue;
    outputs.push_back(OutputTiming(*o));
    if (o->TilePartner != nullptr) {
      Json partner = OutputTiming(*o->TilePartner);
      partner["as"] = "tile partner";
      outputs.push_back(partner);
    }
  }
  return {{"handle", child->Handle != nullptr ? Json(firmware.handleSerial(child->Handle)) : Json(nullptr)},
          {"pair", child->Pair->PairKind == kPairClone ? "clone" : "single"},
          {"pair_mask", hex(PairMaskOf(*child->Pair), 4)},
          {"outputs", outputs},
          {"mode_list", ModeList(*child->Pair)}};
}

void probeModes(ProbeContext& context, Json& section) {
  if (const char* reason = OutputsNotProbedReason()) {
    section["skipped"] = reason;
    return;
  }
  section["source"] = "driver: the detected outputs, detection records and child records Start built";
  Json list = Json::array();
  for (const sim::DisplayHookup::Hooked& h : context.controller.displays().displays()) {
    Json entry{{"port", h.port}, {"kind", sim::Display::kindName(h.display->kind())}, {"name", h.display->name()}};
    const DisplayOutput* o = ReportDetected(h, entry);
    if (o == nullptr) {
      entry["note"] = "not detected: the driver holds no timing or mode list for it";
      list.push_back(entry);
      continue;
    }
    if (const DetectionRecord* r = DetectionFor(o->OutputKind, o->PortNumber))
      entry["max_pixel_clock_khz"] = r->MaxPixelClockKHz;
    if (const TileIdentity* tile = ValidTileIdentity(o)) entry["tile_identity"] = TileJson(*tile);
    if (o->KindRecord != nullptr && o->KindRecordSize >= sizeof(PortRecord) &&
        (o->OutputKind == kOutputKindHdmi || o->OutputKind == kOutputKindDvi)) {
      const Json all = PortRecordJson(*static_cast<const PortRecord*>(o->KindRecord));
      Json forum;
      for (const char* key : {"HfVsdbOui", "HfVsdbVersion", "HfVsdbMaxTmdsRate", "HfVsdbFlags", "HfVsdbFrl"})
        forum[key] = all.at(key);
      entry["hdmi_forum"] = forum;
    }
    Json children = Json::array();
    for (const DisplayChild* c : ChildrenDriving(o->OutputKind, o->PortNumber))
      children.push_back(ChildJson(context.firmware, *c, *o));
    entry["children"] = children;
    list.push_back(entry);
  }
  section["displays"] = list;
}

}  // namespace gopsim
