// gopsim --monitor EDID.bin [--board B.json] [--json]: plugs one EDID, as a
// monitor, into each connector kind of a board (or of the reference boards:
// HDMI 1.4, HDMI 2.0, DisplayPort at 2.7 and 5.4 Gbit/s x 4, eDP), runs the
// boot on each and reports per connector what a user would see: lit or
// dark, the console's mode, the timing on the wire and the monitor rule
// that admitted it, the link, and the reason when dark.
#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace gopsim {

// One line per connector; throws sim::ScenarioError for a bad board or a
// missing EDID file.
nlohmann::ordered_json monitorCheck(const std::filesystem::path& edid, const std::filesystem::path& board,
                                    const std::filesystem::path& scenarios);
std::string monitorCheckText(const nlohmann::ordered_json& lines);

}  // namespace gopsim
