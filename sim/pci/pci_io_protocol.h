// The EFI_PCI_IO_PROTOCOL instance a PCI bus driver would publish for the
// simulated function: configuration Read/Write (Uint8..Uint64 with Count),
// Mem Read/Write on BAR0 (register bus) and on the host-memory BAR,
// GetLocation, Attributes mapped onto the command register, and the option
// ROM. Members the driver does not use return EFI_UNSUPPORTED.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class PciFunction;
class RegisterBus;

class PciIoProtocol {
 public:
  // Attribute bits this function supports (IO, MEMORY, BUS_MASTER).
  static constexpr uint64_t kSupportedAttributes =
      EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

  PciIoProtocol(PciFunction& function, RegisterBus& bus, uint64_t segment = 0);
  ~PciIoProtocol();
  PciIoProtocol(const PciIoProtocol&) = delete;
  PciIoProtocol& operator=(const PciIoProtocol&) = delete;

  EFI_PCI_IO_PROTOCOL* interface() { return &instance_.protocol; }
  // Option ROM image handed to the driver as RomImage/RomSize; an empty
  // image gives NULL/0. The bytes are copied (as a bus driver copies the
  // expansion ROM into memory).
  void setRom(std::span<const uint8_t> image);
  std::span<const uint8_t> rom() const { return rom_; }

  // Recovers the instance from the protocol pointer; nullptr for a pointer
  // that is not a live instance of ours (never reads through a foreign one).
  static PciIoProtocol* fromInterface(EFI_PCI_IO_PROTOCOL* protocol);

  // Calls of each kind the driver made (e.g. to show a path reads no
  // configuration space).
  struct CallCounts {
    uint64_t configRead = 0, configWrite = 0, memRead = 0, memWrite = 0, getLocation = 0, attributes = 0,
             unsupported = 0;
  };
  const CallCounts& calls() const { return calls_; }

  PciFunction& function() { return function_; }
  RegisterBus& bus() { return bus_; }
  uint64_t segment() const { return segment_; }
  void setSegment(uint64_t segment) { segment_ = segment; }

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL protocol;  // first: the interface pointer is the instance
    uint64_t signature;
    PciIoProtocol* owner;
  };
  static constexpr uint64_t kSignature = 0x4F49494350534D53ULL;  // "SMSPCIIO"

  Instance instance_{};
  PciFunction& function_;
  RegisterBus& bus_;
  uint64_t segment_;
  std::vector<uint8_t> rom_;
  CallCounts calls_;

  friend struct PciIoMembers;
};

}  // namespace sim
