// Builds a display configuration table from a JSON board description (the
// format is documented in docs/board_format.md).
#pragma once
#include <nlohmann/json.hpp>

#include "sim/rom/option_rom.h"

namespace sim::rom {

// A malformed board: the message names the JSON path and what is wrong.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BoardRom {
  Bytes table;
  uint8_t optionBits = 0;
  ContainerOptions container;
};

// Table, option bits and container settings of a board.
BoardRom BuildBoardTable(const nlohmann::json& board);
// Board files are small; anything larger is refused before it is read.
inline constexpr size_t kBoardFileLimit = 4u << 20;
// Reads and parses a board file (BoardError for an unreadable, oversized or
// invalid file; the message names the path and quotes none of its bytes).
nlohmann::json ReadBoardFile(const std::string& path);

// Signature of the tables this tool writes (its bytes add up to 272).
inline constexpr char kTableSignature[] = "DCT5";

}  // namespace sim::rom
