/*
 * Builds the ACPI root, PCI and end nodes of a UEFI device path and copies them back to back into
 * bytes_. They must be contiguous because a reader finds the next node by adding the length in the
 * current header.
 */
#include "sim/pci/pci_device_path.h"

#include <cstring>

namespace sim {

PciDevicePath::PciDevicePath(uint8_t device, uint8_t function, uint32_t rootUid) {
  ACPI_HID_DEVICE_PATH root{};
  root.Header.Type = ACPI_DEVICE_PATH;
  root.Header.SubType = ACPI_DP;
  SetDevicePathNodeLength(&root.Header, sizeof(root));
  root.HID = EISA_PNP_ID_PCI_ROOT;
  root.UID = rootUid;

  PCI_DEVICE_PATH pci{};
  pci.Header.Type = HARDWARE_DEVICE_PATH;
  pci.Header.SubType = HW_PCI_DP;
  SetDevicePathNodeLength(&pci.Header, sizeof(pci));
  pci.Function = function;
  pci.Device = device;

  EFI_DEVICE_PATH_PROTOCOL end{};
  end.Type = END_DEVICE_PATH_TYPE;
  end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(&end, sizeof(end));

  // Sized once, before the copies, so the offsets below are in range.
  bytes_.resize(sizeof(root) + sizeof(pci) + sizeof(end));
  std::memcpy(bytes_.data(), &root, sizeof(root));
  std::memcpy(bytes_.data() + sizeof(root), &pci, sizeof(pci));
  std::memcpy(bytes_.data() + sizeof(root) + sizeof(pci), &end, sizeof(end));
}

}  // namespace sim
