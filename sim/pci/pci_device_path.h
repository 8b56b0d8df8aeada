// Device path of a PCI function below root bridge 0: ACPI PciRoot node
// (HID PNP0A03, UID 0), PCI node (device, function), end node, in one
// contiguous buffer.
#pragma once
#include <cstdint>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class PciDevicePath {
 public:
  PciDevicePath(uint8_t device, uint8_t function, uint32_t rootUid = 0);

  EFI_DEVICE_PATH_PROTOCOL* interface() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
