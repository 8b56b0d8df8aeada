/*
 * Checks a file in two stages: its status refuses directories and oversized regular files early,
 * then a read capped at limit + 1 bytes decides for everything else. Failure leaves `bytes` empty.
 */
#include "sim/common/bounded_file.h"

#include <fstream>

namespace sim {

bool ReadBoundedFile(const std::filesystem::path& path, size_t limit, const std::string& what,
                     std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const std::string name = path.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status)) {
    error = name + ": is a directory, not a " + what;
    return false;
  }
  const std::string overLimit = "more than the " + std::to_string(limit) + " bytes a " + what + " may have";
  // A device or pipe has no dependable size, and a failed status is left for the open below to
  // report.
  if (!ec && std::filesystem::is_regular_file(status)) {
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) {
      error = name + ": " + std::to_string(size) + " bytes, " + overLimit;
      return false;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = name + ": cannot read the " + what;
    return false;
  }
  // One byte beyond the limit tells a file that is too large from one that
  // fits exactly, without reading further.
  bytes.resize(limit + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // A short file ends the read with eof and fail set, which is normal here, so only bad counts as
  // an error. With limit 16, a 10-byte file gives got = 10, while got = 17 refuses the file.
  if (in.bad()) {
    bytes.clear();
    error = name + ": cannot read the " + what;
    return false;
  }
  const size_t got = size_t(in.gcount());
  if (got > limit) {
    bytes.clear();
    error = name + ": " + overLimit;
    return false;
  }
  bytes.resize(got);
  return true;
}

// The length is kept, so a two-byte UTF-8 letter becomes two question marks.
std::string PrintableText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return out;
}

}  // namespace sim
