// Test environment of the output topology tests: the rig's firmware on a bare
// machine whose register bus carries the hot-plug, AUX power and panel
// control models, and a small builder of configuration tables that are
// indexed the way the loader indexes them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "config_table/config_table.h"
#include "sim/display/aux_power_model.h"
#include "sim/display/hotplug_model.h"
#include "sim/display/panel_control_model.h"
#include "sim/rom/option_rom.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace outputs_test {

using Bytes = support::Bytes;

// ---------------------------------------------------------------- table
// A DisplayConfigTable: 70 header bytes, then blocks in insertion order.
class TableBuilder {
 public:
  explicit TableBuilder(uint16_t version = 250) : version_(version) {}

  // Data of block `id`, created zero-filled with `size` bytes (grown if it
  // exists and is smaller).
  Bytes& block(uint8_t id, size_t size) {
    for (auto& [bid, data] : blocks_)
      if (bid == id) {
        if (data.size() < size) data.resize(size);
        return data;
      }
    blocks_.push_back({id, Bytes(size)});
    return blocks_.back().second;
  }
  void remove(uint8_t id) {
    std::erase_if(blocks_, [id](const auto& b) { return b.first == id; });
  }
  void set8(uint8_t id, size_t offset, uint8_t v) { at(id, offset, 1)[offset] = v; }
  void set16(uint8_t id, size_t offset, uint16_t v) {
    Bytes& d = at(id, offset, 2);
    d[offset] = uint8_t(v);
    d[offset + 1] = uint8_t(v >> 8);
  }
  void set32(uint8_t id, size_t offset, uint32_t v) {
    Bytes& d = at(id, offset, 4);
    for (int i = 0; i < 4; ++i) d[offset + i] = uint8_t(v >> (8 * i));
  }
  void setBytes(uint8_t id, size_t offset, const Bytes& bytes) {
    Bytes& d = at(id, offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), d.begin() + offset);
  }

  Bytes build() const {
    Bytes t(70, 0);
    // Signature bytes summing to 272.
    t[0] = 'D';
    t[1] = 'C';
    t[2] = 'T';
    t[3] = uint8_t(272 - 'D' - 'C' - 'T');
    t[64] = uint8_t(version_);
    t[65] = uint8_t(version_ >> 8);
    for (const auto& [id, data] : blocks_) {
      t.push_back(id);
      uint16_t size = data.size() > 0xFFFF ? 0xFFFF : uint16_t(data.size());
      t.push_back(uint8_t(size));
      t.push_back(uint8_t(size >> 8));
      t.insert(t.end(), data.begin(), data.end());
    }
    t[24] = uint8_t(t.size());
    t[25] = uint8_t(t.size() >> 8);
    return t;
  }

 private:
  Bytes& at(uint8_t id, size_t offset, size_t length) { return block(id, offset + length); }
  uint16_t version_;
  std::vector<std::pair<uint8_t, Bytes>> blocks_;
};

// Block ids and layout facts of the table as the board format defines it.
inline constexpr uint8_t kFeature = 1, kChild = 2, kEdp = 27, kSelect = 40, kIdentity = 42, kBacklight = 43,
                         kDsiConfig = 52, kDsiSequence = 53, kDsc = 56, kTiming = 58;
inline constexpr size_t kEntrySize = 39;
inline size_t entryOffset(size_t j, size_t field) { return 5 + kEntrySize * j + field; }

// Writes the fields of child entry `j` that give it an output.
inline void addEntry(TableBuilder& t, size_t j, uint16_t deviceType, uint16_t outputBit, uint8_t portCode,
                     uint8_t auxChannel = 0, uint8_t ddcPin = 0) {
  t.block(kChild, 5 + kEntrySize * 10);
  t.set16(kChild, entryOffset(j, 0), outputBit);
  t.set16(kChild, entryOffset(j, 2), deviceType);
  t.set8(kChild, entryOffset(j, 16), portCode);
  t.set8(kChild, entryOffset(j, 19), ddcPin);
  t.set8(kChild, entryOffset(j, 25), auxChannel);
}

// Indexes the table as the loader does and makes it the loaded table; the
// configuration payload it lives in is kept in `payload`.
inline void LoadTable(const TableBuilder& builder, Bytes* payload) {
  *payload = sim::rom::BuildConfigPayload(builder.build(), 0);
  ConfigTableView view;
  ASSERT_EQ(IndexConfigTable(payload->data(), payload->size(), &view), EFI_SUCCESS);
  gDriver.config.Table = view.Table;
  gDriver.config.TableVersion = view.TableVersion;
  gDriver.config.Index = view.Index;
}

// ---------------------------------------------------------------- machine
class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDriver.core.PlatformVariant = 1;
    hotplug_.mapOn(bus_);
    auxPower_.mapOn(bus_);
    panelControl_.mapOn(bus_);
  }

  // Indexes `table` as the loader does and makes it the loaded table.
  void load(const TableBuilder& builder) { LoadTable(builder, &payload_); }

  size_t liveBlocks() const { return rig_.liveBlocks(); }
  uint64_t allocations() const { return rig_.allocations(); }
  uint64_t badFrees() const { return rig_.freeErrors(); }
  void failAllocation(uint64_t fromNow) { rig_.failAllocation(fromNow); }
  // A pool buffer holding `bytes` (an EDID an output then owns).
  uint8_t* poolCopy(const Bytes& bytes) { return rig_.poolCopy(bytes); }

  support::Rig rig_{support::Hardware::kBareMachine};
  sim::VirtualClock& clock_ = rig_.clock();
  sim::RegisterBus& bus_ = rig_.bus();
  EFI_BOOT_SERVICES& bs_ = *rig_.bootServices();
  sim::HotPlugModel hotplug_{clock_};
  sim::AuxPowerModel auxPower_{clock_};
  sim::PanelControlModel panelControl_{clock_};
  Bytes payload_;
};

// The outputs of ConfiguredOutputList (or another list), in order.
inline std::vector<DisplayOutput*> listOutputs(LIST_ENTRY* head) {
  std::vector<DisplayOutput*> out;
  if (head->ForwardLink == nullptr) return out;
  for (LIST_ENTRY* n = head->ForwardLink; n != head; n = n->ForwardLink)
    out.push_back(reinterpret_cast<DisplayOutput*>(reinterpret_cast<uint8_t*>(n) - offsetof(DisplayOutput, Link)));
  return out;
}

}  // namespace outputs_test
