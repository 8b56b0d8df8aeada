/*
 * Turns the bytes of an option ROM into ordered JSON reports, and those into indented text. One
 * path checks only the chain of images, one runs the driver's own container and table checks to
 * predict how Start ends, and one decodes the container and table field by field. The last two
 * share the same image search, whose results point into the caller's byte vector, so that vector
 * must stay unchanged while a report is built. The finished report holds copies. Keys keep their
 * insertion order, so the order of assignments is the order a reader sees. The command line
 * installs the host pool before it asks for either report.
 */
#include "tools/romtool/rom_dump.h"

#include <cstdio>
#include <sstream>

#include "build_constants.h"
#include "config_table/config_table.h"
#include "config_table/container_verify.h"
#include "config_table/crypto.h"
#include "config_table/rom_image_search.h"
#include "tools/romtool/rom_images.h"

namespace romtool {

using json = nlohmann::ordered_json;
namespace {

// The width counts digits without the prefix and pads with zeros: Hex(0x1F, 4) gives "0x001F",
// while the default of 0 gives "0x1F".
std::string Hex(uint64_t v, int width = 0) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%0*llX", width, static_cast<unsigned long long>(v));
  return buf;
}

// Two uppercase digits a byte with no separator, so bytes 0A FF become "0AFF". The buffer needs
// three characters a round, counting the terminator.
std::string HexBytes(const uint8_t* p, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof(buf), "%02X", p[i]);
    s += buf;
  }
  return s;
}

// Assembled byte by byte, so the pointer needs no alignment and the host's byte order does not
// matter. Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24
// would not fit a signed int. The caller checks that four bytes are there.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The text becomes "failed_check" in the verify report. The switch has no default, which lets a
// compiler's switch warning point at a newly added enumerator; until it is named it reads
// "unknown".
const char* CheckName(ContainerCheck c) {
  switch (c) {
    case ContainerCheck::kNone: return "none";
    case ContainerCheck::kLayout: return "container layout (payload end or image record outside the image)";
    case ContainerCheck::kKeyDigest: return "key check (key block does not match the trusted key digest)";
    case ContainerCheck::kSignature: return "signature check (RSA-PSS over signed header and payload)";
    case ContainerCheck::kRecordDigest: return "record check (image record digest)";
    case ContainerCheck::kCoveredLength: return "image check (covered length beyond the configuration image)";
    case ContainerCheck::kImageDigest: return "image check (configuration image digest)";
    case ContainerCheck::kResources: return "resources (allocation or crypto library failure)";
    case ContainerCheck::kNoHandshake: return "strictness (no device wake handshake on this variant)";
    case ContainerCheck::kPartialCoverage: return "coverage (the signed length stops before the end of the table)";
  }
  return "unknown";
}

// Each match means something only while its flag is set. The pointers inside refer to the ROM
// bytes passed to Find and own nothing.
struct Images {
  RomImageMatch container{};
  RomImageMatch config{};
  bool haveContainer = false, haveConfig = false;
};

// The two searches are independent: a ROM may have either image without the other, and a failed
// search just leaves its flag false.
Images Find(const std::vector<uint8_t>& rom) {
  Images im;
  im.haveContainer = !EFI_ERROR(SearchRomImages(rom.data(), rom.size(), kRomCodeTypeSignedContainer,
                                                kSignedContainerSignature, sizeof(kSignedContainerSignature),
                                                &im.container));
  im.haveConfig = !EFI_ERROR(SearchRomImages(rom.data(), rom.size(), kRomCodeTypeConfigImage, kConfigImageSignature,
                                             sizeof(kConfigImageSignature), &im.config));
  return im;
}

// The two offsets have different bases: "offset" counts from the start of the ROM,
// "payload_offset" from the start of the image. The match must come from this same vector, or the
// pointer subtraction has no meaning.
json ImageJson(const std::vector<uint8_t>& rom, const RomImageMatch& m) {
  return json{{"offset", Hex(size_t(m.ImageStart - rom.data()))},
              {"length", m.ImageLength},
              {"payload_offset", Hex(size_t(m.Payload - m.ImageStart))}};
}

// Stands in for the driver's register read in the strictness probe. The context must point at a
// bool that lives until the judging call returns.
BOOLEAN StrictOption(VOID* context) { return *static_cast<const bool*>(context) ? TRUE : FALSE; }

// Names the statuses expected from the checks; another one is shown as its hexadecimal value.
std::string StatusText(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
  }
  return Hex(status);
}

}  // namespace

// Walks the images from offset 0, each one's length giving the start of the next, and returns the
// first problem as text or an empty string when the lengths add up to exactly the ROM's size. It
// looks at structure alone: signatures, checksums and the table play no part.
std::string DescribeRomProblem(const std::vector<uint8_t>& rom) {
  if (rom.empty()) return "the file is empty";
  if (rom.size() > kRomSizeLimit) return "the ROM is larger than 1 MiB (" + std::to_string(rom.size()) + " bytes)";
  size_t offset = 0;
  int n = 0;
  while (offset < rom.size()) {
    const std::string where = "image " + std::to_string(n) + " at " + Hex(offset);
    const size_t remaining = rom.size() - offset;
    // Has to come before the reads below, since it guarantees that the signature bytes and the
    // pointer to the PCI data structure lie inside the ROM.
    if (remaining < kRomHeaderMinimum) return where + ": fewer than 52 bytes left (truncated ROM or trailing bytes)";
    const uint8_t* p = rom.data() + offset;
    // On the first image this usually means a wrong file, hence the extra words; on a later one it
    // means that the previous length led to something that is not an image.
    if (p[0] != 0x55 || p[1] != 0xAA) {
      return where + ": no expansion ROM header (0x55 0xAA)" + (n == 0 ? std::string(" - not an option ROM") : "");
    }
    const size_t pcir = Le16(p + kRomPciDataOffset);
    // The range test stands first so that the four signature bytes are not read when they lie
    // outside. The 16-bit offset was widened to size_t, so the sum cannot wrap.
    if (pcir + kPciDataMinimum > remaining || std::string(reinterpret_cast<const char*>(p + pcir), 4) != "PCIR") {
      return where + ": PCI data structure missing or outside the ROM";
    }
    // The field counts units, not bytes: a stored 16 with the standard 512-byte unit is an image
    // of 8192 bytes.
    const size_t length = size_t(Le16(p + pcir + kPciDataImageLength)) * kRomImageUnit;
    // A zero length would leave the offset where it is and the loop would not end.
    if (length == 0) return where + ": image length 0";
    if (length > remaining) return where + ": image runs past the end of the ROM (truncated ROM)";
    // The length was checked against what remains, so the offset can reach the ROM's size but not
    // pass it. No last-image marker is consulted: bytes after the final image are examined as
    // another image and reported.
    offset += length;
    ++n;
  }
  return "";
}

// Reports in three stages: find both images, judge the container, then index the table and combine
// the results into the predicted outcome. Early stages write keys that a later one may overwrite,
// such as "verified", which keeps its place in the report.
json VerifyRom(const std::vector<uint8_t>& rom, const InspectOptions& options) {
  json r;
  const Images im = Find(rom);
  r["strict"] = options.strict;
  if (im.haveContainer) r["container_image"] = ImageJson(rom, im.container);
  // Left out, not set to null, when the image is missing; the command line tests for this key to
  // decide whether a damaged ROM is an input error.
  if (im.haveConfig) r["config_image"] = ImageJson(rom, im.config);
  // Both images are needed to go on, as the container is judged against the configuration image.
  // When both are missing, the container is the one named.
  if (!im.haveContainer || !im.haveConfig) {
    r["verified"] = false;
    r["failed_check"] = !im.haveContainer ? "search: no signed container image (code type 0xF0, \"$CPD\")"
                                          : "search: no configuration image (code type 0xFF, \"MovarGraphicsMem\")";
    r["table_used"] = false;
    r["driver_outcome"] = "Start fails with EFI_NOT_FOUND (an image is missing)";
    return r;
  }
  // The driver's own decision, with the register's strictness bit taken from
  // the option (a controller generation that has register 0x9120).
  bool strict = options.strict;
  // The callback takes a plain VOID pointer and options is const, so the probe points at a local
  // copy of the flag.
  const StrictnessProbe probe = {StrictnessSource::kRegister, StrictOption, &strict};
  // Bytes from the payload to the end of its image: an image of 8192 bytes with its payload at 64
  // leaves 8128. The checks below need this bound, not the whole image length.
  const size_t available = im.container.ImageLength - size_t(im.container.Payload - im.container.ImageStart);
  ContainerVerdict verdict{};
  const EFI_STATUS status = JudgeConfigContainer(probe, im.container.Payload, available, im.config.ImageStart,
                                                 im.config.ImageLength, &verdict);
  // The verdict counts keys from 0 and the report from 1. The key is omitted when none matched.
  if (verdict.TrustedKey != kNoTrustedKey) r["trusted_key"] = verdict.TrustedKey + 1;
  r["verified"] = !EFI_ERROR(status);
  if (EFI_ERROR(status)) r["failed_check"] = CheckName(verdict.Failed);
  // Taken from the verdict, not the option, because judging may settle on strict although the
  // option was off.
  r["strict_verification"] = bool(verdict.Strict);

  ConfigTableView view;
  // Runs whatever the container's result was, since a table that failed verification may still be
  // used when strictness is off.
  const EFI_STATUS indexed = IndexConfigTable(im.config.Payload,
                                              im.config.ImageLength - size_t(im.config.Payload - im.config.ImageStart),
                                              &view);
  r["table_loads"] = !EFI_ERROR(indexed);
  // The driver's coverage rule: a verified chain whose signed length stops
  // inside the table does not verify the table.
  EFI_STATUS judged = status;
  // Coverage is asked about only when the chain verified and the table was indexed; after a
  // failure there is either nothing left to downgrade or no reliable table end.
  if (!EFI_ERROR(status) && !EFI_ERROR(indexed)) {
    UINT32 covered = 0;
    // Counted from the start of the image, like the covered length. With the payload at 64 and a
    // TableEnd of 6000 the table ends at 6064; a signature covering 4096 bytes then leaves 1968
    // unsigned.
    const size_t tableEnd = size_t(im.config.Payload - im.config.ImageStart) + view.TableEnd;
    if (!SignatureCoversTable(im.container.Payload, available, im.config.ImageStart, im.config.ImageLength, tableEnd,
                              &covered)) {
      // Replaces the good status for the decisions below, so that partial coverage is treated like
      // a failed signature: fatal when strict, otherwise an unverified table.
      judged = EFI_SECURITY_VIOLATION;
      r["verified"] = false;
      r["failed_check"] = CheckName(ContainerCheck::kPartialCoverage);
      r["coverage"] = "the signature covers " + std::to_string(covered) +
                      " bytes of the configuration image; the table ends at byte " + std::to_string(tableEnd) +
                      ", so " + std::to_string(tableEnd - covered) + " table bytes are unsigned";
    }
  }
  // Judges trust alone. Whether the table can be read at all is a separate condition, so
  // "table_used" needs both.
  const bool usable = ConfigTableUsable(judged, verdict.Strict) != FALSE;
  r["table_used"] = usable && !EFI_ERROR(indexed);
  // The order matters: a refusal by strictness hides an unreadable table, and an unreadable table
  // hides a failed verification. A failed signature without strictness and with a good table
  // reaches the third branch.
  if (!usable) {
    r["driver_outcome"] = "Start fails with " + StatusText(judged) +
                          (options.strict ? " (strict verification)"
                                          : " (a container too short to be judged counts as strict)");
  } else if (EFI_ERROR(indexed)) {
    r["driver_outcome"] = "Start fails with " + StatusText(indexed) + " (no valid table)";
  } else if (EFI_ERROR(judged)) {
    r["driver_outcome"] = "the table is used unverified (verification not strict)";
  } else {
    r["driver_outcome"] = "verified";
  }
  return r;
}

// Decodes as far as the data allows. A missing container does not stop it, but a missing
// configuration image or table ends the report there, with what was found so far.
json DumpRom(const std::vector<uint8_t>& rom, const InspectOptions& options) {
  json r;
  r["images"] = DescribeRomImages(rom);
  const Images im = Find(rom);
  if (im.haveContainer) {
    const uint8_t* c = im.container.Payload;
    const size_t available = im.container.ImageLength - size_t(c - im.container.ImageStart);
    json h{{"image", ImageJson(rom, im.container)}};
    // The fixed header fields are read straight from the payload, so all of them have to lie
    // inside the image first. A shorter container is reported with its image position alone.
    if (available >= kContainerPayloadOffset) {
      const uint32_t end = Le32(c + kContainerPayloadEndOffset);
      h["payload_end"] = end;
      h["flags"] = Hex(Le32(c + kContainerFlagsOffset), 8);
      h["first_key_requested"] = (Le32(c + kContainerFlagsOffset) & kContainerFlagFirstKey) != 0;
      h["major"] = Le16(c + kContainerMajorOffset);
      h["build"] = Le16(c + kContainerBuildOffset);
      h["exponent"] = Le32(c + kContainerExponentOffset);
      // A SHA-384 digest is 48 bytes long. If hashing fails, both the digest and the key match are
      // left out, so that a failure is not mistaken for "no key matched".
      uint8_t digest[48];
      UINTN n = 0;
      if (!EFI_ERROR(CryptoSha384(c + kContainerModulusOffset, kContainerKeyBlockSize, digest, sizeof(digest), &n))) {
        h["key_block_sha384"] = HexBytes(digest, n);
        // Counted from 1 so that 0 can mean no match, in line with "trusted_key" in the verify
        // report.
        int match = 0;
        for (int k = 0; k < 3; ++k) {
          if (std::equal(digest, digest + 48, build::kTrustedKeyDigest[k])) match = k + 1;
        }
        h["key_matches_trusted"] = match;
      }
      // The payload end comes from the ROM and can be any 32-bit number. The sum is made in 64
      // bits, because a value near 0xFFFFFFFF could otherwise wrap to a small one and pass the
      // test.
      if (end >= kContainerPayloadOffset && uint64_t(end) + kImageRecordSize <= available) {
        h["covered_length"] = Le32(c + end + kImageRecordCoveredLength);
      }
    }
    r["container"] = h;
  } else {
    r["container"] = nullptr;
  }
  if (!im.haveConfig) {
    // An explicit null, unlike in the verify report: the command line looks for it to turn a
    // damaged ROM into an input error.
    r["config_image"] = nullptr;
    return r;
  }
  const uint8_t* payload = im.config.Payload;
  const size_t payloadLength = im.config.ImageLength - size_t(payload - im.config.ImageStart);
  ConfigTableView view;
  const EFI_STATUS status = IndexConfigTable(payload, payloadLength, &view);
  json ci{{"image", ImageJson(rom, im.config)}, {"display_off", bool(view.DisplayOff)}};
  // The offset field is eight bytes long and must lie wholly inside the payload. It is shown as
  // stored, even when it points nowhere, which helps to explain a table that could not be found.
  if (payloadLength >= kConfigTableOffsetField + 8) {
    uint64_t off = 0;
    // Little-endian, so the loop starts at the highest byte: 00 02 followed by six zeros gives
    // 0x200.
    for (int i = 7; i >= 0; --i) off = off << 8 | payload[kConfigTableOffsetField + i];
    ci["table_offset"] = Hex(off);
  }
  r["config_image"] = ci;
  // Tests the pointer and not the status. A walk that stopped early still leaves a table with the
  // blocks found up to there, and those are decoded with "walk" telling of the stop.
  if (view.Table == nullptr) {
    r["table"] = {{"error", "no valid table (offset outside the image or wrong signature sum)"}};
    return r;
  }
  const BlockIndex* index = &view.Index;
  json t{{"signature", HexBytes(view.Table, 4)},
         {"size", Le16(view.Table + kTableSizeField)},
         {"version", view.TableVersion},
         {"walk", EFI_ERROR(status) ? "stopped at a zero-sized block" : "complete"}};
  // The order here is the order in the report, not the order of blocks in the table. A slot
  // missing from this list would not be shown even when the index holds it.
  static const std::pair<BlockSlot, const char*> kSlots[] = {
      {kSlotFeature, "1 FeatureBlock"},           {kSlotDisplayCombination, "253 DisplayCombinationBlock"},
      {kSlotChildDevice, "2 ChildDeviceBlock"},   {kSlotModeList, "20 ModeListBlock"},
      {kSlotEdp, "27 EdpBlock"},                  {kSlotPanelSelect, "40 PanelSelectBlock"},
      {kSlotPanelIdentity, "42 PanelIdentityBlock"}, {kSlotBacklight, "43 BacklightBlock"},
      {kSlotBlock51, "51"},                       {kSlotDsiConfig, "52 DsiConfigBlock"},
      {kSlotDsiSequence, "53 DsiSequenceBlock"},  {kSlotDscParameter, "56 DscParameterBlock"},
      {kSlotTiming, "58 TimingBlock"}};
  json blocks = json::array();
  for (auto [slot, name] : kSlots) {
    // A null pointer marks a block that the walk did not find. Offsets are counted from the
    // table's start, not the image's.
    if (index->Block[slot] != nullptr) {
      blocks.push_back({{"block", name},
                        {"offset", Hex(size_t(index->Block[slot] - view.Table))},
                        {"data_size", index->DataSize[slot]}});
    }
  }
  t["blocks"] = blocks;
  r["table"] = t;

  // Features, children and the panel selection are reported without asking whether their blocks
  // exist; the "blocks" list above tells which values came from the ROM.
  const FeatureSettings f = DecodeFeatureBlock(BlockData(index, kSlotFeature));
  r["features"] = {{"fallback_output", bool(f.FallbackOutput)}, {"feature_flag", f.FeatureFlag},
                   {"hot_plug_polling", f.HotPlugPolling},      {"ssc_direct", f.SscAllowedDirect},
                   {"ssc_branch", f.SscAllowedBranch},          {"detection_wait_ms", f.DetectionWaitMs}};

  json children = json::array();
  for (size_t i = 0; i < kChildDeviceEntryCount; ++i) {
    // Variant 1 keeps DDC pin codes unchanged; the code is shown as stored.
    const ChildDeviceEntry e = DecodeChildDeviceEntry(BlockData(index, kSlotChildDevice), i, view.TableVersion, 1);
    // Entries with a zero device type are dropped, while "entry" keeps the position in the table,
    // so the numbers shown may have gaps.
    if (e.DeviceType == 0) continue;
    children.push_back({{"entry", i},
                        {"device_type", Hex(e.DeviceType, 4)},
                        {"output_bit", e.OutputBit},
                        {"port_code", e.PortCode},
                        {"port_number", e.PortNumber},
                        {"aux_channel", Hex(e.AuxChannel, 2)},
                        {"ddc_pin_code", e.DdcPinCode},
                        {"read_edid_to_detect", e.ReadEdidToDetect},
                        {"compression", e.CompressionEnabled},
                        {"lane_limit", e.LaneLimit},
                        {"lane_reversal", e.LaneReversal},
                        {"port_flag", e.PortFlag0},
                        {"adaptor_high_rate", e.AdaptorHighRate},
                        {"hdmi_rate_code", e.HdmiRateCode},
                        {"connector_flag_a", e.ConnectorFlagA},
                        {"connector_flag_b", e.ConnectorFlagB},
                        {"rate_limit_code", e.RateLimitCode},
                        {"options", {e.PortOption5High, e.PortOption5Low, e.PortOption6High, e.PortOption6Low, e.PortOption7}}});
  }
  r["children"] = children;

  const ByteSpan combos = BlockData(index, kSlotDisplayCombination);
  json cj = json::array();
  // Stops at 256 pairs even if the block claims more, which bounds the size of the report.
  for (size_t i = 0; i < DisplayCombinationCount(combos) && i < 256; ++i) {
    const DisplayCombination c = DecodeDisplayCombination(combos, i);
    cj.push_back({c.FirstMask, c.SecondMask});
  }
  r["combinations"] = cj;

  const PanelSelectSettings sel = DecodePanelSelectBlock(BlockData(index, kSlotPanelSelect));
  r["panel_select"] = {{"first", sel.FirstPanelIndex}, {"second", sel.SecondPanelIndex}};
  json panels = json::array();
  for (size_t a = 0; a < kPanelCount; ++a) {
    // An index above 15 in either field also selects panel 0. A first index of 2 with a second of
    // 255 shows panels 0 and 2.
    const bool selected = a == sel.FirstPanelIndex || a == sel.SecondPanelIndex ||
                          (a == 0 && (sel.FirstPanelIndex > 15 || sel.SecondPanelIndex > 15));
    if (!options.allPanels && !selected) continue;
    // The records are decoded before it is known whether their blocks exist; the tests below keep
    // a section out of the report when its block is absent.
    const EdpPanelSettings e = DecodeEdpPanel(BlockData(index, kSlotEdp), a, view.TableVersion);
    const PanelIdentity id = DecodePanelIdentity(BlockData(index, kSlotPanelIdentity), a, view.TableVersion);
    const BacklightSettings b = DecodeBacklight(BlockData(index, kSlotBacklight), a);
    const DsiPanelConfig d = DecodeDsiConfig(BlockData(index, kSlotDsiConfig), a);
    const DscPanelParameters c = DecodeDscParameters(BlockData(index, kSlotDscParameter), a);
    // Holds no defined bytes until the copy succeeds, so it is read under hasTiming alone. The
    // result is used instead of the block's presence because a copy can fail for a single panel.
    uint8_t timing[kTimingRecordSize];
    const bool hasTiming = CopyPanelTimingRecord(BlockData(index, kSlotTiming), a, timing);
    json p{{"index", a},
           {"panel_flag", PanelSelectFlag(sel, a)},
           {"rotation", PanelRotationDegrees(sel, a)}};
    if (index->Block[kSlotEdp] != nullptr) {
      p["edp"] = {{"power_on_wait", e.PowerOnWait}, {"power_on_to_backlight", e.PowerOnToBacklight},
                  {"backlight_off_to_power_off", e.BacklightOffToPowerOff}, {"power_down_delay", e.PowerDownDelay},
                  {"power_cycle_delay", e.PowerCycleDelay}, {"bits_per_pixel", e.BitsPerPixel},
                  {"fast_lane_count", e.FastLaneCount}, {"fast_pre_emphasis", e.FastPreEmphasis},
                  {"fast_voltage_swing", e.FastVoltageSwing}, {"power_on_poll", e.PowerOnPoll},
                  {"link_code", e.PanelLinkCode}, {"fast_training_allowed", e.FastTrainingAllowed},
                  {"pwm_on_to_backlight_on", e.PwmOnToBacklightOn}, {"backlight_off_to_pwm_off", e.BacklightOffToPwmOff},
                  {"preset_valid", e.PresetValid}, {"preset_pre_emphasis", e.PresetPreEmphasis},
                  {"preset_voltage_swing", e.PresetVoltageSwing}, {"fast_training_rate", e.FastTrainingRate},
                  {"max_link_rate", e.MaxLinkRate}};
    }
    if (index->Block[kSlotPanelIdentity] != nullptr) {
      p["identity"] = {{"edid_key", HexBytes(id.EdidKey, sizeof(id.EdidKey))},
                       {"parameters", HexBytes(id.PanelParameters, sizeof(id.PanelParameters))},
                       {"segment_overlap", id.SegmentOverlap},
                       {"borders", {id.PanelBorders[0], id.PanelBorders[1], id.PanelBorders[2], id.PanelBorders[3]}},
                       {"shared_timing_off_allowed", id.SharedTimingOffAllowed}};
    }
    if (index->Block[kSlotBacklight] != nullptr) {
      p["backlight"] = {{"control", b.BacklightControl}, {"polarity", b.BacklightPolarity},
                        {"pwm_hz", b.PwmFrequencyHz},     {"method", b.BacklightMethod},
                        {"pwm_block", b.PanelIndex},      {"level", b.BrightnessLevel},
                        {"min", b.BrightnessMin},         {"max", b.BrightnessMax},
                        {"value", b.BacklightValue}};
    }
    if (index->Block[kSlotDsiConfig] != nullptr) {
      p["dsi"] = {{"sequences_from_table", bool(d.SequencesFromTable)}, {"bits_per_pixel", d.BitsPerPixel},
                  {"power_delays", HexBytes(d.PowerDelays, sizeof(d.PowerDelays))},
                  {"sequence_delays", HexBytes(d.SequenceDelays, sizeof(d.SequenceDelays))}};
    }
    if (index->Block[kSlotDscParameter] != nullptr) {
      p["compression"] = {{"buffer_size", c.BufferSize},         {"version_minor", c.VersionMinor},
                          {"slices", c.SliceCount},              {"bits_per_component", c.BitsPerComponent},
                          {"prediction", c.PredictionFlag},      {"target_bpp_x16", c.TargetBitsPerPixelX16},
                          {"slices_per_line", c.SlicePerLine},   {"slice_height", c.SliceHeight}};
    }
    if (hasTiming) {
      // Fields are picked from the raw record by byte offset: the clock in bytes 0 to 3, the
      // horizontal pair at 4 and 6, the vertical pair at 12 and 14, the flags at 24. Bytes 80 07
      // at offset 4 read as 1920.
      p["timing"] = {{"pixel_clock_khz", Le32(timing)}, {"h_active", Le16(timing + 4)}, {"h_blank", Le16(timing + 6)},
                     {"v_active", Le16(timing + 12)}, {"v_blank", Le16(timing + 14)}, {"flags", Hex(timing[24], 2)}};
    }
    panels.push_back(p);
  }
  r["panels"] = panels;

  json ext = json::array();
  for (size_t d = 0; d < kExternalTimingCount; ++d) {
    uint8_t timing[kTimingRecordSize];
    // The copy has to succeed before the clock is read, so the order of the two conditions
    // matters. A record with a zero clock is left out, and "display_index" keeps the position of
    // the others.
    if (CopyExternalTimingRecord(BlockData(index, kSlotTiming), d, timing) && Le32(timing) != 0) {
      ext.push_back({{"display_index", d}, {"pixel_clock_khz", Le32(timing)}, {"h_active", Le16(timing + 4)},
                     {"v_active", Le16(timing + 12)}});
    }
  }
  r["external_timings"] = ext;

  const ByteSpan modes = BlockData(index, kSlotModeList);
  json mj = json::array();
  for (size_t i = 0; i < ModeListCount(modes); ++i) {
    const ModeListEntry m = DecodeModeListEntry(modes, i);
    // Disabled entries are listed too, with their flag, so the position in this list equals the
    // position in the block.
    mj.push_back({{"enabled", (m.Flags & kModeListEntryEnabled) != 0}, {"width", m.Width}, {"height", m.Height},
                  {"device_mask", Hex(m.DeviceMask, 4)}});
  }
  r["modes"] = mj;
  const ByteSpan seq = BlockBytes(index, kSlotDsiSequence);
  // Uses the span from BlockBytes, not BlockData as elsewhere: here the version is at byte 3 and
  // the 32-bit size starts at byte 4. The key is absent when there is no such block.
  if (seq.Data != nullptr) r["dsi_sequences"] = {{"version", SpanRead8(seq, 3)}, {"size", SpanRead32(seq, 4)}};
  return r;
}

namespace {
// Recurses into objects and into arrays whose first element is an object or array, two spaces
// deeper each time. Other arrays stay on one line, so a pair of masks prints as "- [1,2]" and an
// empty list as "[]".
void Format(std::ostringstream& out, const json& j, const std::string& indent) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const json& v = it.value();
    // Array elements have no key, and asking the iterator for one throws, so the array case must
    // be decided first.
    const std::string key = j.is_array() ? "-" : it.key() + ":";
    // The emptiness test guards v[0]. Only the first element is looked at, so the arrays built
    // above keep elements of one kind.
    if (v.is_object() || (v.is_array() && !v.empty() && (v[0].is_object() || v[0].is_array()))) {
      out << indent << key << "\n";
      Format(out, v, indent + "  ");
    } else if (v.is_string()) {
      // Strings are written raw, because dump() would add quotes and escapes; it serves numbers,
      // booleans, nulls and flat arrays.
      out << indent << key << " " << v.get<std::string>() << "\n";
    } else {
      out << indent << key << " " << v.dump() << "\n";
    }
  }
}
}  // namespace

// Expects the object one of the report functions returned. Every line, the last included, ends
// with a newline, so the caller can print the text as it is.
std::string FormatReport(const json& report) {
  std::ostringstream out;
  Format(out, report, "");
  return out.str();
}

}  // namespace romtool
