// The few primitives beneath register access. The host build forwards them
// to the simulated machine (platform/host); a firmware image implements them
// with real MMIO, port instructions and the interrupt flag (platform/efi).
#pragma once
#include <stdint.h>

uint32_t PlatformMmioRead32(uint64_t address);
void PlatformMmioWrite32(uint64_t address, uint32_t value);
uint64_t PlatformMmioRead64(uint64_t address);
void PlatformMmioWrite64(uint64_t address, uint64_t value);

uint8_t PlatformIoRead8(uint16_t port);
void PlatformIoWrite8(uint16_t port, uint8_t value);
uint16_t PlatformIoRead16(uint16_t port);
void PlatformIoWrite16(uint16_t port, uint16_t value);
uint32_t PlatformIoRead32(uint16_t port);
void PlatformIoWrite32(uint16_t port, uint32_t value);

// Disables interrupts and returns whether they were enabled before.
bool PlatformDisableInterrupts();
// Re-enables interrupts when `wasEnabled` is true.
void PlatformRestoreInterrupts(bool wasEnabled);
