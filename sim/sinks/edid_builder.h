// Builds E-EDID structures: the 128-byte base block and extension blocks
// (CTA-861, DisplayID), each with its checksum. Also loads EDID files.
//
// build() throws EdidBuildError when the description cannot be encoded
// (more than four descriptors, a field out of range, data blocks that do not
// fit their block).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/sinks/video_timing.h"

namespace sim {

class EdidBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checksum byte that makes `block` (without its last byte) sum to 0.
uint8_t edidChecksum(std::span<const uint8_t> bytesBeforeChecksum);
bool blockSumsToZero(std::span<const uint8_t> block);
// The 18-byte detailed timing descriptor of `t`.
std::vector<uint8_t> encodeDetailedTiming(const VideoTiming& t);

// Established timings (bytes 35..37), bit = byte offset * 8 + bit number.
enum class EstablishedTiming : uint8_t {
  k800x600_60 = 0, k800x600_56 = 1, k640x480_75 = 2, k640x480_72 = 3, k640x480_67 = 4, k640x480_60 = 5,
  k720x400_88 = 6, k720x400_70 = 7, k1280x1024_75 = 8, k1024x768_75 = 9, k1024x768_70 = 10,
  k1024x768_60 = 11, k1024x768_87i = 12, k832x624_75 = 13, k800x600_75 = 14, k800x600_72 = 15,
  k1152x870_75 = 23,
};
std::optional<EstablishedTiming> establishedTimingByName(const std::string& name);

struct StandardTimingEntry {
  enum Aspect : uint8_t { k16x10 = 0, k4x3 = 1, k5x4 = 2, k16x9 = 3 };
  uint16_t width = 0;  // 256..2288, multiple of 8
  Aspect aspect = k16x9;
  uint8_t refresh = 60;  // 60..123
};

struct RangeLimits {
  uint8_t min_v_hz = 48, max_v_hz = 75;
  uint8_t min_h_khz = 30, max_h_khz = 160;
  uint16_t max_pixel_mhz = 600;  // rounded up to 10 MHz
};

class CtaExtensionBuilder {
 public:
  struct ShortAudio {
    uint8_t format = 1;  // 1 = LPCM
    uint8_t channels = 2;
    uint8_t rates = 0x07;        // bit 0 32 kHz, 1 44.1, 2 48, 3 88.2, 4 96, 5 176.4, 6 192
    uint8_t lpcm_sizes = 0x07;   // bit 0 16-bit, 1 20-bit, 2 24-bit (other formats: byte 3 as is)
  };
  struct HdmiVsdb {
    uint16_t physical_address = 0x1000;  // A.B.C.D nibbles
    uint16_t max_tmds_mhz = 0;           // 0: field absent
    uint8_t flags = 0;                   // Supports_AI, deep colour, DVI dual
  };
  struct HdmiForumVsdb {
    uint16_t max_tmds_mhz = 0;  // 0 for rates up to 340 MHz
    bool scdc_present = true;
    bool rr_capable = false;
    bool lte_340_scramble = false;
    uint8_t max_frl_rate = 0;  // 0 no fixed-rate link, 1..6 its highest rate
  };
  // CTA-861.3 HDR static metadata data block: luminance code values
  // (50 x 2^(cv / 32) nits for the two maxima).
  struct HdrStaticMetadata {
    uint8_t eotfs = 0x05;  // bit 0 traditional SDR, bit 2 SMPTE ST 2084
    uint8_t max_cv = 0;
    uint8_t avg_cv = 0;    // maximum frame-average
    uint8_t min_cv = 0;
  };

  CtaExtensionBuilder& setFlags(bool underscan, bool basicAudio, bool ycbcr444, bool ycbcr422);
  CtaExtensionBuilder& addVic(uint8_t vic, bool native = false);
  CtaExtensionBuilder& addAudio(const ShortAudio& sad);
  CtaExtensionBuilder& setSpeakers(uint8_t allocation);
  CtaExtensionBuilder& setHdmi(const HdmiVsdb& vsdb);
  CtaExtensionBuilder& setHdmiForum(const HdmiForumVsdb& vsdb);
  CtaExtensionBuilder& setHdrStaticMetadata(const HdrStaticMetadata& hdr);
  // The video capability data block (extended tag 0) with its one byte
  // (bit 7 QY, bit 6 QS: RGB quantization range selectable, ...).
  CtaExtensionBuilder& setVideoCapability(uint8_t flags) {
    video_capability_ = flags;
    return *this;
  }
  CtaExtensionBuilder& addDetailedTiming(const VideoTiming& t, bool native = false);
  // The HDMI Forum EDID Extension Override Data Block, first in the data
  // block collection: `extensionCount` extension blocks follow the base
  // block. 0 leaves the count to EdidBuilder::build, which fills in the
  // number of extensions when this block is the first one.
  CtaExtensionBuilder& setEeodb(uint8_t extensionCount = 0);
  std::vector<uint8_t> build() const;

 private:
  uint8_t flags_ = 0;
  std::vector<uint8_t> svds_;
  std::vector<ShortAudio> audio_;
  std::optional<uint8_t> speakers_;
  std::optional<HdmiVsdb> hdmi_;
  std::optional<HdmiForumVsdb> hf_;
  std::optional<HdrStaticMetadata> hdr_;
  std::optional<uint8_t> video_capability_;
  std::optional<uint8_t> eeodb_;
  std::vector<VideoTiming> dtds_;
  unsigned native_dtds_ = 0;
};

class EdidBuilder {
 public:
  enum class Interface : uint8_t { Undefined = 0, Dvi = 1, HdmiA = 2, HdmiB = 3, Mddi = 4, DisplayPort = 5 };

  EdidBuilder& setManufacturer(const std::string& threeLetters);
  EdidBuilder& setProduct(uint16_t code) { product_ = code; return *this; }
  EdidBuilder& setSerial(uint32_t serial) { serial_ = serial; return *this; }
  EdidBuilder& setDate(uint8_t week, uint16_t year);
  EdidBuilder& setVersion(uint8_t version, uint8_t revision);
  EdidBuilder& setDigital(unsigned bitsPerColor, Interface interface);
  EdidBuilder& setAnalog() { input_ = 0x00; return *this; }
  EdidBuilder& setScreenSizeCm(uint8_t width, uint8_t height);
  EdidBuilder& setGamma(double gamma);
  EdidBuilder& setFeatures(uint8_t features) { features_ = features; return *this; }
  EdidBuilder& addEstablished(EstablishedTiming t);
  EdidBuilder& addStandardTiming(const StandardTimingEntry& t);
  EdidBuilder& addDetailedTiming(const VideoTiming& t);
  EdidBuilder& setMonitorName(const std::string& name);
  EdidBuilder& setSerialText(const std::string& text);
  EdidBuilder& setRangeLimits(const RangeLimits& limits);
  // Appended in order after the base block; byte 126 counts them, except
  // when the first one is a CTA-861 extension that opens with an extension
  // override data block (setEeodb): byte 126 is then 1, as HDMI 2.1 sinks
  // set it, and an override count of 0 becomes the number of extensions.
  EdidBuilder& addExtension(std::vector<uint8_t> block128);

  std::vector<uint8_t> buildBase() const;
  std::vector<uint8_t> build() const;

 private:
  bool firstExtensionHasEeodb() const;
  uint16_t manufacturer_ = 0x4D2D;  // "SIM"
  uint16_t product_ = 0x0001;
  uint32_t serial_ = 0;
  uint8_t week_ = 1;
  uint8_t year_ = 33;  // 2023
  uint8_t version_ = 1, revision_ = 4;
  uint8_t input_ = 0xA5;  // digital, 8 bits per colour, DisplayPort
  uint8_t width_cm_ = 60, height_cm_ = 34;
  uint8_t gamma_ = 120;
  uint8_t features_ = 0x06;  // sRGB default colour space, preferred timing in DTD 1
  uint32_t established_ = 0;
  std::vector<StandardTimingEntry> standard_;
  std::vector<std::vector<uint8_t>> descriptors_;  // 18 bytes each, DTDs first
  unsigned dtd_count_ = 0;
  std::vector<std::vector<uint8_t>> extensions_;
};

struct EdidFile {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success
};
// Reads a raw EDID file (any size; a size that is not a multiple of 128 is
// kept as is, the reader of the file judges it).
EdidFile loadEdidFile(const std::filesystem::path& path);

}  // namespace sim
