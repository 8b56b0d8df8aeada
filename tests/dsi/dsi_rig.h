// A MIPI DSI panel on DSI port 8 of the simulated controller, its supply on
// panel power sequencer 0, its backlight on PWM generator 0, and a builder
// for the configuration table's sequence block that describes it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_table/dsi_sequence.h"
#include "config_table/panel_records.h"
#include "links/dsi.h"
#include "sim/display/dsi_host_model.h"
#include "sim/display/panel_power_model.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace dsitest {

using Bytes = std::vector<uint8_t>;

// Sequence elements as the table stores them.
inline Bytes Packet(uint8_t type, Bytes payload, uint8_t flags = 1) {
  // Kind 1, a zero byte, flags, packet type, then the payload length in two bytes, low byte first.
  // The interpreter finds the next element by this length.
  Bytes e = {1, 0, flags, type, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
  e.insert(e.end(), payload.begin(), payload.end());
  return e;
}
// Microseconds in four bytes, low byte first: 120000 is 0x1D4C0, stored as C0 D4 01 00.
inline Bytes Delay(uint32_t us) { return {2, 0, uint8_t(us), uint8_t(us >> 8), uint8_t(us >> 16), uint8_t(us >> 24)}; }
inline Bytes Line(uint8_t line, uint8_t value) { return {3, 0, 0, line, value}; }
inline Bytes I2c(uint8_t bus, uint16_t address, uint8_t reg, Bytes data) {
  // The data length is a single byte, so data must not exceed 255 bytes; the address takes two
  // bytes, low byte first.
  Bytes e = {4, 0, 0, 0, bus, uint8_t(address), uint8_t(address >> 8), reg, uint8_t(data.size())};
  e.insert(e.end(), data.begin(), data.end());
  return e;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A sequence block with one entry for `panel`: sequence number -> elements
// (each sequence gets its end element appended unless `raw`).
inline Bytes SequenceBlock(uint8_t version, uint8_t panel, const std::map<uint8_t, Bytes>& sequences, bool raw = false) {
  // Built from the inside out because each level stores the size of what it encloses. One 5-byte
  // line element with its end byte makes a 6-byte body, a 12-byte entry (number, size, body,
  // closing zero), a 17-byte area and a 25-byte block. The map keeps sequence numbers unique and
  // ascending.
  Bytes entry;
  for (const auto& [number, elements] : sequences) {
    Bytes body = elements;
    // Counted in the body size. Raw callers leave it out to make sequences that run off their end.
    if (!raw) body.push_back(0);
    entry.push_back(number);
    PutLe32(entry, uint32_t(body.size()));
    entry.insert(entry.end(), body.begin(), body.end());
  }
  // A zero in place of a sequence number closes the entry, so 0 cannot number a sequence.
  entry.push_back(0);
  Bytes area = {panel};
  PutLe32(area, uint32_t(entry.size()));
  area.insert(area.end(), entry.begin(), entry.end());
  Bytes block = {53, 0, 0, version};
  PutLe32(block, uint32_t(area.size()));
  block.insert(block.end(), area.begin(), area.end());
  return block;
}

// Fixture that ties the output, its panel record and the table data together. The records hold
// pointers into the fixture's own members, so those members must stay in place while the driver
// runs.
class DsiRig : public support::RigTest {
 protected:
  static constexpr uint32_t kPixelClockKHz = 148500;

  void SetUp() override { start(nlohmann::json::object()); }

  // Also called in the middle of a test to begin again with fresh records; sequences and
  // configuration must be given again afterwards, because panel_ is cleared and config_ zeroed.
  void start(nlohmann::json dsi, nlohmann::json more = nlohmann::json::object()) {
    nlohmann::json scenario = {{"panel_power", {{"panels", {{{"index", 0}, {"ready_after_us", 1000}}}}}}};
    if (!dsi.empty()) scenario["dsi"] = dsi;
    // Replaces whole top-level keys instead of merging them. A caller that passes "panel_power"
    // must repeat the panel's index and ready time as well as its own setting.
    scenario.update(more);
    support::RigConfig config;
    config.scenario = scenario;
    config.displayCorePowered = true;
    build(config);
    gDriver.core.PlatformVariant = 1;
    gDriver.core.Clock.BootCoreClockMHz = 675;
    gDriver.core.Clock.PeripheralRefClockKHz = 19200;
    gDriver.modeset.CurrentPipe = 0;
    gDriver.modeset.CurrentPlane = 0;
    gDriver.modeset.CurrentTranscoder = 0;

    config_.assign(kDsiConfigSize, 0);
    // In units of 100 us: the first entry, 10, is the 1000 us power-on delay and the fourth, 30,
    // the 3000 us power-off delay that the enable test counts on.
    powerDelays_ = {10, 0, 20, 30, 0};
    sequenceDelays_ = {0, 40};
    panel_ = PanelRecord{};
    panel_.PanelIndex = 0;
    panel_.BacklightMethod = kBacklightMethodPwm;
    panel_.BitsPerPixel = 24;
    panel_.PwmFrequencyHz = 200;
    // Taken after the vectors are filled, since a reallocation would leave these pointers
    // dangling. setConfig() therefore edits the bytes in place.
    panel_.DsiConfig = config_.data();
    panel_.DsiPowerDelays = powerDelays_.data();
    panel_.DsiSequenceDelays = sequenceDelays_.data();
    output_ = DisplayOutput{};
    output_.Signature = kDisplayOutputSignature;
    output_.OutputKind = kOutputKindDsi;
    output_.AcpiDisplayType = kAcpiDisplayInternalPanel;
    output_.PortNumber = kDsiPortA;
    output_.Pipe = 0;
    output_.Transcoder = 0;
    output_.Timing.PixelClockKHz = kPixelClockKHz;
    output_.Timing.HorizontalActive = 1920;
    output_.Timing.VerticalActive = 1080;
    output_.KindRecord = &panel_;
    output_.KindRecordSize = sizeof(panel_);
  }

  // Parses `block` as the configuration parse does and gives the panel its
  // sequences.
  void useSequences(const Bytes& block) {
    block_ = block;
    // A failed assertion leaves only this helper. The calling test carries on, with DsiSequences
    // as it was before.
    ASSERT_EQ(ParseSequenceBlock(block_.data(), block_.size(), 0, &sequences_), EFI_SUCCESS);
    panel_.DsiSequences = &sequences_;
  }

  void setConfig(uint32_t modeWord, uint16_t flags, uint32_t targetRate) {
    // The multi-byte fields are written low byte first, whatever the byte order of the machine
    // running the test.
    for (int i = 0; i < 4; ++i) config_[kDsiConfigModeOffset + i] = uint8_t(modeWord >> (8 * i));
    config_[kDsiConfigFlagsOffset] = uint8_t(flags);
    config_[kDsiConfigFlagsOffset + 1] = uint8_t(flags >> 8);
    for (int i = 0; i < 4; ++i) config_[kDsiConfigTargetRateOffset + i] = uint8_t(targetRate >> (8 * i));
  }

  // Position in the register log of the nth (0-based) write to `offset`.
  size_t writeIndex(uint32_t offset, size_t nth) {
    // nth counts down only on matching writes, because the earlier conditions short-circuit. With
    // nth = 1 the first match lowers it to 0 and the second is returned. Without a match the test
    // is marked failed but goes on with SIZE_MAX.
    const auto& log = bus().log();
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].kind == sim::RegisterAccess::Write && log[i].offset == offset && nth-- == 0) return i;
    ADD_FAILURE() << "no such write to 0x" << std::hex << offset;
    return SIZE_MAX;
  }

  sim::DsiHostModel& host() { return *machine().model<sim::DsiHostModel>("dsi_host"); }
  sim::PanelPowerModel& pps() { return *machine().model<sim::PanelPowerModel>("panel_power"); }
  // Reads the sequencer's status, not its request bit, so it turns true only once the panel's
  // ready time has passed.
  bool panelPowered() { return (rig().reg(sim::pps::kBase[0] + sim::pps::kStatus) & sim::pps::kStatusPowered) != 0; }

  Bytes config_;
  std::vector<uint16_t> powerDelays_;
  std::vector<uint16_t> sequenceDelays_;
  Bytes block_;
  DsiSequenceSet sequences_{};
  PanelRecord panel_{};
  DisplayOutput output_{};
};

}  // namespace dsitest
