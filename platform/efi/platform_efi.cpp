// Real-hardware backend, built only into the firmware image.
#include "platform/platform.h"

// Register access is one volatile load or store of the stated width, so the compiler cannot drop,
// merge or cache it. Addresses are dereferenced as they come, so the caller must pass mapped,
// aligned ones. Disabling and restoring interrupts form a pair: the result of the first is the
// argument of the second.
uint32_t PlatformMmioRead32(uint64_t address) { return *(volatile uint32_t*)(uintptr_t)address; }
void PlatformMmioWrite32(uint64_t address, uint32_t value) { *(volatile uint32_t*)(uintptr_t)address = value; }
uint64_t PlatformMmioRead64(uint64_t address) { return *(volatile uint64_t*)(uintptr_t)address; }
void PlatformMmioWrite64(uint64_t address, uint64_t value) { *(volatile uint64_t*)(uintptr_t)address = value; }

uint8_t PlatformIoRead8(uint16_t port) {
  uint8_t value;
  __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
void PlatformIoWrite8(uint16_t port, uint8_t value) { __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port)); }
uint16_t PlatformIoRead16(uint16_t port) {
  uint16_t value;
  __asm__ __volatile__("inw %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
void PlatformIoWrite16(uint16_t port, uint16_t value) { __asm__ __volatile__("outw %0, %1" : : "a"(value), "Nd"(port)); }
uint32_t PlatformIoRead32(uint16_t port) {
  uint32_t value;
  __asm__ __volatile__("inl %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
void PlatformIoWrite32(uint16_t port, uint32_t value) { __asm__ __volatile__("outl %0, %1" : : "a"(value), "Nd"(port)); }

bool PlatformDisableInterrupts() {
  uint64_t flags;
  // The flags are saved before cli, so bit 9 (0x200, the interrupt flag) tells the state on entry.
  __asm__ __volatile__("pushfq; popq %0; cli" : "=r"(flags) : : "memory");
  return (flags & 0x200) != 0;
}
void PlatformRestoreInterrupts(bool wasEnabled) {
  // A nested pair gets false here and leaves interrupts off for the outer one.
  if (wasEnabled) __asm__ __volatile__("sti" : : : "memory");
}
