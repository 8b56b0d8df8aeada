// Runs Debian's edid-decode, the reference the simulator's video timing
// tables, formulas and the driver's synthesized EDIDs are checked against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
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

}  // namespace support
