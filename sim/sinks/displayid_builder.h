// Builds DisplayID structures: sections (version, payload byte count,
// product type, extension count, data blocks, checksum) with detailed timing
// blocks (type I in 1.x, type VII in 2.x) and the tiled display topology
// block. Two forms: an EDID extension block (tag 0x70, one section, EDID
// block checksum) and a standalone structure whose data blocks are spread
// over as many sections as needed (at most 251 payload bytes each).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "sim/sinks/edid_builder.h"
#include "sim/sinks/video_timing.h"

namespace sim {

class DisplayIdBuilder {
 public:
  struct DetailedTiming {
    VideoTiming timing;
    bool preferred = false;
    uint8_t aspect = 0;  // options bits 3..0 (DisplayID aspect ratio code)
  };
  struct TiledTopology {
    bool single_enclosure = true;
    uint8_t behaviour = 0;  // capabilities bits 2..0 (single-tile behaviour)
    unsigned h_tiles = 2, v_tiles = 1;  // 1..64
    unsigned h_location = 0, v_location = 0;  // 0..63
    uint16_t tile_width = 0, tile_height = 0;  // pixels
    uint8_t pixel_multiplier = 0;
    uint8_t bezel_top = 0, bezel_bottom = 0, bezel_right = 0, bezel_left = 0;
    std::array<uint8_t, 3> vendor{{'S', 'I', 'M'}};
    uint16_t product = 0;
    uint32_t serial = 0;
  };

  // 0x10..0x1F (1.x) or 0x20..0x2F (2.x).
  DisplayIdBuilder& setVersion(uint8_t version);
  DisplayIdBuilder& setProductType(uint8_t type) { product_type_ = type; return *this; }
  // One detailed timing block with these descriptors (at most 12).
  DisplayIdBuilder& addTimingBlock(const std::vector<DetailedTiming>& timings);
  DisplayIdBuilder& addTiledTopology(const TiledTopology& topology);
  DisplayIdBuilder& addBlock(uint8_t tag, uint8_t revision, const std::vector<uint8_t>& payload);

  std::vector<uint8_t> buildEdidExtension() const;
  std::vector<uint8_t> buildStructure() const;

  static std::vector<uint8_t> encodeDetailedTiming(const DetailedTiming& t, bool kiloHertzClock);

 private:
  std::vector<uint8_t> section(const std::vector<std::vector<uint8_t>>& blocks, uint8_t productType,
                               uint8_t extensionCount) const;
  uint8_t version_ = 0x12;
  uint8_t product_type_ = 0x03;
  std::vector<std::vector<uint8_t>> blocks_;  // tag, revision, length, payload
};

}  // namespace sim
