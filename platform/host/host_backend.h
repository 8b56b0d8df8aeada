// Host backend of the platform primitives: the simulated machine installs a
// table of callbacks; with none installed, reads return all ones (a bus with
// nothing behind it) and writes are dropped.
#pragma once
#include <stdint.h>

struct HostPlatformOps {
  void* context;
  uint32_t (*mmioRead32)(void* context, uint64_t address);
  void (*mmioWrite32)(void* context, uint64_t address, uint32_t value);
  uint64_t (*mmioRead64)(void* context, uint64_t address);
  void (*mmioWrite64)(void* context, uint64_t address, uint64_t value);
  uint32_t (*ioRead)(void* context, uint16_t port, unsigned width);  // width in bytes: 1, 2 or 4
  void (*ioWrite)(void* context, uint16_t port, unsigned width, uint32_t value);
  // Interrupt flag: set returns the previous state.
  bool (*setInterruptsEnabled)(void* context, bool enabled);
};

// Installs (or with nullptr removes) the backend. Returns the previous one.
const HostPlatformOps* HostPlatformInstall(const HostPlatformOps* ops);
