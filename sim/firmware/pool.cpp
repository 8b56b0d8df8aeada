// Pool memory from the host heap with accounting, a leak report and fault
// injection.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {

// Requests above this are refused as the machine's memory would be.
constexpr UINTN kMaxPoolBlock = UINTN{1} << 32;
// Memory types at or above this value are reserved to OEMs and OS loaders.
constexpr uint32_t kOemMemoryTypeBase = 0x70000000u;

}  // namespace

EFI_STATUS Firmware::allocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  const auto typeValue = static_cast<uint32_t>(type);
  if (typeValue >= EfiMaxMemoryType && typeValue < kOemMemoryTypeBase) return EFI_INVALID_PARAMETER;
  const uint64_t sequence = ++allocSequence_;
  const bool injected = failAt_.erase(sequence) != 0 || (failFrom_ != 0 && sequence >= failFrom_);
  if (injected || size > kMaxPoolBlock) {
    ++pool_.failedAllocations;
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc's alignment covers the 8 bytes UEFI pool memory guarantees.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    ++pool_.failedAllocations;
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(block, kAllocJunk, size);
  blocks_[block] = Block{size, sequence, type};
  ++pool_.totalAllocations;
  ++pool_.liveBlocks;
  pool_.liveBytes += size;
  pool_.peakBlocks = std::max(pool_.peakBlocks, pool_.liveBlocks);
  pool_.peakBytes = std::max(pool_.peakBytes, pool_.liveBytes);
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::freePool(void* buffer) {
  auto it = buffer == nullptr ? blocks_.end() : blocks_.find(buffer);
  if (it == blocks_.end()) {
    ++pool_.freeErrors;
    note(buffer == nullptr ? "FreePool(NULL)" : "FreePool of a pointer that is not a live pool block");
    return EFI_INVALID_PARAMETER;
  }
  const size_t size = it->second.size;
  std::memset(buffer, kFreeJunk, size);
  std::free(buffer);
  blocks_.erase(it);
  ++pool_.totalFrees;
  --pool_.liveBlocks;
  pool_.liveBytes -= size;
  return EFI_SUCCESS;
}

std::vector<PoolBlock> Firmware::leakReport() const {
  std::vector<PoolBlock> out;
  for (const auto& [address, block] : blocks_) out.push_back(PoolBlock{address, block.size, block.sequence, block.type});
  std::sort(out.begin(), out.end(), [](const PoolBlock& a, const PoolBlock& b) { return a.sequence < b.sequence; });
  return out;
}

void Firmware::failAllocation(uint64_t nth) {
  if (nth != 0) failAt_.insert(allocSequence_ + nth);
}

void Firmware::failAllocationsFrom(uint64_t nth) { failFrom_ = nth == 0 ? 0 : allocSequence_ + nth; }

void Firmware::clearAllocationFaults() {
  failAt_.clear();
  failFrom_ = 0;
}

}  // namespace sim
