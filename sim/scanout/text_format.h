// A small stand-in for std::format (not in this toolchain's library): each
// "{}" takes the next argument as streamed; "{:.Nf}" fixed with N decimals,
// "{:g}" shortest, "{:X}" upper-case hexadecimal.
#pragma once
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

namespace sim {

namespace detail {

inline void formatRest(std::ostringstream& out, std::string_view f) { out << f; }

template <typename T, typename... Rest>
void formatRest(std::ostringstream& out, std::string_view f, const T& value, const Rest&... rest) {
  const size_t open = f.find('{');
  const size_t close = open == std::string_view::npos ? open : f.find('}', open);
  if (close == std::string_view::npos) {
    out << f;
    return;
  }
  out << f.substr(0, open);
  const std::string_view conversion = f.substr(open + 1, close - open - 1);
  std::ostringstream piece;
  if (conversion.size() >= 4 && conversion.substr(0, 2) == ":." && conversion.back() == 'f') {
    piece << std::fixed << std::setprecision(std::stoi(std::string(conversion.substr(2, conversion.size() - 3))));
  } else if (conversion == ":X") {
    piece << std::hex << std::uppercase;
  }
  piece << value;
  out << piece.str();
  formatRest(out, f.substr(close + 1), rest...);
}

}  // namespace detail

template <typename... Args>
std::string textFormat(std::string_view f, const Args&... args) {
  std::ostringstream out;
  detail::formatRest(out, f, args...);
  return out.str();
}

}  // namespace sim
