/*
 * Keeps the graphics page table as an array of 64-bit entries that register writes fill and
 * translate() looks up. Table accesses go through entryIndex, which turns an offset into an array
 * index and refuses what lies past the size selected in control_. The layout registers change only
 * through configure, because write32 drops writes below the table. The array is allocated for the
 * largest size, so a new size code neither moves nor clears entries.
 */
#include "sim/display/graphics_page_table.h"

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

namespace {
constexpr uint32_t kSizeCodeShift = 6;
constexpr uint32_t kSizeCodeMask = 0x3u << kSizeCodeShift;
// Table size in MiB by size code.
constexpr uint64_t kTableMiB[4] = {0, 2, 4, 8};
constexpr uint32_t kDefaultControl = 1u << kSizeCodeShift;  // 2 MiB table: 1 GiB covered
}  // namespace

GraphicsPageTable::GraphicsPageTable()
    : entries_(gfxmem::kPageTableMaxBytes / sizeof(uint64_t), 0), control_(kDefaultControl) {}

GraphicsPageTable& GraphicsPageTable::attach(Machine& machine) {
  auto& model = static_cast<GraphicsPageTable&>(machine.addModel(
      "graphics_page_table", std::make_unique<GraphicsPageTable>(), gfxmem::kPageTable,
      gfxmem::kPageTable + gfxmem::kPageTableMaxBytes));
  machine.mapModel("graphics_page_table", gfxmem::kBaseLow, gfxmem::kFramebufferOffsetMiB + 4);
  machine.mapModel("graphics_page_table", gfxmem::kPageTableControl, gfxmem::kPageTableControl + 4);
  machine.registerSection("graphics_memory",
                          [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return model;
}

void GraphicsPageTable::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "graphics_memory", {"page_table_size_mib", "base", "base_flags", "framebuffer_offset_mib"});
  if (s.contains("page_table_size_mib")) {
    uint64_t mib = scenarioUint(s["page_table_size_mib"], "page_table_size_mib", 8);
    // The size code is the position of the size in kTableMiB: 8 MiB gives code 3 and 0xC0 in
    // control_. A size such as 3 runs the search to 4 and throws before control_ changes.
    uint32_t code = 0;
    while (code < 4 && kTableMiB[code] != mib) ++code;
    if (code == 4) throw ScenarioError("page_table_size_mib: 0, 2, 4 or 8");
    control_ = (control_ & ~kSizeCodeMask) | (code << kSizeCodeShift);
  }
  if (s.contains("base")) {
    uint64_t base = scenarioUint(s["base"], "base");
    if ((base & gfxmem::kBaseFlagsMask) != 0) throw ScenarioError("base: not 4 KiB aligned (flags go in base_flags)");
    // Stored flag bits survive, so base and base_flags can be given together or apart. A base of
    // 0x180000000 becomes 0x80000000 here and 1 in the high register.
    base_low_ = (base_low_ & gfxmem::kBaseFlagsMask) | uint32_t(base);
    base_high_ = uint32_t(base >> 32);
  }
  if (s.contains("base_flags")) {
    base_low_ = (base_low_ & ~gfxmem::kBaseFlagsMask) |
                uint32_t(scenarioUint(s["base_flags"], "base_flags", gfxmem::kBaseFlagsMask));
  }
  if (s.contains("framebuffer_offset_mib")) {
    framebuffer_offset_mib_ = uint32_t(scenarioUint(s["framebuffer_offset_mib"], "framebuffer_offset_mib", 0xFFFFFFFF));
  }
}

uint64_t GraphicsPageTable::tableEntries() const {
  // Code 1 gives 2 * 1048576 / 8 = 262144 entries. The result never exceeds the size of entries_,
  // so an index below it is also within the array.
  return kTableMiB[(control_ & kSizeCodeMask) >> kSizeCodeShift] * (1u << 20) / sizeof(uint64_t);
}

// Both halves of an entry share an index: 0x800008 and 0x80000C give 1. Offsets below the table
// must be ruled out first, or the unsigned subtraction wraps and the access counts as out of
// table.
bool GraphicsPageTable::entryIndex(uint32_t offset, uint64_t* index) {
  *index = (offset - gfxmem::kPageTable) / sizeof(uint64_t);
  if (*index < tableEntries()) return true;
  ++out_of_table_;
  return false;
}

uint32_t GraphicsPageTable::read32(uint32_t offset) {
  switch (offset) {
    case gfxmem::kBaseLow:
      return base_low_;
    case gfxmem::kBaseHigh:
      return base_high_;
    case gfxmem::kFramebufferOffsetMiB:
      return framebuffer_offset_mib_;
    case gfxmem::kPageTableControl:
      return control_;
  }
  if (offset < gfxmem::kPageTable) return 0;
  uint64_t index;
  if (!entryIndex(offset, &index)) return 0;
  return (offset & 4) ? uint32_t(entries_[index] >> 32) : uint32_t(entries_[index]);
}

void GraphicsPageTable::write32(uint32_t offset, uint32_t value) {
  // Layout registers are set by the platform before the driver runs.
  if (offset < gfxmem::kPageTable) return;
  uint64_t index;
  if (!entryIndex(offset, &index)) return;
  uint64_t& e = entries_[index];
  // Replaces one half and keeps the other, so between the two writes of an entry translate() works
  // on a mix of old and new bits.
  e = (offset & 4) ? (e & 0xFFFFFFFFull) | (uint64_t(value) << 32) : (e & ~0xFFFFFFFFull) | value;
}

uint64_t GraphicsPageTable::read64(uint32_t offset) {
  if (offset < gfxmem::kPageTable || (offset & 7) != 0) return RegisterModel::read64(offset);
  uint64_t index;
  return entryIndex(offset, &index) ? entries_[index] : 0;
}

void GraphicsPageTable::write64(uint32_t offset, uint64_t value) {
  if (offset < gfxmem::kPageTable || (offset & 7) != 0) {
    RegisterModel::write64(offset, value);
    return;
  }
  uint64_t index;
  if (entryIndex(offset, &index)) entries_[index] = value;
}

std::optional<uint64_t> GraphicsPageTable::translate(uint64_t graphicsAddress) const {
  uint64_t page = graphicsAddress / gfxmem::kPageSize;
  if (page >= tableEntries()) return std::nullopt;
  uint64_t e = entries_[page];
  if (!maps(e)) return std::nullopt;
  // With 0x80005001 in entry 1, address 0x1234 gives 0x80005000 + 0x234 = 0x80005234.
  return (e & gfxmem::kEntryAddressMask) + graphicsAddress % gfxmem::kPageSize;
}

uint64_t GraphicsPageTable::validEntries() const {
  uint64_t n = 0;
  for (uint64_t i = 0; i < tableEntries(); ++i) n += maps(entries_[i]) ? 1 : 0;
  return n;
}

uint64_t GraphicsPageTable::malformedEntries() const {
  uint64_t n = 0;
  // Bit 0 plays no part, so 0x004 counts although it is not marked valid.
  for (uint64_t i = 0; i < tableEntries(); ++i) n += (entries_[i] & gfxmem::kEntryReservedMask) != 0 ? 1 : 0;
  return n;
}

}  // namespace sim
