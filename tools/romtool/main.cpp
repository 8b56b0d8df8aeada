// romtool: builds, verifies and decodes the controller's option ROM.
//   romtool build BOARD.json -o ROM --key KEY.pem [--major N] [--build N] [--flags N] [--salt N] [--efi-image FILE]
//                 [--vendor-id N --device-id N]  (the driver image's PCI data structure; default 7E57:7E00)
//                 [--allow-partial-signature]
//   romtool verify ROM [--strict] [--json]
//   romtool dump ROM [--json] [--all-panels]
// Bad input gives one line "romtool: error: ..." and exit status 2; a ROM that
// does not verify gives exit status 1. `romtool --help`, `romtool build
// --help`: the usage on stdout (tools/cli/cli.h).
#include <cstdio>
#include <optional>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config_table/rom_image_search.h"
#include "sim/common/bounded_file.h"
#include "sim/rom/board_table.h"
#include "sim/rom/efi_rom_image.h"
#include "sim/rom/option_rom.h"
#include "tools/cli/cli.h"
#include "tools/romtool/host_pool.h"
#include "tools/romtool/rom_dump.h"

namespace {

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

struct BuildArgs {
  std::string board, output, key, efiImage;
  std::optional<uint64_t> major, build, flags, salt, vendorId, deviceId;
  bool allowPartialSignature = false;
};

int Build(const BuildArgs& a) {
  sim::rom::BoardRom rom = sim::rom::BuildBoardTable(sim::rom::ReadBoardFile(a.board));
  if (a.major) rom.container.major = uint16_t(*a.major);
  if (a.build) rom.container.build = uint16_t(*a.build);
  if (a.flags) rom.container.flags = uint32_t(*a.flags);
  if (a.salt) rom.container.saltLength = int(*a.salt);
  const sim::rom::SigningKey signingKey = sim::rom::SigningKey::FromPemFile(a.key);
  sim::rom::RomLayout layout = sim::rom::BuildOptionRom(rom.table, rom.optionBits, signingKey, rom.container);
  // A signature that stops inside the table vouches for part of it only:
  // the driver's strict verification refuses such a ROM.
  const size_t tableEnd = layout.tableInRom - layout.configImage + rom.table.size();
  if (layout.coveredLength < tableEnd && !a.allowPartialSignature)
    throw sim::rom::RomError("the covered length " + std::to_string(layout.coveredLength) +
                             " stops before the end of the table (byte " + std::to_string(tableEnd) +
                             " of the configuration image): strict verification would refuse the ROM; "
                             "--allow-partial-signature builds it anyway");
  // The driver image goes first, so that firmware meets it before the data images.
  if (!a.efiImage.empty())
    layout = sim::rom::PrependRomImage(
        sim::rom::PackEfiRomImage(ReadDriverImage(a.efiImage), uint16_t(a.vendorId.value_or(0x7E57)),
                                  uint16_t(a.deviceId.value_or(0x7E00))),
        layout);
  std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(layout.rom.data()), std::streamsize(layout.rom.size()));
  out.close();
  if (!out) throw sim::rom::RomError(a.output + ": cannot write the ROM");
  std::printf("%s: %zu bytes (table %zu bytes, covered length %u)\n", a.output.c_str(), layout.rom.size(),
              rom.table.size(), layout.coveredLength);
  return 0;
}

int Inspect(const std::string& command, const std::string& path, const romtool::InspectOptions& options, bool json) {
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

constexpr char kExitStatuses[] =
    "Exit status:\n"
    "  0  done (verify: the ROM verifies)\n"
    "  1  verify: the ROM does not verify\n"
    "  2  bad input: an unknown option or command, a value out of range, a board, key,\n"
    "     ROM or driver image that cannot be read or is not valid\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds, verifies and decodes the display controller's option ROM.", "romtool"};
  app.require_subcommand(1);

  BuildArgs b;
  CLI::App* build = app.add_subcommand("build", "build a signed option ROM from a board description");
  build->add_option("board", b.board, "the board description (docs/board_format.md)")->required()->type_name("BOARD.json");
  build->add_option("-o", b.output, "the ROM file to write")->required()->type_name("ROM");
  build->add_option("--key", b.key, "the RSA-3072 private key, PEM, unencrypted")->required()->type_name("KEY.pem");
  build->add_option("--major", b.major, "container major version")->check(CLI::Range(0, 0xFFFF))->type_name("N");
  build->add_option("--build", b.build, "container build number")->check(CLI::Range(0, 0xFFFF))->type_name("N");
  build->add_option("--flags", b.flags, "container flags")->check(CLI::Range(uint64_t{0}, uint64_t{0xFFFFFFFF}))->type_name("N");
  build->add_option("--salt", b.salt, "RSA-PSS salt length in bytes")->check(CLI::Range(0, 382))->type_name("N");
  CLI::Option* efiImage =
      build->add_option("--efi-image", b.efiImage, "put this driver image (PE32+ x64 boot-service driver) first")
          ->type_name("DRIVER.efi");
  build->add_flag("--allow-partial-signature", b.allowPartialSignature,
                  "build even when the signed length stops inside the table (strict verification refuses it)");
  build->add_option("--vendor-id", b.vendorId, "PCI vendor ID in the driver image's data structure")
      ->check(CLI::Range(0, 0xFFFF))->needs(efiImage)->type_name("N");
  build->add_option("--device-id", b.deviceId, "PCI device ID in the driver image's data structure")
      ->check(CLI::Range(0, 0xFFFF))->needs(efiImage)->type_name("N");

  std::string romPath;
  romtool::InspectOptions options;
  bool json = false;
  CLI::App* verify = app.add_subcommand("verify", "verify a ROM as the driver does and predict its outcome");
  verify->add_option("rom", romPath, "the ROM file")->required()->type_name("ROM");
  verify->add_flag("--strict", options.strict, "verify as with strict verification set");
  verify->add_flag("--json", json, "print the result as JSON");
  CLI::App* dump = app.add_subcommand("dump", "decode every image, the container and the table of a ROM");
  dump->add_option("rom", romPath, "the ROM file")->required()->type_name("ROM");
  dump->add_flag("--json", json, "print the result as JSON");
  dump->add_flag("--all-panels", options.allPanels, "decode every panel's records, not only the selected ones");

  toolcli::Configure(app, kExitStatuses);
  if (const auto status = toolcli::Parse(app, argc, argv)) return *status;
  try {
    if (*build) return Build(b);
    return Inspect(*verify ? "verify" : "dump", romPath, options, json);
  } catch (const std::exception& e) {
    return toolcli::Fail("romtool", sim::PrintableText(e.what()));
  }
}
