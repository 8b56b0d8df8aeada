// romtool at its edges: a built ROM verifies and dumps; bad input gives one
// error line and a non-zero status, never a crash.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/config_table/config_fixture.h"

namespace configtest {
namespace {

struct ToolRun {
  // The exit code, or -1 if the command did not exit normally. The tests expect 0 for success, 1
  // for a ROM that does not verify and 2 for unusable input.
  int status;
  std::string out, err;
};

class RomtoolTest : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = std::string(GOP_BINARY_DIR) + "/romtool";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "romtool not built";
    dir_ = std::filesystem::temp_directory_path() / ("romtool_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // A file of `size` bytes that takes no disk space.
  std::string sparse(const std::string& name, uintmax_t size) {
    const std::string p = file(name, "");
    std::filesystem::resize_file(p, size);
    return p;
  }
  std::string fifo(const std::string& name) {
    const std::string p = (dir_ / name).string();
    ::mkfifo(p.c_str(), 0600);
    return p;
  }
  // A development key encrypted with a pass phrase.
  std::string encryptedKey() {
    const std::string p = (dir_ / "encrypted.pem").string();
    const std::string command = "openssl pkey -in " + KeyPath(3) + " -aes-256-cbc -passout pass:secret -out " + p;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return p;
  }
  std::string file(const std::string& name, const std::string& content) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  ToolRun run(const std::string& args) {
    const std::string err = (dir_ / "stderr.txt").string();
    // A tool that never ends fails the test (status 124) instead of hanging it.
    FILE* pipe = ::popen(("timeout 60 " + tool_ + " " + args + " 2>" + err).c_str(), "r");
    ToolRun r{};
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(err);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  }
  std::string tool_;
  std::filesystem::path dir_;
};

TEST_F(RomtoolTest, BuildVerifyDump) {
  const std::string rom = (dir_ / "default.rom").string();
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/boards/default.json";
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3)).status, 0);
  const ToolRun verify = run("verify " + rom + " --json");
  EXPECT_EQ(verify.status, 0);
  const nlohmann::json v = nlohmann::json::parse(verify.out);
  EXPECT_TRUE(v["verified"].get<bool>());
  EXPECT_EQ(v["trusted_key"].get<int>(), 3);
  // The payload end ("$CPD" + 80) is not signed: set to 0 it fails the layout
  // check, which strict verification refuses and non-strict tolerates.
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the ROM.
    std::fstream f(rom, std::ios::in | std::ios::out | std::ios::binary);
    // The container image comes first in a ROM built without a driver image, so "$CPD" is at
    // kPayloadOffset itself.
    f.seekp(std::streamoff(sim::rom::kPayloadOffset + 80));
    f.write("\0\0\0\0", 4);
  }
  // Both runs exit with 1 because the container does not verify either way. What strictness
  // changes is whether the driver would still use the table.
  for (const bool strict : {true, false}) {
    const ToolRun r = run("verify " + rom + (strict ? " --strict" : "") + " --json");
    EXPECT_EQ(r.status, 1) << strict;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_NE(j["failed_check"].get<std::string>().find("container layout"), std::string::npos) << strict;
    EXPECT_EQ(j["table_used"].get<bool>(), !strict);
    // rfind with position 0 finds the text only at the very start, so a result of 0 means the
    // outcome begins with it.
    EXPECT_EQ(j["driver_outcome"].get<std::string>().rfind(strict ? "Start fails" : "the table is used", 0), 0u);
  }
  // Signed with the first key and built 1036: the second key is expected.
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(1) + " --build 1036").status, 0);
  const ToolRun bad = run("verify " + rom + " --json");
  EXPECT_EQ(bad.status, 1);
  const nlohmann::json b = nlohmann::json::parse(bad.out);
  // Build 1036 selects the second key, although the container carries the first. The key check
  // therefore fails before the signature matters.
  EXPECT_EQ(b["trusted_key"].get<int>(), 2);
  EXPECT_NE(b["failed_check"].get<std::string>().find("key check"), std::string::npos);
  // A dump describes the ROM without requiring it to verify, so it succeeds here. It also reports
  // which trusted key the container really carries: the first.
  const ToolRun dump = run("dump " + rom + " --json");
  ASSERT_EQ(dump.status, 0);
  const nlohmann::json d = nlohmann::json::parse(dump.out);
  EXPECT_EQ(d["table"]["version"].get<int>(), 244);
  EXPECT_EQ(d["children"].size(), 3u);
  EXPECT_EQ(d["container"]["key_matches_trusted"].get<int>(), 1);
}

// A container whose signed length stops inside the table vouches for part of
// it: build refuses it unless asked explicitly, and verify says why it fails
// under strict verification (non-strict uses the table unverified).
TEST_F(RomtoolTest, SignedLengthShortOfTheTable) {
  const std::string rom = (dir_ / "short.rom").string();
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/faults/short_coverage_board.json";
  const ToolRun refused = run("build " + board + " -o " + rom + " --key " + KeyPath(3));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--allow-partial-signature"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(rom));
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3) + " --allow-partial-signature").status, 0);
  for (const bool strict : {true, false}) {
    const ToolRun r = run("verify " + rom + (strict ? " --strict" : "") + " --json");
    EXPECT_EQ(r.status, 1) << strict;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_FALSE(j["verified"].get<bool>());
    EXPECT_NE(j["failed_check"].get<std::string>().find("coverage"), std::string::npos) << j.dump();
    EXPECT_NE(j["coverage"].get<std::string>().find("covers 1158 bytes"), std::string::npos) << j.dump();
    EXPECT_EQ(j["table_used"].get<bool>(), !strict);
  }
}

std::string PeHeader(uint16_t machine, uint16_t magic, uint16_t subsystem) {
  const sim::rom::Bytes pe = MinimalPe(machine, magic, subsystem);
  return std::string(pe.begin(), pe.end());
}

// The driver image goes in front as a code type 3 image with the EFI header;
// the driver's own search still finds and verifies the images behind it.
// The driver image's PCI data structure names the device firmware loads it
// for; the IDs go with a driver image only.
TEST_F(RomtoolTest, EfiImageCarriesTheDevicesIds) {
  const std::string rom = (dir_ / "ids.rom").string();
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/boards/default.json";
  const std::string pe = file("d.efi", PeHeader(0x8664, 0x20B, 11) + std::string(3000, 'x'));
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3) + " --efi-image " + pe +
                " --vendor-id 0x1234 --device-id 0x1111")
                .status,
            0);
  const ToolRun dump = run("dump " + rom + " --json");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json d = nlohmann::json::parse(dump.out);
  EXPECT_EQ(d["images"][0]["vendor_id"].get<std::string>(), "0x1234");
  EXPECT_EQ(d["images"][0]["device_id"].get<std::string>(), "0x1111");
  const ToolRun alone = run("build " + board + " -o " + rom + " --key " + KeyPath(3) + " --vendor-id 0x1234");
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("requires --efi-image"), std::string::npos) << alone.err;
  EXPECT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3) + " --efi-image " + pe + " --device-id 0x10000")
                .status,
            2);
}

TEST_F(RomtoolTest, EfiImageLeadsTheRom) {
  const std::string rom = (dir_ / "efi.rom").string();
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/boards/default.json";
  const std::string pe = PeHeader(0x8664, 0x20B, 11) + std::string(3000, 'x');
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3) + " --efi-image " + file("d.efi", pe)).status,
            0);
  std::ifstream in(rom, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 0x40 + pe.size());
  EXPECT_EQ(bytes.substr(0x40, pe.size()), pe);

  const ToolRun dump = run("dump " + rom + " --json");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json d = nlohmann::json::parse(dump.out);
  ASSERT_EQ(d["images"].size(), 3u);
  const nlohmann::json& efi = d["images"][0];
  EXPECT_EQ(efi["code_type"].get<int>(), 3);
  EXPECT_EQ(efi["length"].get<size_t>(), 3584u);  // 0x40 + 3512 bytes, in whole 512-byte units
  EXPECT_FALSE(efi["last_image"].get<bool>());
  EXPECT_TRUE(efi["efi"]["signature_ok"].get<bool>());
  EXPECT_EQ(efi["efi"]["initialization_size"].get<size_t>(), 3584u);
  EXPECT_EQ(efi["efi"]["subsystem"].get<int>(), 11);
  EXPECT_EQ(efi["efi"]["machine"].get<std::string>(), "0x8664");
  EXPECT_FALSE(efi["efi"]["compressed"].get<bool>());
  EXPECT_EQ(efi["efi"]["pe_image_offset"].get<std::string>(), "0x40");
  EXPECT_TRUE(efi["efi"]["pe_image_present"].get<bool>());
  EXPECT_EQ(efi["vendor_id"].get<std::string>(), "0x7E57");
  EXPECT_EQ(efi["device_id"].get<std::string>(), "0x7E00");
  EXPECT_EQ(d["images"][1]["code_type"].get<int>(), 0xF0);
  EXPECT_FALSE(d["images"][1]["last_image"].get<bool>());
  EXPECT_EQ(d["images"][2]["code_type"].get<int>(), 0xFF);
  EXPECT_TRUE(d["images"][2]["last_image"].get<bool>());
  EXPECT_EQ(d["table"]["version"].get<int>(), 244);
  EXPECT_EQ(d["container"]["image"]["offset"].get<std::string>(), "0xE00");

  const ToolRun verify = run("verify " + rom + " --json");
  EXPECT_EQ(verify.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(verify.out)["verified"].get<bool>());
}

// Every image romtool writes carries a revision 3 PCI data structure (PCI
// Firmware 3.0: 0x1C bytes, the maximum runtime image length, no
// configuration utility or DMTF CLP entry point), and the dump names what it
// finds in each: code type, last-image flag, the EFI image's subsystem and
// machine.
TEST_F(RomtoolTest, ImagesCarryRevision3DataStructuresAndTheDumpNamesThem) {
  const std::string rom = (dir_ / "rev3.rom").string();
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/boards/default.json";
  const std::string pe = PeHeader(0x8664, 0x20B, 11) + std::string(3000, 'x');
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3) + " --efi-image " + file("d.efi", pe)).status, 0);
  std::ifstream in(rom, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The structure's bytes as a firmware reads them, image by image.
  size_t images = 0;
  for (size_t at = 0; at + 0x40 <= bytes.size(); ++images) {
    const auto u8 = [&](size_t o) { return uint8_t(bytes[at + o]); };
    const auto u16 = [&](size_t o) { return uint16_t(u8(o) | u8(o + 1) << 8); };
    const size_t pcir = u16(0x18);
    ASSERT_EQ(bytes.substr(at + pcir, 4), "PCIR") << images;
    EXPECT_EQ(u16(pcir + 0x0A), 0x1C) << images;
    EXPECT_EQ(u8(pcir + 0x0C), 3) << images;
    EXPECT_EQ(u16(pcir + 0x16), u16(pcir + 0x10)) << images;  // all of the image stays
    EXPECT_EQ(u16(pcir + 0x18), 0) << images;
    EXPECT_EQ(u16(pcir + 0x1A), 0) << images;
    EXPECT_LE(pcir + 0x1C, 0x40u) << images;  // ends before the payload
    at += size_t(u16(pcir + 0x10)) * 512;
  }
  EXPECT_EQ(images, 3u);

  const ToolRun dump = run("dump " + rom + " --json");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json d = nlohmann::json::parse(dump.out);
  ASSERT_EQ(d["images"].size(), 3u);
  const char* names[] = {"UEFI driver", "signed container", "configuration image"};
  for (size_t i = 0; i < 3; ++i) {
    const nlohmann::json& image = d["images"][i];
    EXPECT_EQ(image["code_type_name"], names[i]) << i;
    EXPECT_EQ(image["last_image"], i == 2) << i;
    EXPECT_EQ(image["pci_data"]["revision"], 3) << i;
    EXPECT_EQ(image["pci_data"]["length"], "0x1C") << i;
    EXPECT_EQ(image["pci_data"]["class_code"], "0x030000") << i;
    EXPECT_EQ(image["pci_data"]["max_runtime_image_length"], image["length"]) << i;
    EXPECT_EQ(image["pci_data"]["config_utility_pointer"], "0x0000") << i;
    EXPECT_EQ(image["pci_data"]["dmtf_clp_pointer"], "0x0000") << i;
  }
  EXPECT_EQ(d["images"][0]["efi"]["subsystem_name"], "boot-service driver");
  EXPECT_EQ(d["images"][0]["efi"]["machine_name"], "x64");
  const ToolRun text = run("dump " + rom);
  for (const char* name : {"UEFI driver", "signed container", "configuration image", "boot-service driver", "x64"})
    EXPECT_NE(text.out.find(name), std::string::npos) << name;
  // The driver's own search finds and verifies the images behind them.
  EXPECT_EQ(run("verify " + rom).status, 0);

  // An older revision 0 structure (0x18 bytes) is still read, without the
  // fields revision 3 added.
  std::string old = bytes;
  for (size_t at = 0; at < old.size();) {
    const size_t pcir = uint8_t(old[at + 0x18]) | uint8_t(old[at + 0x19]) << 8;
    old[at + pcir + 0x0A] = 0x18;
    old[at + pcir + 0x0C] = 0;
    at += size_t(uint8_t(old[at + pcir + 0x10]) | uint8_t(old[at + pcir + 0x11]) << 8) * 512;
  }
  const ToolRun oldDump = run("dump " + file("rev0.rom", old) + " --json");
  ASSERT_EQ(oldDump.status, 0) << oldDump.err;
  const nlohmann::json o = nlohmann::json::parse(oldDump.out);
  ASSERT_EQ(o["images"].size(), 3u);
  EXPECT_EQ(o["images"][2]["pci_data"]["revision"], 0);
  EXPECT_FALSE(o["images"][2]["pci_data"].contains("max_runtime_image_length"));
}

// Only an x64 PE32+ boot-service driver goes into the ROM.
TEST_F(RomtoolTest, EfiImageMustBeAnX64BootServiceDriver) {
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/boards/default.json";
  // Each entry has one defect and is otherwise a valid driver, so the message shows which check
  // refused it. The PE signature is at 0x40: "NE" overwrites its first two bytes, and cutting at
  // 0x50 leaves only 16 bytes from there on.
  const struct {
    const char* name;
    std::string pe;
    const char* mentions;
  } cases[] = {
      {"not PE", std::string(600, 'z'), "no MZ header"},
      {"no PE signature", PeHeader(0x8664, 0x20B, 11).replace(0x40, 2, "NE"), "no PE signature"},
      {"truncated", PeHeader(0x8664, 0x20B, 11).substr(0, 0x50), "truncated"},
      {"PE32", PeHeader(0x8664, 0x10B, 11), "not PE32+"},
      {"32-bit machine", PeHeader(0x014C, 0x20B, 11), "not an x64 image"},
      {"application", PeHeader(0x8664, 0x20B, 10), "not a boot-service driver"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run("build " + board + " -o " + (dir_ / "x.rom").string() + " --key " + KeyPath(3) +
                          " --efi-image " + file("bad.efi", c.pe));
    // Refused input gives 2, which keeps it apart from the 1 of a ROM that was read but does not
    // verify.
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST_F(RomtoolTest, BadInputGivesOneErrorLine) {
  const std::string rom = (dir_ / "good.rom").string();
  const std::string board = std::string(GOP_SOURCE_DIR) + "/scenarios/boards/dvi.json";
  ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3)).status, 0);
  std::ifstream in(rom, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* name;
    std::string args;
    std::string mentions;
  };
  const Case cases[] = {
      {"not a ROM", "dump " + file("text.rom", "hello, not a ROM at all, but long enough to look at...."), "not an option ROM"},
      {"truncated ROM", "verify " + file("cut.rom", bytes.substr(0, bytes.size() - 700)), "truncated"},
      {"empty ROM", "dump " + file("empty.rom", ""), "empty"},
      {"missing ROM", "dump " + (dir_ / "absent.rom").string(), "cannot read"},
      {"malformed JSON", "build " + file("bad.json", "{\"children\": [") + " -o x.rom --key " + KeyPath(3), "not valid JSON"},
      {"unknown device type", "build " + file("type.json", R"({"children":[{"type":"vga"}]})") + " -o x.rom --key " + KeyPath(3), "children[0].type"},
      {"value out of range", "build " + file("range.json", R"({"children":[{"type":"dp","port":12}]})") + " -o x.rom --key " + KeyPath(3), "children[0].port"},
      {"not a key", "build " + board + " -o x.rom --key " + file("key.pem", "nope"), "private key"},
      {"negative number as text", "build " + file("neg.json", R"({"table_version":"-1"})") + " -o x.rom --key " + KeyPath(3), "table_version"},
      // Input is read up to the size limit and one byte more, never further.
      {"endless device as ROM", "verify /dev/zero", "/dev/zero: more than the 1048576 bytes a ROM may have"},
      {"100 MB file as ROM", "verify " + sparse("huge.rom", 100u << 20), "104857600 bytes, more than the 1048576"},
      {"ROM of 1 MiB and one byte", "dump " + file("over.rom", std::string((1u << 20) + 1, 'x')), "more than the 1048576"},
      {"endless device as board", "build /dev/zero -o x.rom --key " + KeyPath(3), "more than the 4194304 bytes a board file"},
      {"directory as ROM", "verify " + dir_.string(), dir_.string() + ": is a directory"},
      {"endless device as key", "build " + board + " -o x.rom --key /dev/zero", "more than the 65536 bytes a key file"},
      {"directory as key", "build " + board + " -o x.rom --key " + dir_.string(), "is a directory, not a key file"},
      {"directory as board", "build " + dir_.string() + " -o x.rom --key " + KeyPath(3), "is a directory, not a board file"},
      {"named pipe as ROM", "verify " + fifo("rom.fifo"), "rom.fifo: is a named pipe, not a ROM"},
      {"named pipe as board", "build " + fifo("board.fifo") + " -o x.rom --key " + KeyPath(3), "board.fifo: is a named pipe, not a board file"},
      {"named pipe as key", "build " + board + " -o x.rom --key " + fifo("key.fifo"), "key.fifo: is a named pipe, not a key file"},
      {"named pipe as driver image", "build " + board + " -o x.rom --key " + KeyPath(3) + " --efi-image " + fifo("efi.fifo"), "efi.fifo: is a named pipe, not a driver image"},
      // An encrypted key is refused, never prompted for.
      {"encrypted key", "build " + board + " -o x.rom --key " + encryptedKey(), "the private key is encrypted"},
      // Values outside the documented ranges.
      {"output bit 3", "build " + file("bit.json", R"({"children":[{"type":"dp","output_bit":3}]})") + " -o x.rom --key " + KeyPath(3), "children[0]: output_bit: 3 is not an output bit"},
      {"AUX channel 0x55", "build " + file("aux.json", R"({"children":[{"type":"dp","aux_channel":"0x55"}]})") + " -o x.rom --key " + KeyPath(3), "children[0]: aux_channel: 85 is not an AUX channel code"},
      {"panel index 99", "build " + file("panel.json", R"({"panel_select":{"first":99}})") + " -o x.rom --key " + KeyPath(3), "panel_select: first: 99 is not a panel index"},
      {"covered length 0", "build " + file("cover.json", R"({"container":{"covered_length":0}})") + " -o x.rom --key " + KeyPath(3), "covered_length: 0 covers nothing"},
      {"salt beyond the key", "build " + board + " -o x.rom --key " + KeyPath(3) + " --salt 383", "--salt: Value 383 not in range 0 to 382"},
      // Usage errors say what was wrong.
      {"unknown option of a command", "build --frob " + board, "unknown option --frob"},
      {"unknown command", "frob", "unknown command frob"},
      {"no command", "", "A subcommand is required"},
      // The parser's quote of the offending bytes is not passed on.
      {"binary board", "build " + file("binary.json", std::string("\xFF\xFE\x80 garbage \x1B[2J")) + " -o x.rom --key " + KeyPath(3), "not valid JSON"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("romtool: error: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](char ch) { return ch == '\n' || (ch >= 0x20 && ch < 0x7F); }))
        << c.name << ": " << r.err;
  }
}

// Board numbers are decimal or 0x hexadecimal: a leading zero is not octal.
// The command-line convention gopsim shares: help on stdout with the exit
// statuses, for the tool and for each command.
TEST_F(RomtoolTest, HelpGoesToStdout) {
  for (const char* args : {"--help", "build --help", "verify --help", "dump -h"}) {
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_TRUE(r.err.empty()) << args << ": " << r.err;
    EXPECT_NE(r.out.find("Usage: romtool"), std::string::npos) << args << ": " << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << args;
  }
  EXPECT_NE(run("build --help").out.find("--efi-image"), std::string::npos);
  const ToolRun version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("romtool ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("(source "), std::string::npos) << version.out;
}

// Board numbers are decimal or 0x hexadecimal: a leading zero is not octal.
TEST_F(RomtoolTest, BoardNumbersAreDecimalOrHex) {
  const std::string rom = (dir_ / "numbers.rom").string();
  // The first two texts include their quotes and become JSON strings, the third is a plain number.
  // Read as octal, 0230 would give 152 instead of 230; 0xE6 is 14 * 16 + 6 = 230.
  for (const auto& [text, version] : {std::pair{"\"0230\"", 230}, std::pair{"\"0xE6\"", 230}, std::pair{"230", 230}}) {
    const std::string board = file("numbers.json", std::string(R"({"table_version":)") + text + "}");
    ASSERT_EQ(run("build " + board + " -o " + rom + " --key " + KeyPath(3)).status, 0) << text;
    // The version is read back from the finished ROM, so the test covers the value that was stored
    // and not just that the board file was accepted.
    const ToolRun dump = run("dump " + rom + " --json");
    ASSERT_EQ(dump.status, 0) << text;
    EXPECT_EQ(nlohmann::json::parse(dump.out)["table"]["version"].get<int>(), version) << text;
  }
}

}  // namespace
}  // namespace configtest
