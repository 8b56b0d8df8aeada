// Runs a built tool (gopsim, romtool) the way a user's shell does and
// captures its exit status, stdout and stderr. A tool that does not end in 60
// seconds is stopped (status 124), so a hang fails the test instead of
// stalling it.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace support {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

inline ToolRun RunTool(const std::string& tool, const std::string& args, const std::filesystem::path& scratch) {
  const std::string err = (scratch / "stderr.txt").string();
  FILE* pipe = ::popen(("timeout 60 " + tool + " " + args + " 2>" + err + " </dev/null").c_str(), "r");
  ToolRun r;
  if (pipe == nullptr) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

}  // namespace support
