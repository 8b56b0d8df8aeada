/*
 * Forwards each primitive to callbacks in one table shared by the whole program, passing the
 * table's own context along. The pointer is tested on each call, so a backend can be swapped
 * between two accesses.
 */
#include "platform/host/host_backend.h"
#include "platform/platform.h"

namespace {
// Borrowed, not copied: the table must outlive its installation.
const HostPlatformOps* gOps = nullptr;
}

const HostPlatformOps* HostPlatformInstall(const HostPlatformOps* ops) {
  const HostPlatformOps* previous = gOps;
  gOps = ops;
  // With the old table in hand, a caller can install its own for a while and then put the previous
  // one back.
  return previous;
}

uint32_t PlatformMmioRead32(uint64_t address) {
  return gOps ? gOps->mmioRead32(gOps->context, address) : 0xFFFFFFFFu;
}
void PlatformMmioWrite32(uint64_t address, uint32_t value) {
  if (gOps) gOps->mmioWrite32(gOps->context, address, value);
}
uint64_t PlatformMmioRead64(uint64_t address) {
  return gOps ? gOps->mmioRead64(gOps->context, address) : ~0ULL;
}
void PlatformMmioWrite64(uint64_t address, uint64_t value) {
  if (gOps) gOps->mmioWrite64(gOps->context, address, value);
}
uint8_t PlatformIoRead8(uint16_t port) {
  // One callback serves three widths; the cast keeps the low 8 bits of its 32-bit result.
  return gOps ? (uint8_t)gOps->ioRead(gOps->context, port, 1) : 0xFF;
}
void PlatformIoWrite8(uint16_t port, uint8_t value) {
  if (gOps) gOps->ioWrite(gOps->context, port, 1, value);
}
uint16_t PlatformIoRead16(uint16_t port) {
  return gOps ? (uint16_t)gOps->ioRead(gOps->context, port, 2) : 0xFFFF;
}
void PlatformIoWrite16(uint16_t port, uint16_t value) {
  if (gOps) gOps->ioWrite(gOps->context, port, 2, value);
}
uint32_t PlatformIoRead32(uint16_t port) {
  return gOps ? gOps->ioRead(gOps->context, port, 4) : 0xFFFFFFFFu;
}
void PlatformIoWrite32(uint16_t port, uint32_t value) {
  if (gOps) gOps->ioWrite(gOps->context, port, 4, value);
}
bool PlatformDisableInterrupts() {
  // Without a backend the answer is false, so the matching restore does nothing.
  return gOps ? gOps->setInterruptsEnabled(gOps->context, false) : false;
}
void PlatformRestoreInterrupts(bool wasEnabled) {
  if (gOps && wasEnabled) gOps->setInterruptsEnabled(gOps->context, true);
}
