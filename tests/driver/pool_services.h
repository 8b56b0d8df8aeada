// Boot services with only pool memory, counted, and an optional failure of
// the Nth allocation: enough for the name tables, which need nothing else.
#pragma once
#include <cstdlib>
#include <set>

#include "include/driver_state.h"

namespace drivertest {

class PoolServices {
 public:
  PoolServices() {
    instance_ = this;
    services_.AllocatePool = &Allocate;
    services_.FreePool = &Free;
    ResetDriverState();
    gDriver.firmware.BootServices = &services_;
    gDriver.firmware.BootServicesCopy = &services_;
  }
  ~PoolServices() {
    ResetDriverState();
    for (void* p : live_) std::free(p);
    instance_ = nullptr;
  }
  size_t liveBlocks() const { return live_.size(); }
  size_t allocations() const { return allocations_; }
  // Makes allocation number `n` (1-based, counted from now) fail.
  void failAllocation(size_t n) { fail_at_ = allocations_ + n; }

 private:
  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    PoolServices* self = instance_;
    if (++self->allocations_ == self->fail_at_) return EFI_OUT_OF_RESOURCES;
    *buffer = std::malloc(size == 0 ? 1 : size);
    self->live_.insert(*buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Free(VOID* buffer) {
    PoolServices* self = instance_;
    if (self->live_.erase(buffer) == 0) return EFI_INVALID_PARAMETER;
    std::free(buffer);
    return EFI_SUCCESS;
  }
  static inline PoolServices* instance_ = nullptr;
  EFI_BOOT_SERVICES services_{};
  std::set<void*> live_;
  size_t allocations_ = 0;
  size_t fail_at_ = 0;
};

}  // namespace drivertest
