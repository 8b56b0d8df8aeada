// The module description an integrator adds to a platform build
// (firmware/DisplayDriver.inf) is well formed INF, describes a UEFI driver
// whose x64 binary is the driver image, and names the controller the build
// settings name; the parser catches the mistakes it is there for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "build_constants.h"
#include "integration/inf_parser.h"

namespace {

// Parses the project's module description, compares it with the build constants, then breaks
// copies of it to see that the parser notices. Both tests start from the text ReadFile returns. A
// file that cannot be opened gives an empty string, for which the parser reports the required
// defines as missing, so the first test fails instead of passing on nothing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Built from the source folder so that the tests do not depend on the directory they are run from.
const std::filesystem::path kInf = std::filesystem::path(GOP_SOURCE_DIR) / "firmware" / "DisplayDriver.inf";

TEST(DisplayDriverInf, IsAUefiDriverModuleWithTheX64ImageForTheBuildsController) {
  const inf::Module m = inf::Parse(ReadFile(kInf));
  EXPECT_TRUE(m.errors.empty()) << testing::PrintToString(m.errors);
  EXPECT_EQ(m.define("MODULE_TYPE"), "UEFI_DRIVER");
  EXPECT_EQ(m.define("BASE_NAME"), "DisplayDriver");
  // Fatal checks, because at() would throw without this entry and index 0 needs at least one
  // binary.
  ASSERT_EQ(m.binaries.count("X64"), 1u);
  ASSERT_EQ(m.binaries.at("X64").size(), 1u);
  EXPECT_EQ(m.binaries.at("X64")[0].type, "PE32");
  EXPECT_EQ(m.binaries.at("X64")[0].file, "DisplayDriver.efi");
  // Base 16 accepts the 0x prefix. A missing define is an empty string, on which stoul throws, and
  // the test then fails.
  EXPECT_EQ(std::stoul(m.define("PCI_VENDOR_ID"), nullptr, 16), build::kPciVendorId);
  EXPECT_EQ(std::stoul(m.define("PCI_DEVICE_ID"), nullptr, 16), build::kSupportedDeviceIds[0]);
  // Compared as text, so the leading zero and the digit count matter here.
  EXPECT_EQ(m.define("PCI_CLASS_CODE"), "0x030000");  // display controller, VGA compatible
}

TEST(InfParser, FindsTheMistakesOfAModuleDescription) {
  const std::string good = ReadFile(kInf);
  // Changes only the first match. The text must be present, since otherwise the case would run on
  // an undamaged file after an edit to the INF.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"entry before a section", "BASE_NAME = X\n" + good, "entry before the first section header"},
      {"unknown section", replaced("[Binaries.X64]", "[Binary.X64]"), "unknown section Binary"},
      {"unknown architecture", replaced("[Binaries.X64]", "[Binaries.X86]"), "unknown architecture X86"},
      {"header not closed", replaced("[Binaries.X64]", "[Binaries.X64"), "section header without ']'"},
      {"module type", replaced("UEFI_DRIVER", "UEFI_DRIVERS"), "unknown MODULE_TYPE UEFI_DRIVERS"},
      {"GUID", replaced("034849A2-BA74", "034849A2BA74"), "FILE_GUID is not a registry format GUID"},
      {"define without value", replaced("= DisplayDriver\n", "=\n"), "entry without name or value"},
      {"define twice", replaced("  VERSION_STRING", "  BASE_NAME = Again\n  VERSION_STRING"), "BASE_NAME given twice"},
      {"INF_VERSION not first", replaced("  INF_VERSION                    = 0x00010005\n", ""), "INF_VERSION must come first"},
      {"vendor ID too wide", replaced("= 0x7E57", "= 0x17E57"), "PCI_VENDOR_ID must be hex"},
      {"class code not hex", replaced("= 0x030000", "= 030000"), "PCI_CLASS_CODE must be hex"},
      {"compress flag", replaced("= FALSE", "= NO"), "PCI_COMPRESS must be TRUE or FALSE"},
      {"binary type", replaced("PE32|", "EFI|"), "unknown binary file type EFI"},
      {"binary outside the module", replaced("|DisplayDriver.efi|", "|../DisplayDriver.efi|"), "must stay inside"},
      {"binary without file", replaced("PE32|DisplayDriver.efi|*", "PE32"), "FileType|FileName"},
      {"build target", replaced("|*", "|FAST"), "unknown build target FAST"},
  };
  for (const auto& c : cases) {
    const inf::Module m = inf::Parse(c.text);
    bool found = false;
    // A match in any message is enough, because one mistake can cause several. Without INF_VERSION
    // the parser reports both that it must come first and that [Defines] lacks it.
    for (const std::string& e : m.errors) found |= e.find(c.error) != std::string::npos;
    EXPECT_TRUE(found) << c.name << ": " << testing::PrintToString(m.errors);
  }
}

}  // namespace
