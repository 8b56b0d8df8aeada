// A small reader of EDK II module description (INF) files, as far as a
// binary UEFI driver module uses them, checking the documented syntax:
//  - "#" starts a comment to the end of the line; blank lines are ignored;
//  - a section header is "[Name]" or "[Name.Arch]" (several, comma separated,
//    for one section body), with Name one of the INF section names and Arch
//    one of the architectures; no entry may come before the first header;
//  - [Defines] holds "NAME = value" entries, INF_VERSION first, each name
//    once, and needs BASE_NAME, FILE_GUID (registry format), MODULE_TYPE (one
//    of the module types) and, for option ROM packaging, PCI_VENDOR_ID and
//    PCI_DEVICE_ID (16-bit hex), PCI_CLASS_CODE (24-bit hex), PCI_REVISION
//    (16-bit hex), PCI_COMPRESS (TRUE or FALSE) when given;
//  - a [Binaries] entry is "FileType|FileName[|Target]": a known file type, a
//    relative file name that does not climb out of the module's folder, and
//    "*" or a build target.
// Errors are "line N: what".
#pragma once
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace inf {

struct Binary {
  std::string type, file, target;
};

struct Module {
  std::vector<std::pair<std::string, std::string>> defines;  // in file order
  std::map<std::string, std::vector<Binary>> binaries;       // by arch ("common" without one)
  std::vector<std::string> errors;

  std::string define(const std::string& name) const {
    for (const auto& [n, v] : defines)
      if (n == name) return v;
    return "";
  }
};

inline std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

inline Module Parse(const std::string& text) {
  static const std::set<std::string> kSections = {
      "Defines", "Sources", "Binaries", "Packages", "LibraryClasses", "Protocols", "Ppis", "Guids", "Pcd",
      "PcdEx", "FixedPcd", "FeaturePcd", "PatchPcd", "Depex", "BuildOptions", "UserExtensions"};
  static const std::set<std::string> kArches = {"common", "IA32", "X64", "EBC", "ARM", "AARCH64", "RISCV64",
                                                "LOONGARCH64"};
  static const std::set<std::string> kModuleTypes = {
      "BASE", "SEC", "PEI_CORE", "PEIM", "DXE_CORE", "DXE_DRIVER", "DXE_RUNTIME_DRIVER", "DXE_SAL_DRIVER",
      "DXE_SMM_DRIVER", "SMM_CORE", "MM_STANDALONE", "MM_CORE_STANDALONE", "UEFI_DRIVER", "UEFI_APPLICATION",
      "USER_DEFINED", "HOST_APPLICATION"};
  static const std::set<std::string> kFileTypes = {"PE32", "PIC", "TE", "DXE_DEPEX", "PEI_DEPEX", "SMM_DEPEX",
                                                   "UI", "VER", "BIN", "RAW", "ACPI", "ASL", "FV", "LIB",
                                                   "UNI_UI", "UNI_VER", "DISPOSABLE", "SUBTYPE_GUID"};
  static const std::set<std::string> kTargets = {"*", "DEBUG", "RELEASE", "NOOPT"};
  // Registry format: 8-4-4-4-12 hex digits.
  auto isGuid = [](const std::string& v) {
    if (v.size() != 36) return false;
    for (size_t i = 0; i < v.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? v[i] != '-' : !std::isxdigit(uint8_t(v[i]))) return false;
    }
    return true;
  };
  auto isHex = [](const std::string& v) {
    return v.size() > 2 && v.size() <= 18 && (v.compare(0, 2, "0x") == 0 || v.compare(0, 2, "0X") == 0) &&
           std::all_of(v.begin() + 2, v.end(), [](char c) { return std::isxdigit(uint8_t(c)) != 0; });
  };

  Module m;
  std::istringstream in(text);
  std::string raw;
  int n = 0;
  std::vector<std::pair<std::string, std::string>> current;  // (section, arch) of the body being read
  auto error = [&](const std::string& what) { m.errors.push_back("line " + std::to_string(n) + ": " + what); };
  auto hexField = [&](const std::string& name, const std::string& value, unsigned long long max) {
    if (!isHex(value) || std::stoull(value, nullptr, 16) > max) error(name + " must be hex up to " + std::to_string(max));
  };
  while (std::getline(in, raw)) {
    ++n;
    const std::string line = Trim(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        error("section header without ']'");
        continue;
      }
      current.clear();
      std::istringstream names(line.substr(1, line.size() - 2));
      std::string item;
      while (std::getline(names, item, ',')) {
        item = Trim(item);
        const auto dot = item.find('.');
        const std::string section = item.substr(0, dot);
        std::string arch = "common";
        if (dot != std::string::npos) {
          arch = item.substr(dot + 1);
          // UserExtensions carry their own qualifiers; others an arch only.
          if (section != "UserExtensions" && kArches.count(arch) == 0) error("unknown architecture " + arch);
        }
        if (kSections.count(section) == 0) error("unknown section " + section);
        if (section == "Defines" && arch != "common") error("[Defines] takes no architecture");
        current.emplace_back(section, arch);
      }
      continue;
    }
    if (current.empty()) {
      error("entry before the first section header");
      continue;
    }
    for (const auto& [section, arch] : current) {
      if (section == "Defines") {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
          error("[Defines] entry without '='");
          continue;
        }
        const std::string name = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (name.empty() || value.empty()) error("[Defines] entry without name or value");
        if (!std::all_of(name.begin(), name.end(), [](char c) { return std::isupper(uint8_t(c)) || std::isdigit(uint8_t(c)) || c == '_'; }))
          error("define name " + name + " is not upper case");
        if (m.defines.empty() && name != "INF_VERSION") error("INF_VERSION must come first in [Defines]");
        if (!m.define(name).empty()) error(name + " given twice");
        m.defines.emplace_back(name, value);
        if (name == "INF_VERSION") hexField(name, value, 0xFFFFFFFF);
        if (name == "FILE_GUID" && !isGuid(value)) error("FILE_GUID is not a registry format GUID");
        if (name == "MODULE_TYPE" && kModuleTypes.count(value) == 0) error("unknown MODULE_TYPE " + value);
        if (name == "PCI_VENDOR_ID" || name == "PCI_DEVICE_ID" || name == "PCI_REVISION") hexField(name, value, 0xFFFF);
        if (name == "PCI_CLASS_CODE") hexField(name, value, 0xFFFFFF);
        if (name == "PCI_COMPRESS" && value != "TRUE" && value != "FALSE") error("PCI_COMPRESS must be TRUE or FALSE");
      } else if (section == "Binaries") {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) fields.push_back(Trim(part));
        if (fields.size() < 2) {
          error("[Binaries] entry is FileType|FileName[|Target]");
          continue;
        }
        Binary b{fields[0], fields[1], fields.size() > 2 ? fields[2] : "*"};
        if (kFileTypes.count(b.type) == 0) error("unknown binary file type " + b.type);
        if (b.file.empty() || b.file.front() == '/' || b.file.find("..") != std::string::npos)
          error("binary file name must stay inside the module's folder");
        if (kTargets.count(b.target) == 0) error("unknown build target " + b.target);
        m.binaries[arch].push_back(b);
      }
    }
  }
  for (const char* required : {"INF_VERSION", "BASE_NAME", "FILE_GUID", "MODULE_TYPE"})
    if (m.define(required).empty()) m.errors.push_back(std::string("[Defines] has no ") + required);
  return m;
}

}  // namespace inf
