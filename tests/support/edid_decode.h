// Runs Debian's edid-decode, the reference the simulator's video timing
// tables, formulas and the driver's synthesized EDIDs are checked against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace support {

inline bool EdidDecodeInstalled() { return std::system("command -v edid-decode >/dev/null 2>&1") == 0; }

#define REQUIRE_EDID_DECODE()                                                                     \
  do {                                                                                            \
    if (!support::EdidDecodeInstalled())                                                          \
      GTEST_SKIP() << "edid-decode is not installed (scripts/install-deps installs it; CI has it)"; \
  } while (0)

// The command's standard output and its exit status.
struct CommandResult {
  std::string out;
  int status = -1;
};

inline CommandResult RunEdidDecode(const std::string& arguments) {
  CommandResult r;
  FILE* pipe = ::popen(("edid-decode " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  r.status = ::pclose(pipe);
  return r;
}

// `edid-decode --check` on the bytes (written to a temporary file).
inline CommandResult CheckEdid(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = testing::TempDir() + name + ".bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return RunEdidDecode("--check " + path);
}

// A timing as the decoder lists it: "1920x1080i   60.000000 Hz  16:9
// 33.750 kHz   74.250000 MHz (...)", anywhere in `text`.
struct ListedTiming {
  unsigned width = 0, height = 0;
  bool interlaced = false;
  double hz = 0, khz = 0, mhz = 0;
  std::string rest;  // what follows "MHz"
};

inline std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

inline std::optional<ListedTiming> ParseListedTiming(const std::string& text) {
  const std::vector<std::string> t = Tokens(text);
  for (size_t i = 0; i + 7 < t.size(); ++i) {
    unsigned w = 0, h = 0;
    char scan = 0;
    const int n = std::sscanf(t[i].c_str(), "%ux%u%c", &w, &h, &scan);
    if (n < 2 || (n == 3 && scan != 'i') || t[i + 2] != "Hz" || t[i + 5] != "kHz" || t[i + 7] != "MHz") continue;
    ListedTiming l{w, h, n == 3, std::stod(t[i + 1]), std::stod(t[i + 4]), std::stod(t[i + 6]), ""};
    const size_t mhz = text.find(" MHz");
    if (mhz != std::string::npos) l.rest = text.substr(mhz + 4);
    return l;
  }
  return std::nullopt;
}

// The token after `key` in `text` ("Hfront  128" gives "128").
inline std::optional<std::string> TokenAfter(const std::string& text, const std::string& key) {
  const std::vector<std::string> t = Tokens(text);
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == key) return t[i + 1];
  return std::nullopt;
}

}  // namespace support
