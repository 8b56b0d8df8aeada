// Driver-wide state of the display engine core: where the controller is,
// which variant it is, where its registers and framebuffer live, and the core
// clock. Written during Start; plain data aggregated in DriverState.
#pragma once
#include "state/clock_state.h"
#include "uefi/uefi.h"

struct GraphicsMemoryLayout {
  UINT64 ApertureBase = 0;  // BAR2 with its flag bits cleared
  UINT32 ApertureSizeMiB = 0;
  UINT32 FramebufferSizeMiB = 0;
  UINT32 FramebufferGfxAddress = 0;
  UINT64 FramebufferDeviceAddress = 0;
  UINT64 FramebufferCpuAddress = 0;
};

struct ControllerLocation {
  UINT8 Bus = 0;
  UINT8 Device = 0;    // 5 bits
  UINT8 Function = 0;  // 3 bits
};

struct CoreState {
  ControllerLocation Location;
  // The controller's own PCI I/O protocol while Start holds it: its
  // configuration space is reached through it (any segment, the firmware's
  // own locking), not through the legacy ports.
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  UINT64 MmioBase = 0;
  UINT32 PlatformVariant = 0;  // 1..5 once detected
  GraphicsMemoryLayout GraphicsMemory;
  CoreClockState Clock;
};
