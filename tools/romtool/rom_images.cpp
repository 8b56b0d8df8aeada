#include "tools/romtool/rom_images.h"

#include <cstdio>
#include <string>

#include "config_table/rom_image_search.h"

namespace romtool {
namespace {

using json = nlohmann::ordered_json;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, because p[3] << 24 on a promoted int could reach the sign
// bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Width is the minimum digit count, zero-padded: Hex(0x1A, 4) gives "0x001A", while width 0 adds
// no padding and gives "0x1A".
std::string Hex(uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%0*llX", width, static_cast<unsigned long long>(v));
  return buf;
}

// PCI data structure fields beyond the ones the driver's search reads.
constexpr size_t kPcirVendor = 4, kPcirDevice = 6, kPcirLength = 0x0A, kPcirRevision = 0x0C, kPcirClass = 0x0D,
                 kPcirCodeRevision = 0x12, kPcirIndicator = 0x15;
// Revision 3 (PCI Firmware 3.0, 0x1C bytes) adds these.
constexpr size_t kPcirMaxRuntimeLength = 0x16, kPcirConfigUtility = 0x18, kPcirDmtfClp = 0x1A;
constexpr size_t kPcirRevision3Length = 0x1C;
constexpr uint8_t kLastImage = 0x80;
constexpr uint8_t kCodeTypeEfi = 3;
// EFI expansion ROM header.
constexpr size_t kEfiHeaderSize = 0x1A;
constexpr size_t kEfiInitializationSize = 0x02, kEfiSignature = 0x04, kEfiSubsystem = 0x08, kEfiMachine = 0x0A,
                 kEfiCompression = 0x0C, kEfiImageOffset = 0x16;
constexpr uint32_t kEfiRomSignature = 0x0EF1;

const char* CodeTypeName(uint8_t type) {
  switch (type) {
    case 0x00: return "legacy PC-AT (x86 BIOS)";
    case 0x01: return "Open Firmware";
    case 0x02: return "PA-RISC";
    case kCodeTypeEfi: return "UEFI driver";
    case 0xF0: return "signed container";
    case 0xFF: return "configuration image";
  }
  return "unknown";
}

const char* MachineName(uint16_t machine) {
  switch (machine) {
    case 0x014C: return "IA-32";
    case 0x0200: return "Itanium";
    case 0x0EBC: return "EFI byte code";
    case 0x8664: return "x64";
    case 0x01C2: return "ARM Thumb";
    case 0xAA64: return "AArch64";
    case 0x5064: return "RISC-V 64";
    case 0x6264: return "LoongArch 64";
  }
  return "unknown";
}

const char* SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case 10: return "application";
    case 11: return "boot-service driver";
    case 12: return "runtime driver";
  }
  return "unknown";
}

json EfiHeader(const uint8_t* image, size_t length) {
  json e;
  e["signature_ok"] = Le32(image + kEfiSignature) == kEfiRomSignature;
  e["initialization_size"] = size_t(Le16(image + kEfiInitializationSize)) * kRomImageUnit;
  const uint16_t subsystem = Le16(image + kEfiSubsystem);
  e["subsystem"] = subsystem;
  e["subsystem_name"] = SubsystemName(subsystem);
  const uint16_t machine = Le16(image + kEfiMachine);
  e["machine"] = Hex(machine, 4);
  e["machine_name"] = MachineName(machine);
  const uint16_t compression = Le16(image + kEfiCompression);
  e["compressed"] = compression != 0;
  const size_t peOffset = Le16(image + kEfiImageOffset);
  e["pe_image_offset"] = Hex(peOffset, 0);
  e["pe_image_present"] = peOffset + 2 <= length && image[peOffset] == 'M' && image[peOffset + 1] == 'Z';
  return e;
}

}  // namespace

json DescribeRomImages(const std::vector<uint8_t>& rom) {
  json images = json::array();
  size_t offset = 0;
  while (offset < rom.size() && rom.size() <= kRomSizeLimit) {
    const size_t remaining = rom.size() - offset;
    const uint8_t* p = rom.data() + offset;
    if (remaining < kRomHeaderMinimum || p[0] != 0x55 || p[1] != 0xAA) break;
    const size_t pcirOffset = Le16(p + kRomPciDataOffset);
    if (pcirOffset + kPciDataMinimum > remaining) break;
    const uint8_t* pcir = p + pcirOffset;
    if (pcir[0] != 'P' || pcir[1] != 'C' || pcir[2] != 'I' || pcir[3] != 'R') break;
    const size_t length = size_t(Le16(pcir + kPciDataImageLength)) * kRomImageUnit;
    if (length == 0 || length > remaining) break;
    const uint8_t codeType = pcir[kPciDataCodeType];
    json image{{"offset", Hex(offset, 0)},
               {"length", length},
               {"code_type", codeType},
               {"code_type_name", CodeTypeName(codeType)},
               {"vendor_id", Hex(Le16(pcir + kPcirVendor), 4)},
               {"device_id", Hex(Le16(pcir + kPcirDevice), 4)},
               {"last_image", (pcir[kPcirIndicator] & kLastImage) != 0}};
    // The PCI data structure itself: its revision and length, and what a
    // revision 3 structure adds, when it is that long and inside the image.
    const uint8_t revision = pcir[kPcirRevision];
    const size_t pcirLength = Le16(pcir + kPcirLength);
    json pci{{"revision", revision},
             {"length", Hex(pcirLength, 2)},
             {"class_code", Hex(uint32_t(pcir[kPcirClass + 2]) << 16 | pcir[kPcirClass + 1] << 8 | pcir[kPcirClass], 6)},
             {"code_revision", Le16(pcir + kPcirCodeRevision)}};
    if (revision >= 3 && pcirLength >= kPcirRevision3Length && pcirOffset + kPcirRevision3Length <= length) {
      pci["max_runtime_image_length"] = size_t(Le16(pcir + kPcirMaxRuntimeLength)) * kRomImageUnit;
      pci["config_utility_pointer"] = Hex(Le16(pcir + kPcirConfigUtility), 4);
      pci["dmtf_clp_pointer"] = Hex(Le16(pcir + kPcirDmtfClp), 4);
    }
    image["pci_data"] = std::move(pci);
    if (codeType == kCodeTypeEfi && length >= kEfiHeaderSize) image["efi"] = EfiHeader(p, length);
    images.push_back(image);
    offset += length;
  }
  return images;
}

}  // namespace romtool
