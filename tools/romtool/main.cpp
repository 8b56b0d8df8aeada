// romtool: builds, verifies and decodes the controller's option ROM.
//   romtool build BOARD.json -o ROM --key KEY.pem [--major N] [--build N] [--flags N] [--salt N] [--efi-image FILE]
//                 [--vendor-id N --device-id N]  (the driver image's PCI data structure; default 7E57:7E00)
//                 [--allow-partial-signature]
//   romtool verify ROM [--strict] [--json]
//   romtool dump ROM [--json] [--all-panels]
// Bad input gives one line "romtool: error: ..." and exit status 2; a ROM that
// does not verify gives exit status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config_table/rom_image_search.h"
#include "sim/common/bounded_file.h"
#include "sim/rom/board_table.h"
#include "sim/rom/efi_rom_image.h"
#include "sim/rom/option_rom.h"
#include "tools/romtool/host_pool.h"
#include "tools/romtool/rom_dump.h"

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char kUsage[] =
    "usage: romtool build BOARD.json -o ROM --key KEY.pem [--major N] [--build N] [--flags N] [--salt N]\n"
    "                     [--efi-image DRIVER.efi [--vendor-id N] [--device-id N]] [--allow-partial-signature]\n"
    "       romtool verify ROM [--strict] [--json]\n"
    "       romtool dump ROM [--json] [--all-panels]\n";

uint64_t Number(const std::string& option, const std::string& text, uint64_t max) {
  size_t used = 0;
  uint64_t v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size() || v > max) throw UsageError(option + ": \"" + text + "\" is not a valid number");
  return v;
}

// No more than the driver's ROM size limit (and the byte that shows a file is
// over it) is ever read.
std::vector<uint8_t> ReadRom(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!sim::ReadBoundedFile(path, kRomSizeLimit, "ROM", bytes, error)) throw sim::rom::RomError(error);
  return bytes;
}

// A driver image bigger than any option ROM can hold is refused unread.
std::vector<uint8_t> ReadDriverImage(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!sim::ReadBoundedFile(path, kRomSizeLimit, "driver image", bytes, error)) throw sim::rom::RomError(error);
  return bytes;
}

int Build(const std::vector<std::string>& args) {
  std::string board, output, key, efiImage;
  std::optional<uint64_t> major, build, flags, salt, vendorId, deviceId;
  bool allowPartialSignature = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "-o") output = value();
    else if (a == "--key") key = value();
    else if (a == "--efi-image") efiImage = value();
    else if (a == "--major") major = Number(a, value(), 0xFFFF);
    else if (a == "--build") build = Number(a, value(), 0xFFFF);
    else if (a == "--flags") flags = Number(a, value(), 0xFFFFFFFF);
    else if (a == "--salt") salt = Number(a, value(), 382);
    else if (a == "--vendor-id") vendorId = Number(a, value(), 0xFFFF);
    else if (a == "--device-id") deviceId = Number(a, value(), 0xFFFF);
    else if (a == "--allow-partial-signature") allowPartialSignature = true;
    else if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + a);
    else if (board.empty()) board = a;
    else throw UsageError("more than one board file given");
  }
  if (board.empty() || output.empty() || key.empty()) throw UsageError("build needs BOARD.json, -o ROM and --key KEY.pem");
  sim::rom::BoardRom rom = sim::rom::BuildBoardTable(sim::rom::ReadBoardFile(board));
  if (major) rom.container.major = uint16_t(*major);
  if (build) rom.container.build = uint16_t(*build);
  if (flags) rom.container.flags = uint32_t(*flags);
  if (salt) rom.container.saltLength = int(*salt);
  const sim::rom::SigningKey signingKey = sim::rom::SigningKey::FromPemFile(key);
  sim::rom::RomLayout layout = sim::rom::BuildOptionRom(rom.table, rom.optionBits, signingKey, rom.container);
  // A signature that stops inside the table vouches for part of it only:
  // the driver's strict verification refuses such a ROM.
  const size_t tableEnd = layout.tableInRom - layout.configImage + rom.table.size();
  if (layout.coveredLength < tableEnd && !allowPartialSignature)
    throw sim::rom::RomError("the covered length " + std::to_string(layout.coveredLength) +
                     " stops before the end of the table (byte " + std::to_string(tableEnd) +
                     " of the configuration image): strict verification would refuse the ROM; "
                     "--allow-partial-signature builds it anyway");
  // The driver image goes first, so that firmware meets it before the data images.
  if ((vendorId || deviceId) && efiImage.empty()) throw UsageError("--vendor-id and --device-id need --efi-image");
  if (!efiImage.empty())
    layout = sim::rom::PrependRomImage(
        sim::rom::PackEfiRomImage(ReadDriverImage(efiImage), uint16_t(vendorId.value_or(0x7E57)),
                                  uint16_t(deviceId.value_or(0x7E00))),
        layout);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(layout.rom.data()), std::streamsize(layout.rom.size()));
  if (!out) throw sim::rom::RomError(output + ": cannot write the ROM");
  std::printf("%s: %zu bytes (table %zu bytes, covered length %u)\n", output.c_str(), layout.rom.size(),
              rom.table.size(), layout.coveredLength);
  return 0;
}

int Inspect(const std::string& command, const std::vector<std::string>& args) {
  std::string path;
  romtool::InspectOptions options;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else if (a == "--strict" && command == "verify") options.strict = true;
    else if (a == "--all-panels" && command == "dump") options.allPanels = true;
    else if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + a);
    else if (path.empty()) path = a;
    else throw UsageError("more than one ROM given");
  }
  if (path.empty()) throw UsageError(command + " needs a ROM file");
  const std::vector<uint8_t> rom = ReadRom(path);
  const std::string problem = romtool::DescribeRomProblem(rom);
  romtool::InstallHostPool();
  nlohmann::ordered_json report = command == "verify" ? romtool::VerifyRom(rom, options) : romtool::DumpRom(rom, options);
  if (!problem.empty()) report["rom_problem"] = problem;
  const bool missing = report.contains("config_image") && report["config_image"].is_null();
  if (command == "dump" && missing && !problem.empty()) throw sim::rom::RomError(path + ": " + problem);
  if (command == "verify" && !report.contains("config_image") && !problem.empty()) {
    throw sim::rom::RomError(path + ": " + problem);
  }
  std::fputs(json ? (report.dump(2) + "\n").c_str() : romtool::FormatReport(report).c_str(), stdout);
  if (command == "verify") return report.value("verified", false) ? 0 : 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw UsageError("no command given");
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "build") return Build(args);
    if (command == "verify" || command == "dump") return Inspect(command, args);
    if (command == "--help" || command == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    throw UsageError("unknown command " + command);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "romtool: error: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "romtool: error: %s\n", e.what());
    return 2;
  }
}
