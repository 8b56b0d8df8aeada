// Graphics memory translation: the page-table size control, the device
// memory reserved for graphics (base and framebuffer offset), and the
// graphics page table itself, one 64-bit entry per 4 KiB graphics page. An
// entry with bit 0 set and bits 11:2 clear maps its page to the 4 KiB-aligned
// device address it holds; an entry with any of bits 11:2 set is malformed
// and maps nothing. Only entries inside the table the size control selects
// exist; accesses beyond it are dropped (reads return 0) and counted.
// The base register's address is in bits 31:12; bits 11:0 hold flags the
// platform sets (lock and enable bits), not address.
//
// Scenario section "graphics_memory" (all optional):
//   { "page_table_size_mib": 2,       // 0, 2, 4 or 8 (covers 0..4096 MiB)
//     "base": "0x0",                  // device address of graphics memory (4 KiB aligned)
//     "base_flags": "0x0",            // bits 11:0 of the base's low register
//     "framebuffer_offset_mib": 0 }   // where the boot framebuffer starts in it
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

namespace gfxmem {
constexpr uint32_t kBaseLow = 0x102010;
constexpr uint32_t kBaseHigh = 0x102014;
constexpr uint32_t kFramebufferOffsetMiB = 0x102018;
constexpr uint32_t kPageTableControl = 0x108040;  // bits 7:6 size code
constexpr uint32_t kPageTable = 0x800000;
constexpr uint32_t kPageTableMaxBytes = 8u << 20;
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kEntryValid = 1;
constexpr uint64_t kEntryAddressMask = ~0xFFFull;
constexpr uint64_t kEntryReservedMask = 0xFFCull;
constexpr uint32_t kBaseFlagsMask = 0xFFF;
}  // namespace gfxmem

class GraphicsPageTable : public RegisterModel {
 public:
  GraphicsPageTable();

  static GraphicsPageTable& attach(Machine& machine);
  void configure(const nlohmann::json& section);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;
  uint64_t read64(uint32_t offset) override;
  void write64(uint32_t offset, uint64_t value) override;

  // Device address of a graphics address, when its page is mapped.
  std::optional<uint64_t> translate(uint64_t graphicsAddress) const;
  uint64_t entry(uint64_t page) const { return page < entries_.size() ? entries_[page] : 0; }
  // Entries inside the current table.
  uint64_t entryCount() const { return tableEntries(); }
  // Graphics address space the table covers.
  uint64_t coveredBytes() const { return tableEntries() * gfxmem::kPageSize; }
  uint64_t validEntries() const;
  // Entries inside the table with bits 11:2 set (they map nothing).
  uint64_t malformedEntries() const;
  // Accesses to page-table offsets beyond the current table.
  uint64_t outOfTableAccesses() const { return out_of_table_; }

 private:
  uint64_t tableEntries() const;
  static bool maps(uint64_t entry) {
    return (entry & gfxmem::kEntryValid) != 0 && (entry & gfxmem::kEntryReservedMask) == 0;
  }
  bool entryIndex(uint32_t offset, uint64_t* index);

  std::vector<uint64_t> entries_;  // sized for the largest table
  uint32_t control_ = 0;
  uint32_t base_low_ = 0, base_high_ = 0, framebuffer_offset_mib_ = 0;
  uint64_t out_of_table_ = 0;
};

}  // namespace sim
