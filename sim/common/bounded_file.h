// Reading a file named on a command line or in a scenario: at most a size
// limit plus the one byte that shows the file is over it (so a device such as
// /dev/zero or a huge file is refused at once), with errors that name the path
// and never echo the file's contents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// Reads the whole of `path` into `bytes` when it holds at most `limit` bytes.
// Directories, named pipes and sockets are refused by their type before
// anything is opened (a pipe would block the reader); a device is read up to
// the limit. Otherwise returns false and `error` is one line that names the
// path and says why ("<path>: is a named pipe, not a <what>", "cannot read
// the <what>", or more than `limit` bytes).
bool ReadBoundedFile(const std::filesystem::path& path, size_t limit, const std::string& what,
                     std::vector<uint8_t>& bytes, std::string& error);

// The same for a text file (a scenario, a display description).
bool ReadBoundedText(const std::filesystem::path& path, size_t limit, const std::string& what, std::string& text,
                     std::string& error);

// The most a JSON description read by the simulator or its tools may hold.
inline constexpr size_t kJsonFileLimit = 16u << 20;

// `text` with every byte outside printable ASCII shown as '?', for messages
// that quote what a file or library said.
std::string PrintableText(const std::string& text);

}  // namespace sim
