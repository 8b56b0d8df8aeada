// Test environment of the EDID, DisplayID and mode-list tests: the rig's
// firmware (pool memory) without hardware, the driver state the timing
// choice reads (boot core clock, platform variant, table version,
// framebuffer size, a loaded table with a board mode block), outputs with
// their kind records, and small builders of EDID and DisplayID bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "state/block_index.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"
#include "support/real_edids.h"

namespace modes_test {

using Bytes = support::Bytes;

// Every real EDID file of the real-EDID directory, sorted by name (a test
// calling this starts with REQUIRE_REAL_EDIDS()).
inline std::vector<std::pair<std::string, Bytes>> RealEdids() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& entry : std::filesystem::directory_iterator(support::RealEdidDir())) {
    if (entry.path().extension() != ".bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back(entry.path().filename().string(),
                     Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline Bytes RealEdid(const std::string& prefix) {
  for (auto& [name, bytes] : RealEdids())
    if (name.rfind(prefix, 0) == 0) return bytes;
  ADD_FAILURE() << "no real EDID " << prefix;
  return {};
}

// A board mode of block 20: enabled flag, width, height, device mask.
struct BoardMode {
  uint16_t width, height, mask;
  bool enabled = true;
};

// An output with its own kind record and EDID bytes (owned by the test, not
// the pool: only operations that never free the EDID may see it).
struct TestOutput {
  DisplayOutput output{};
  PortRecord port{};
  PanelRecord panel{};
  Bytes edid;

  TestOutput(uint32_t kind, const Bytes& data, uint32_t state = kEdidStatePresent) : edid(data) {
    output.Signature = kDisplayOutputSignature;
    output.OutputKind = kind;
    const bool isPanel = kind == kOutputKindEdp || kind == kOutputKindDsi;
    output.AcpiDisplayType = isPanel ? kAcpiDisplayInternalPanel : kAcpiDisplayExternal;
    output.KindRecord = isPanel ? static_cast<void*>(&panel) : static_cast<void*>(&port);
    output.KindRecordSize = isPanel ? sizeof(PanelRecord) : sizeof(PortRecord);
    // The links that give a 600 MHz limit with a 300 MHz boot core clock:
    // HDMI rate code 0 on a version-249 table, DisplayPort HBR3 x4 at 24 bpp.
    port.HdmiRateCode = 0;
    port.LinkRate = 30;
    port.SinkLaneCaps = 4;
    port.DpLaneCaps = 4;  // the lane byte the DP probe leaves
    // An eDP panel probed at HBR3 x4.
    panel.EdpMaxLinkRate = 30;
    panel.EdpLaneCaps = 4;
    port.FixedBitsPerPixel = 24;
    if (!edid.empty()) {
      output.Edid = edid.data();
      output.EdidSize = uint32_t(edid.size());
      output.EdidState = state;
    }
  }
  DisplayOutput* operator->() { return &output; }
  DisplayOutput* get() { return &output; }
};

class ModesTest : public testing::Test {
 protected:
  ModesTest() : rig_(support::Hardware::kNone) {
    gDriver.core.Clock.BootCoreClockMHz = 300;  // 600,000 kHz core bound
    gDriver.core.PlatformVariant = 1;
    gDriver.config.TableVersion = 249;
    gDriver.core.GraphicsMemory.FramebufferSizeMiB = 64;
    setBoardModes({});
  }

  // Loads a table whose block 20 holds `modes`.
  void setBoardModes(const std::vector<BoardMode>& modes) {
    modeBlock_.assign(3 + 2 + 28 * modes.size(), 0);
    modeBlock_[0] = 20;
    modeBlock_[1] = uint8_t(modeBlock_.size() - 3);
    modeBlock_[2] = uint8_t((modeBlock_.size() - 3) >> 8);
    modeBlock_[3] = uint8_t(modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
      uint8_t* e = modeBlock_.data() + 5 + 28 * i;
      e[0] = modes[i].enabled ? 0x04 : 0x00;
      e[2] = uint8_t(modes[i].width), e[3] = uint8_t(modes[i].width >> 8);
      e[4] = uint8_t(modes[i].height), e[5] = uint8_t(modes[i].height >> 8);
      e[26] = uint8_t(modes[i].mask), e[27] = uint8_t(modes[i].mask >> 8);
    }
    gDriver.config.Table = modeBlock_.data();
    gDriver.config.Index = BlockIndex{};
    gDriver.config.Index.Block[kSlotModeList] = modeBlock_.data();
    gDriver.config.Index.DataSize[kSlotModeList] = uint32_t(modeBlock_.size() - 3);
  }

  support::Rig& rig() { return rig_; }

 private:
  support::Rig rig_;
  Bytes modeBlock_;
};

// ---------------------------------------------------------------- builders
// An E-EDID 1.4 base block with no descriptors, established or standard
// timings; the checksum is set by Seal().
inline Bytes BaseBlock() {
  Bytes e(128, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, e.begin());
  e[18] = 1;
  e[19] = 4;
  for (int i = 38; i < 54; ++i) e[i] = 0x01;  // unused standard timings
  return e;
}

// `b` followed by zeros up to `size` bytes.
inline Bytes Grown(const Bytes& b, size_t size) {
  Bytes out(size, 0);
  for (size_t i = 0; i < b.size() && i < size; ++i) out[i] = b[i];
  return out;
}

// Recomputes the checksum of every 128-byte block.
inline Bytes& Seal(Bytes& e) {
  for (size_t b = 0; b + 128 <= e.size(); b += 128) {
    uint8_t sum = 0;
    for (size_t i = b; i < b + 127; ++i) sum = uint8_t(sum + e[i]);
    e[b + 127] = uint8_t(0x100 - sum);
  }
  return e;
}

// A detailed timing descriptor in E-EDID packing.
struct Dtd {
  uint32_t clock10k, ha, hb, ho, hw, va, vb, vo, vw;
  uint8_t flags = 0x1E;
};
inline void PutDtd(Bytes& e, size_t at, const Dtd& d) {
  e[at + 0] = uint8_t(d.clock10k), e[at + 1] = uint8_t(d.clock10k >> 8);
  e[at + 2] = uint8_t(d.ha), e[at + 3] = uint8_t(d.hb), e[at + 4] = uint8_t((d.ha >> 8) << 4 | (d.hb >> 8));
  e[at + 5] = uint8_t(d.va), e[at + 6] = uint8_t(d.vb), e[at + 7] = uint8_t((d.va >> 8) << 4 | (d.vb >> 8));
  e[at + 8] = uint8_t(d.ho), e[at + 9] = uint8_t(d.hw);
  e[at + 10] = uint8_t((d.vo & 15) << 4 | (d.vw & 15));
  e[at + 11] = uint8_t(((d.ho >> 8) & 3) << 6 | ((d.hw >> 8) & 3) << 4 | ((d.vo >> 4) & 3) << 2 | ((d.vw >> 4) & 3));
  e[at + 17] = d.flags;
}

// A DisplayID data block: tag, revision 0, payload.
inline Bytes DidBlock(uint8_t tag, const Bytes& payload) {
  Bytes b(3 + payload.size(), 0);
  b[0] = tag;
  b[2] = uint8_t(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) b[3 + i] = payload[i];
  return b;
}

// A 20-byte type I / VII descriptor: every size field stored minus one.
struct DidTiming {
  uint32_t clock;  // in the block's units (10 kHz type I, 1 kHz type VII)
  uint16_t ha, hb, ho, hw, va, vb, vo, vw;
  uint8_t options = 0x80;  // preferred
  bool hPositive = true, vPositive = false;
};
inline Bytes DidDescriptor(const DidTiming& t) {
  Bytes d(20, 0);
  const uint32_t c = t.clock - 1;
  d[0] = uint8_t(c), d[1] = uint8_t(c >> 8), d[2] = uint8_t(c >> 16), d[3] = t.options;
  auto put = [&d](size_t at, uint32_t v) { d[at] = uint8_t(v), d[at + 1] = uint8_t(v >> 8); };
  put(4, t.ha - 1u), put(6, t.hb - 1u), put(8, (t.ho - 1u) | (t.hPositive ? 0x8000 : 0)), put(10, t.hw - 1u);
  put(12, t.va - 1u), put(14, t.vb - 1u), put(16, (t.vo - 1u) | (t.vPositive ? 0x8000 : 0)), put(18, t.vw - 1u);
  return d;
}

// A DisplayID section (version byte, payload of data blocks, checksum).
inline Bytes DidSection(uint8_t version, const std::vector<Bytes>& blocks, uint8_t extensions = 0) {
  size_t payload = 0;
  for (const Bytes& b : blocks) payload += b.size();
  Bytes s(4 + payload + 1, 0);
  s[0] = version, s[1] = uint8_t(payload), s[3] = extensions;
  size_t at = 4;
  for (const Bytes& b : blocks)
    for (uint8_t v : b) s[at++] = v;
  uint8_t sum = 0;
  for (size_t i = 0; i < at; ++i) sum = uint8_t(sum + s[i]);
  s[at] = uint8_t(0x100 - sum);
  return s;
}

// An EDID whose one extension is a DisplayID block carrying `section`.
inline Bytes EdidWithDisplayId(const Bytes& block0, const Bytes& section) {
  Bytes base = Grown(block0, 256);
  base[126] = 1;
  base[128] = 0x70;
  std::copy(section.begin(), section.end(), base.begin() + 129);
  return Seal(base);
}

}  // namespace modes_test
