/*
 * Encodes DisplayID data blocks and packs them with header and checksum, either into one 128-byte
 * EDID extension or into a chain of standalone sections. The add methods check their input, encode
 * it at once and append the finished bytes to one shared list; the two build methods read that
 * list without changing it, so both can be called on the same builder. The version must be set
 * before timing or topology blocks are added, because it picks their tag and, for timings, the
 * clock unit. Input that breaks a checked limit throws EdidBuildError.
 */
#include "sim/sinks/displayid_builder.h"

namespace sim {

namespace {
// Keeps a section within 256 bytes: 4 of header, 251 of data blocks and 1 of checksum.
constexpr size_t kMaxSectionPayload = 251;
constexpr size_t kMaxExtensionPayload = 121;  // 126 bytes after the tag, less header and checksum

void require(bool ok, const std::string& what) {
  if (!ok) throw EdidBuildError(what);
}

// Low byte first. Bits above 15 are dropped, so the range has to be settled before the call.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
}  // namespace

DisplayIdBuilder& DisplayIdBuilder::setVersion(uint8_t version) {
  require(version >= 0x10 && version <= 0x2F, "DisplayID version must be 1.x or 2.x");
  version_ = version;
  return *this;
}

// Gives 20 bytes: 3 of clock, 1 of options and eight 16-bit fields. Numbers are stored less one,
// which is why zero is refused: 148500 kHz in 10 kHz units is 14850, stored as 14849, bytes 01 3A
// 00.
std::vector<uint8_t> DisplayIdBuilder::encodeDetailedTiming(const DetailedTiming& d, bool kiloHertzClock) {
  const VideoTiming& t = d.timing;
  const uint32_t clock = kiloHertzClock ? t.pixel_khz : (t.pixel_khz + 5) / 10;
  require(clock >= 1 && clock <= 0x1000000, "DisplayID timing: pixel clock out of range");
  require(t.h_active >= 1 && t.v_active >= 1 && t.hBlank() >= 1 && t.vBlank() >= 1 && t.h_front >= 1 &&
              t.h_sync >= 1 && t.v_front >= 1 && t.v_sync >= 1,
          "DisplayID timing: every field is at least 1");
  // Blanking may reach 0x10000 because 0xFFFF is what gets stored; the front porches stop at
  // 0x8000 so that bit 15 stays free for the sync polarity.
  require(t.hBlank() <= 0x10000 && t.vBlank() <= 0x10000 && t.h_front <= 0x8000 && t.v_front <= 0x8000,
          "DisplayID timing: field too large");
  require(d.aspect <= 0x0F, "DisplayID timing: aspect code above 15");
  std::vector<uint8_t> out;
  const uint32_t c = clock - 1;
  out.push_back(uint8_t(c));
  out.push_back(uint8_t(c >> 8));
  out.push_back(uint8_t(c >> 16));
  out.push_back(uint8_t((d.preferred ? 0x80 : 0) | (t.interlaced ? 0x10 : 0) | d.aspect));
  put16(out, t.h_active - 1u);
  put16(out, t.hBlank() - 1u);
  put16(out, (t.h_front - 1u) | (t.h_positive ? 0x8000u : 0));
  put16(out, t.h_sync - 1u);
  put16(out, t.v_active - 1u);
  put16(out, t.vBlank() - 1u);
  put16(out, (t.v_front - 1u) | (t.v_positive ? 0x8000u : 0));
  put16(out, t.v_sync - 1u);
  return out;
}

DisplayIdBuilder& DisplayIdBuilder::addBlock(uint8_t tag, uint8_t revision, const std::vector<uint8_t>& payload) {
  require(payload.size() <= kMaxSectionPayload - 3, "DisplayID data block payload above 248 bytes");
  std::vector<uint8_t> b{tag, revision, uint8_t(payload.size())};
  b.insert(b.end(), payload.begin(), payload.end());
  blocks_.push_back(std::move(b));
  return *this;
}

DisplayIdBuilder& DisplayIdBuilder::addTimingBlock(const std::vector<DetailedTiming>& timings) {
  // Twelve descriptors of 20 bytes make 240, within the 248 that addBlock accepts; a thirteenth
  // would make 260.
  require(!timings.empty() && timings.size() <= 12, "a DisplayID timing block holds 1..12 descriptors");
  const bool v2 = version_ >= 0x20;
  std::vector<uint8_t> payload;
  for (const auto& t : timings) {
    const auto d = encodeDetailedTiming(t, v2);
    payload.insert(payload.end(), d.begin(), d.end());
  }
  return addBlock(v2 ? 0x22 : 0x03, 0x00, payload);
}

DisplayIdBuilder& DisplayIdBuilder::addTiledTopology(const TiledTopology& t) {
  require(t.h_tiles >= 1 && t.h_tiles <= 64 && t.v_tiles >= 1 && t.v_tiles <= 64, "tile count out of range");
  require(t.h_location < t.h_tiles && t.v_location < t.v_tiles, "tile location outside the tile grid");
  require(t.tile_width >= 1 && t.tile_height >= 1, "tile size must be at least 1x1");
  const unsigned ht = t.h_tiles - 1, vt = t.v_tiles - 1;
  std::vector<uint8_t> p;
  p.push_back(uint8_t((t.single_enclosure ? 0x80 : 0) | (t.behaviour & 0x07)));
  p.push_back(uint8_t(((ht & 0xF) << 4) | (vt & 0xF)));
  p.push_back(uint8_t(((t.h_location & 0xF) << 4) | (t.v_location & 0xF)));
  // Bits 5..4 of the values whose low nibbles went out above. With 20 horizontal tiles ht is 19
  // (0x13): 3 lands in the high nibble two bytes earlier and 1 in bits 7..6 here.
  p.push_back(uint8_t(((ht >> 4) << 6) | ((vt >> 4) << 4) | ((t.h_location >> 4) << 2) | (t.v_location >> 4)));
  put16(p, t.tile_width - 1u);
  put16(p, t.tile_height - 1u);
  p.insert(p.end(), {t.pixel_multiplier, t.bezel_top, t.bezel_bottom, t.bezel_right, t.bezel_left});
  p.insert(p.end(), t.vendor.begin(), t.vendor.end());
  put16(p, t.product);
  for (int i = 0; i < 4; ++i) p.push_back(uint8_t(t.serial >> (8 * i)));
  return addBlock(version_ >= 0x20 ? 0x28 : 0x12, 0x00, p);
}

std::vector<uint8_t> DisplayIdBuilder::section(const std::vector<std::vector<uint8_t>>& blocks, uint8_t productType,
                                               uint8_t extensionCount) const {
  std::vector<uint8_t> s{version_, 0, productType, extensionCount};
  for (const auto& b : blocks) s.insert(s.end(), b.begin(), b.end());
  // Taken before the checksum is appended, so the length counts the data blocks alone; the
  // checksum follows because it also covers this byte.
  s[1] = uint8_t(s.size() - 4);
  s.push_back(edidChecksum(s));
  return s;
}

std::vector<uint8_t> DisplayIdBuilder::buildEdidExtension() const {
  size_t payload = 0;
  for (const auto& b : blocks_) payload += b.size();
  // At the limit the section is 126 bytes long and fills bytes 1 to 126, just short of the EDID
  // checksum in byte 127. A shorter section leaves zeros in between.
  require(payload <= kMaxExtensionPayload, "DisplayID blocks do not fit in one EDID extension block");
  std::vector<uint8_t> block(128, 0);
  block[0] = 0x70;
  const auto s = section(blocks_, product_type_, 0);
  std::copy(s.begin(), s.end(), block.begin() + 1);
  block[127] = edidChecksum(std::span(block).first(127));
  return block;
}

std::vector<uint8_t> DisplayIdBuilder::buildStructure() const {
  std::vector<std::vector<std::vector<uint8_t>>> sections(1);
  size_t used = 0;
  for (const auto& b : blocks_) {
    // Blocks keep their order and are not split. Twelve timings (243 bytes with block header) and
    // a topology block (25) make 268, so the second one opens a new section.
    if (used + b.size() > kMaxSectionPayload) {
      sections.emplace_back();
      used = 0;
    }
    sections.back().push_back(b);
    used += b.size();
  }
  require(sections.size() <= 256, "too many DisplayID sections");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < sections.size(); ++i) {
    // Only the first section carries the product type and the number of sections after it, at most
    // 255, hence the limit of 256 above.
    const auto s = i == 0 ? section(sections[i], product_type_, uint8_t(sections.size() - 1))
                          : section(sections[i], 0x00, 0);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

}  // namespace sim
