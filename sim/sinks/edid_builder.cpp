/*
 * Builds EDID images byte by byte and loads ready-made ones from disk. Setters on the two builders
 * check their input and store it, throwing EdidBuildError through `require` before anything
 * changes; the bytes are laid out later in the const build methods. A block from
 * CtaExtensionBuilder::build goes to EdidBuilder::addExtension, and EdidBuilder::build puts the
 * base block in front, fills in the extension count and recomputes the checksums. Both builders
 * share encodeDetailedTiming and edidChecksum. loadEdidFile stands apart and reports failure in
 * its result.
 */
#include "sim/sinks/edid_builder.h"

#include "sim/common/bounded_file.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>

namespace sim {

namespace {

constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

void require(bool ok, const std::string& what) {
  if (!ok) throw EdidBuildError(what);
}

// Bytes 0 to 4 are the descriptor header, with zeros where a timing would have its pixel clock.
// Text shorter than 13 characters ends in a line feed and is padded with spaces: "LCD" becomes 4C
// 43 44 0A and nine spaces. Exactly 13 characters leave no room for the line feed.
std::vector<uint8_t> textDescriptor(uint8_t tag, const std::string& text) {
  require(text.size() <= 13, "descriptor text longer than 13 characters: " + text);
  std::vector<uint8_t> d(18, 0x20);
  d[0] = d[1] = d[2] = d[4] = 0;
  d[3] = tag;
  for (size_t i = 0; i < text.size(); ++i) d[5 + i] = uint8_t(text[i]);
  if (text.size() < 13) d[5 + text.size()] = 0x0A;
  return d;
}

// Tag 0x10 marks an unused slot; buildBase fills the free descriptor places with it.
std::vector<uint8_t> dummyDescriptor() {
  std::vector<uint8_t> d(18, 0);
  d[3] = 0x10;
  return d;
}

// Ten-bit binary fraction, rounded to nearest: 0.640 * 1024 = 655.36 becomes 655.
uint16_t chroma(double v) { return uint16_t(std::lround(v * 1024.0)) & 0x3FF; }

}  // namespace

// Takes the bytes before the checksum and returns what brings their sum to a multiple of 256. A
// sum of 0x1F0 gives 0x10; a sum already at a multiple gives 0x100, which the cast turns into 0.
uint8_t edidChecksum(std::span<const uint8_t> bytes) {
  const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
  return uint8_t(0x100 - (sum & 0xFF));
}

// Expects the whole block including its checksum byte.
bool blockSumsToZero(std::span<const uint8_t> block) {
  return (std::accumulate(block.begin(), block.end(), 0u) & 0xFF) == 0;
}

// Every field is checked against its bit width first, since the casts below would silently drop
// high bits. Used for both the base block and the CTA extension.
std::vector<uint8_t> encodeDetailedTiming(const VideoTiming& t) {
  // The unit is 10 kHz, rounded to nearest: 148500 kHz becomes 14850, stored as 02 3A. Zero is
  // refused because a zero clock marks the 18 bytes as a non-timing descriptor.
  const uint32_t clock = (t.pixel_khz + 5) / 10;
  require(clock >= 1 && clock <= 0xFFFF, "detailed timing: pixel clock out of range");
  const uint32_t hb = t.hBlank(), vb = t.vBlank();
  require(t.h_active <= 4095 && hb <= 4095 && t.v_active <= 4095 && vb <= 4095,
          "detailed timing: active or blank above 4095");
  require(t.h_front <= 1023 && t.h_sync <= 1023, "detailed timing: horizontal porch or sync above 1023");
  require(t.v_front <= 63 && t.v_sync <= 63, "detailed timing: vertical porch or sync above 63");
  require(t.width_mm <= 4095 && t.height_mm <= 4095, "detailed timing: image size above 4095 mm");
  std::vector<uint8_t> d(18, 0);
  d[0] = uint8_t(clock);
  d[1] = uint8_t(clock >> 8);
  d[2] = uint8_t(t.h_active);
  d[3] = uint8_t(hb);
  d[4] = uint8_t(((t.h_active >> 8) << 4) | (hb >> 8));
  // The low bytes went out above; this one carries the top four bits of both. Active 1920 (0x780)
  // and blank 280 (0x118) give 80 18 71.
  d[5] = uint8_t(t.v_active);
  d[6] = uint8_t(vb);
  d[7] = uint8_t(((t.v_active >> 8) << 4) | (vb >> 8));
  d[8] = uint8_t(t.h_front);
  d[9] = uint8_t(t.h_sync);
  d[10] = uint8_t(((t.v_front & 0xF) << 4) | (t.v_sync & 0xF));
  // The vertical values have 6 bits each: the low four go here and the top two into the next byte,
  // beside the top two bits of the horizontal porch and sync. A vertical porch of 36 (0x24) puts 4
  // here and 2 there.
  d[11] = uint8_t(((t.h_front >> 8) << 6) | ((t.h_sync >> 8) << 4) | ((t.v_front >> 4) << 2) | (t.v_sync >> 4));
  d[12] = uint8_t(t.width_mm);
  d[13] = uint8_t(t.height_mm);
  d[14] = uint8_t(((t.width_mm >> 8) << 4) | (t.height_mm >> 8));
  // 0x18 selects digital separate sync, which gives the two polarity bits their meaning; a
  // progressive mode with both syncs positive yields 0x1E. Bytes 15 and 16, the borders, stay
  // zero.
  d[17] = uint8_t((t.interlaced ? 0x80 : 0) | 0x18 | (t.v_positive ? 0x04 : 0) | (t.h_positive ? 0x02 : 0));
  return d;
}

// Exact, case-sensitive match; an unknown name gives nullopt instead of an exception, so the
// caller decides how to report it.
std::optional<EstablishedTiming> establishedTimingByName(const std::string& name) {
  static const std::map<std::string, EstablishedTiming> kNames = {
      {"800x600@60", EstablishedTiming::k800x600_60},   {"800x600@56", EstablishedTiming::k800x600_56},
      {"640x480@75", EstablishedTiming::k640x480_75},   {"640x480@72", EstablishedTiming::k640x480_72},
      {"640x480@67", EstablishedTiming::k640x480_67},   {"640x480@60", EstablishedTiming::k640x480_60},
      {"720x400@88", EstablishedTiming::k720x400_88},   {"720x400@70", EstablishedTiming::k720x400_70},
      {"1280x1024@75", EstablishedTiming::k1280x1024_75}, {"1024x768@75", EstablishedTiming::k1024x768_75},
      {"1024x768@70", EstablishedTiming::k1024x768_70}, {"1024x768@60", EstablishedTiming::k1024x768_60},
      {"1024x768@87i", EstablishedTiming::k1024x768_87i}, {"832x624@75", EstablishedTiming::k832x624_75},
      {"800x600@75", EstablishedTiming::k800x600_75},   {"800x600@72", EstablishedTiming::k800x600_72},
      {"1152x870@75", EstablishedTiming::k1152x870_75},
  };
  auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- base block

EdidBuilder& EdidBuilder::setManufacturer(const std::string& id) {
  // Five bits per letter with A as 1, so "ABC" packs to 0x0443. The value is gathered in a local,
  // so a bad letter leaves the earlier ID in place.
  require(id.size() == 3, "manufacturer ID must be three letters");
  uint16_t v = 0;
  for (char c : id) {
    require(c >= 'A' && c <= 'Z', "manufacturer ID must be upper-case letters");
    v = uint16_t((v << 5) | (c - 'A' + 1));
  }
  manufacturer_ = v;
  return *this;
}

// The year is kept as an offset from 1990 in one byte, hence the upper limit of 2245. The week is
// stored unchecked.
EdidBuilder& EdidBuilder::setDate(uint8_t week, uint16_t year) {
  require(year >= 1990 && year <= 2245, "year out of range");
  week_ = week;
  year_ = uint8_t(year - 1990);
  return *this;
}

EdidBuilder& EdidBuilder::setVersion(uint8_t version, uint8_t revision) {
  version_ = version;
  revision_ = revision;
  return *this;
}

// Depth is stored as a code, not a number: 8 bits maps to 2, giving 0xA0 combined with the
// interface code. Depth 0 means undefined.
EdidBuilder& EdidBuilder::setDigital(unsigned bpc, Interface interface) {
  static const std::map<unsigned, uint8_t> kDepth = {{0, 0}, {6, 1}, {8, 2}, {10, 3}, {12, 4}, {14, 5}, {16, 6}};
  auto it = kDepth.find(bpc);
  require(it != kDepth.end(), "bits per colour must be 0, 6, 8, 10, 12, 14 or 16");
  input_ = uint8_t(0x80 | (it->second << 4) | uint8_t(interface));
  return *this;
}

EdidBuilder& EdidBuilder::setScreenSizeCm(uint8_t width, uint8_t height) {
  width_cm_ = width;
  height_cm_ = height;
  return *this;
}

// Stored as gamma * 100 - 100, so 2.2 becomes 120. The upper limit of 3.54 gives 254 and keeps
// clear of 255, which EDID reserves for a gamma defined elsewhere.
EdidBuilder& EdidBuilder::setGamma(double gamma) {
  require(gamma >= 1.0 && gamma <= 3.54, "gamma out of range");
  gamma_ = uint8_t(std::lround(gamma * 100.0) - 100);
  return *this;
}

// The enumerator's value is the bit number in a mask that buildBase writes lowest byte first, so
// renumbering the enum would change the EDID. Adding a timing twice has no further effect.
EdidBuilder& EdidBuilder::addEstablished(EstablishedTiming t) {
  established_ |= 1u << unsigned(t);
  return *this;
}

// The ranges are those the two-byte form can hold: widths 256 to 2288 in steps of 8 map to 1 to
// 255, and refresh minus 60 fits six bits. 1920 becomes 209. Height is not stored; the aspect code
// implies it.
EdidBuilder& EdidBuilder::addStandardTiming(const StandardTimingEntry& t) {
  require(standard_.size() < 8, "more than eight standard timings");
  require(t.width >= 256 && t.width <= 2288 && t.width % 8 == 0, "standard timing width out of range");
  require(t.refresh >= 60 && t.refresh <= 123, "standard timing refresh out of range");
  standard_.push_back(t);
  return *this;
}

// Timings are inserted after earlier timings but before text and range descriptors, whatever the
// call order, because the first slot is read as the preferred mode. `dtd_count_` marks that
// boundary. A name set first moves from slot 0 to slot 1.
EdidBuilder& EdidBuilder::addDetailedTiming(const VideoTiming& t) {
  require(descriptors_.size() < 4, "more than four descriptors in the base block");
  descriptors_.insert(descriptors_.begin() + dtd_count_, encodeDetailedTiming(t));
  ++dtd_count_;
  return *this;
}

// Appends and does not replace: a second call takes another of the four shared slots.
// setSerialText and setRangeLimits behave the same way.
EdidBuilder& EdidBuilder::setMonitorName(const std::string& name) {
  require(descriptors_.size() < 4, "more than four descriptors in the base block");
  descriptors_.push_back(textDescriptor(0xFC, name));
  return *this;
}

EdidBuilder& EdidBuilder::setSerialText(const std::string& text) {
  require(descriptors_.size() < 4, "more than four descriptors in the base block");
  descriptors_.push_back(textDescriptor(0xFF, text));
  return *this;
}

EdidBuilder& EdidBuilder::setRangeLimits(const RangeLimits& r) {
  require(descriptors_.size() < 4, "more than four descriptors in the base block");
  require(r.max_pixel_mhz <= 2550, "range limits: pixel clock above 2550 MHz");
  std::vector<uint8_t> d(18, 0x20);
  d[0] = d[1] = d[2] = d[4] = 0;
  d[3] = 0xFD;
  d[5] = r.min_v_hz;
  d[6] = r.max_v_hz;
  d[7] = r.min_h_khz;
  d[8] = r.max_h_khz;
  // Units of 10 MHz, rounded up so that the advertised maximum is not below the requested one: 165
  // MHz becomes 17. The check above keeps the result within 255.
  d[9] = uint8_t((r.max_pixel_mhz + 9) / 10);
  d[10] = 0x01;  // range limits only
  d[11] = 0x0A;
  descriptors_.push_back(std::move(d));
  return *this;
}

// The block is taken as given apart from its size, which later indexing relies on. Its checksum
// byte need not be right, since build recomputes it. The limit of 255 comes from the one-byte
// extension count.
EdidBuilder& EdidBuilder::addExtension(std::vector<uint8_t> block) {
  require(block.size() == 128, "an extension block has 128 bytes");
  require(extensions_.size() < 255, "more than 255 extension blocks");
  extensions_.push_back(std::move(block));
  return *this;
}

std::vector<uint8_t> EdidBuilder::buildBase() const {
  std::vector<uint8_t> b(128, 0);
  std::copy(std::begin(kHeader), std::end(kHeader), b.begin());
  // Byte order differs between neighbours: the manufacturer ID goes high byte first, the product
  // code and serial number low byte first.
  b[8] = uint8_t(manufacturer_ >> 8);
  b[9] = uint8_t(manufacturer_);
  b[10] = uint8_t(product_);
  b[11] = uint8_t(product_ >> 8);
  for (int i = 0; i < 4; ++i) b[12 + i] = uint8_t(serial_ >> (8 * i));
  b[16] = week_;
  b[17] = year_;
  b[18] = version_;
  b[19] = revision_;
  b[20] = input_;
  b[21] = width_cm_;
  b[22] = height_cm_;
  b[23] = gamma_;
  b[24] = features_;
  // sRGB primaries and D65 white point.
  const uint16_t rx = chroma(0.640), ry = chroma(0.330), gx = chroma(0.300), gy = chroma(0.600);
  const uint16_t bx = chroma(0.150), by = chroma(0.060), wx = chroma(0.3127), wy = chroma(0.3290);
  // The low two bits of the eight coordinates are packed into two bytes, the high eight follow one
  // byte each. Red and green have low bits 3, 2, 3, 2, so this byte is 0xEE.
  b[25] = uint8_t(((rx & 3) << 6) | ((ry & 3) << 4) | ((gx & 3) << 2) | (gy & 3));
  b[26] = uint8_t(((bx & 3) << 6) | ((by & 3) << 4) | ((wx & 3) << 2) | (wy & 3));
  const uint16_t hi[8] = {rx, ry, gx, gy, bx, by, wx, wy};
  for (int i = 0; i < 8; ++i) b[27 + i] = uint8_t(hi[i] >> 2);
  b[35] = uint8_t(established_);
  b[36] = uint8_t(established_ >> 8);
  b[37] = uint8_t(established_ >> 16);
  for (size_t i = 0; i < 8; ++i) {
    if (i < standard_.size()) {
      b[38 + 2 * i] = uint8_t(standard_[i].width / 8 - 31);
      b[39 + 2 * i] = uint8_t((standard_[i].aspect << 6) | (standard_[i].refresh - 60));
    } else {
      // The pair 01 01 marks an unused standard timing.
      b[38 + 2 * i] = b[39 + 2 * i] = 0x01;
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    const std::vector<uint8_t> d = i < descriptors_.size() ? descriptors_[i] : dummyDescriptor();
    std::copy(d.begin(), d.end(), b.begin() + 54 + 18 * i);
  }
  // With an extension override block in front, the base count reads 1 and the real count sits in
  // that block. Otherwise this byte is the number of extensions.
  b[126] = firstExtensionHasEeodb() ? 1 : uint8_t(extensions_.size());
  b[127] = edidChecksum(std::span(b).first(127));
  return b;
}

namespace {
// The extension override block as CtaExtensionBuilder places it: the first
// data block (bytes 4..6), extended tag 0x78.
constexpr uint8_t kEeodbHeader = (7 << 5) | 2;
// Shared by firstExtensionHasEeodb, which looks for the block, and CtaExtensionBuilder::build,
// which writes it.
constexpr uint8_t kEeodbExtendedTag = 0x78;
}  // namespace

// Byte 2 is where the data blocks end, so it must exceed 6 for bytes 4 to 6 to lie inside them. An
// override block placed later in the extension is not recognised.
bool EdidBuilder::firstExtensionHasEeodb() const {
  if (extensions_.empty()) return false;
  const auto& e = extensions_.front();
  return e[0] == 0x02 && e[2] > 6 && e[4] == kEeodbHeader && e[5] == kEeodbExtendedTag;
}

// Works on copies, so building again after adding extensions gives fresh counts. The result is 128
// bytes for the base plus 128 per extension.
std::vector<uint8_t> EdidBuilder::build() const {
  std::vector<uint8_t> out = buildBase();
  const bool eeodb = firstExtensionHasEeodb();
  for (size_t i = 0; i < extensions_.size(); ++i) {
    std::vector<uint8_t> block = extensions_[i];
    // A zero count means "fill in here": with two extensions byte 6 becomes 2, while a nonzero
    // count is kept as set. This must come before the checksum below, which covers it.
    if (i == 0 && eeodb && block[6] == 0) block[6] = uint8_t(extensions_.size());
    block[127] = edidChecksum(std::span(block).first(127));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// ---------------------------------------------------------------- CTA-861

CtaExtensionBuilder& CtaExtensionBuilder::setFlags(bool underscan, bool basicAudio, bool ycbcr444, bool ycbcr422) {
  // Uses the upper four bits; build puts the native timing count in the lower four.
  flags_ = uint8_t((underscan ? 0x80 : 0) | (basicAudio ? 0x40 : 0) | (ycbcr444 ? 0x20 : 0) | (ycbcr422 ? 0x10 : 0));
  return *this;
}

// Bit 7 is the native flag for codes 1 to 64. A native 65 would become 193 and read as a different
// code, so it is refused. Native 16 is stored as 0x90. Codes keep the order in which they were
// added.
CtaExtensionBuilder& CtaExtensionBuilder::addVic(uint8_t vic, bool native) {
  require(vic >= 1 && vic != 128 && !(native && vic > 64), "video identification code out of range");
  svds_.push_back(uint8_t(native ? (vic | 0x80) : vic));
  return *this;
}

CtaExtensionBuilder& CtaExtensionBuilder::addAudio(const ShortAudio& sad) {
  require(sad.channels >= 1 && sad.channels <= 8 && sad.format >= 1 && sad.format <= 15,
          "short audio descriptor out of range");
  audio_.push_back(sad);
  return *this;
}

CtaExtensionBuilder& CtaExtensionBuilder::setSpeakers(uint8_t allocation) {
  speakers_ = allocation;
  return *this;
}

CtaExtensionBuilder& CtaExtensionBuilder::setHdmi(const HdmiVsdb& vsdb) {
  require(vsdb.max_tmds_mhz <= 1275, "HDMI max TMDS clock above 1275 MHz");
  hdmi_ = vsdb;
  return *this;
}

CtaExtensionBuilder& CtaExtensionBuilder::setHdmiForum(const HdmiForumVsdb& vsdb) {
  require(vsdb.max_tmds_mhz <= 1275, "HDMI Forum max TMDS character rate above 1275 MHz");
  hf_ = vsdb;
  return *this;
}

// The block header holds just a count of native timings, taken to be the first ones in the list,
// so a native timing after a non-native one could not be expressed.
CtaExtensionBuilder& CtaExtensionBuilder::addDetailedTiming(const VideoTiming& t, bool native) {
  if (native) {
    require(native_dtds_ == dtds_.size(), "native detailed timings come first");
    ++native_dtds_;
  }
  dtds_.push_back(t);
  return *this;
}

CtaExtensionBuilder& CtaExtensionBuilder::setHdrStaticMetadata(const HdrStaticMetadata& hdr) {
  hdr_ = hdr;
  return *this;
}

// A count of 0 still produces the block, and EdidBuilder::build then fills in the real number.
CtaExtensionBuilder& CtaExtensionBuilder::setEeodb(uint8_t extensionCount) {
  eeodb_ = extensionCount;
  return *this;
}

// Gathers the data blocks first, because the offset of the detailed timings in byte 2 depends on
// their total size. Optional parts that were not set take no space.
std::vector<uint8_t> CtaExtensionBuilder::build() const {
  std::vector<uint8_t> collection;
  // The header byte has three bits of tag and five of length, hence the limit of 31. Three video
  // codes under tag 2 give 0x43.
  auto block = [&](uint8_t tag, const std::vector<uint8_t>& payload) {
    require(payload.size() <= 31, "CTA data block longer than 31 bytes");
    collection.push_back(uint8_t((tag << 5) | payload.size()));
    collection.insert(collection.end(), payload.begin(), payload.end());
  };
  // Must stay the first block: readers and firstExtensionHasEeodb expect it at bytes 4 to 6.
  if (eeodb_) block(7, {kEeodbExtendedTag, *eeodb_});
  if (!svds_.empty()) block(2, svds_);
  if (!audio_.empty()) {
    std::vector<uint8_t> p;
    for (const auto& a : audio_) {
      // Channels are stored less one beside the format: format 1 with 8 channels is 0x0F. At three
      // bytes per descriptor, ten fit in a block and an eleventh makes `block` throw.
      p.push_back(uint8_t(((a.format & 0xF) << 3) | ((a.channels - 1) & 7)));
      p.push_back(uint8_t(a.rates & 0x7F));
      p.push_back(a.lpcm_sizes);
    }
    block(1, p);
  }
  if (speakers_) block(4, {*speakers_, 0, 0});
  if (hdmi_) {
    std::vector<uint8_t> p{0x03, 0x0C, 0x00, uint8_t(hdmi_->physical_address >> 8), uint8_t(hdmi_->physical_address)};
    // These bytes are positional, so flags and clock are written together if either is set. The
    // clock is in 5 MHz steps rounded up: 297 MHz becomes 60.
    if (hdmi_->max_tmds_mhz || hdmi_->flags) {
      p.push_back(hdmi_->flags);
      p.push_back(uint8_t((hdmi_->max_tmds_mhz + 4) / 5));
    }
    block(3, p);
  }
  if (hf_) {
    // Rates up to 340 MHz are sent as 0, since this field is for the higher ones; 600 MHz becomes
    // 120.
    const uint8_t rate = hf_->max_tmds_mhz > 340 ? uint8_t((hf_->max_tmds_mhz + 4) / 5) : 0;
    const uint8_t caps = uint8_t((hf_->scdc_present ? 0x80 : 0) | (hf_->rr_capable ? 0x40 : 0) |
                                 (hf_->lte_340_scramble ? 0x08 : 0));
    block(3, {0xD8, 0x5D, 0xC4, 0x01, rate, caps, uint8_t((hf_->max_frl_rate & 0x0F) << 4)});
  }
  // Extended tag 6; static metadata descriptor type 1.
  if (video_capability_) block(7, {0x00, *video_capability_});
  if (hdr_) block(7, {0x06, hdr_->eotfs, 0x01, hdr_->max_cv, hdr_->avg_cv, hdr_->min_cv});
  const size_t d = 4 + collection.size();
  // Byte 127 belongs to the checksum. With no data blocks `d` is 4 and six timings fit, ending at
  // 112; a seventh would reach 130.
  require(d + 18 * dtds_.size() <= 127, "CTA extension content does not fit in 127 bytes");
  std::vector<uint8_t> b(128, 0);
  b[0] = 0x02;
  b[1] = 0x03;
  b[2] = uint8_t(d);
  b[3] = uint8_t(flags_ | (native_dtds_ & 0x0F));
  std::copy(collection.begin(), collection.end(), b.begin() + 4);
  // Bytes after the last timing stay zero, and a zero pixel clock tells a reader that the list has
  // ended.
  for (size_t i = 0; i < dtds_.size(); ++i) {
    const auto dtd = encodeDetailedTiming(dtds_[i]);
    std::copy(dtd.begin(), dtd.end(), b.begin() + d + 18 * i);
  }
  b[127] = edidChecksum(std::span(b).first(127));
  return b;
}

// Read failures and an empty file come back in `error`, not as exceptions. Headers, checksums and
// block sizes are not examined here, so a caller that needs them valid must check them itself.
EdidFile loadEdidFile(const std::filesystem::path& path) {
  EdidFile f;
  // An EDID has at most 128 segments of two 128-byte blocks.
  constexpr size_t kEdidFileLimit = 128 * 256;
  std::string error;
  if (!ReadBoundedFile(path, kEdidFileLimit, "EDID file", f.bytes, error)) {
    f.error = error;
    return f;
  }
  if (f.bytes.empty()) f.error = "empty EDID file " + path.string();
  return f;
}

}  // namespace sim
