#include "sim/common/bounded_file.h"

#include <fstream>

namespace sim {

namespace {

// Why a file of this type is refused before it is opened (a named pipe or a
// socket would block the reader; a directory has no contents), or "" when it
// may be read: a regular file, or a device, which is read up to the limit.
std::string RefusedType(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory: return "is a directory";
    case std::filesystem::file_type::fifo: return "is a named pipe";
    case std::filesystem::file_type::socket: return "is a socket";
    default: return "";
  }
}

// "a ROM", "an EDID file".
std::string Article(const std::string& what) {
  return (!what.empty() && std::string("AEIOUaeiou").find(what[0]) != std::string::npos ? "an " : "a ") + what;
}

}  // namespace

bool ReadBoundedFile(const std::filesystem::path& path, size_t limit, const std::string& what,
                     std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const std::string name = path.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = name + ": cannot read the " + what + " (no such file)";
    return false;
  }
  if (const std::string refused = RefusedType(status.type()); !refused.empty()) {
    error = name + ": " + refused + ", not " + Article(what);
    return false;
  }
  const std::string overLimit = "more than the " + std::to_string(limit) + " bytes " + Article(what) + " may have";
  if (std::filesystem::is_regular_file(status)) {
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
  bytes.shrink_to_fit();
  return true;
}

bool ReadBoundedText(const std::filesystem::path& path, size_t limit, const std::string& what, std::string& text,
                     std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadBoundedFile(path, limit, what, bytes, error)) return false;
  text.assign(bytes.begin(), bytes.end());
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
