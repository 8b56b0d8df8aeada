// Probe "console_rounds" (after Stop, from what the run recorded): the
// firmware showing each other child in turn (ConnectController with the
// child's _ADR node), the console's SetMode on it, and which displays then
// showed the console's picture pixel for pixel, and the child the driver
// then shows with its timing and mode list (read from its state).
#include "tools/gopsim/console.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

void probeConsoleRounds(ProbeContext& context, nlohmann::ordered_json& section) {
  nlohmann::ordered_json rounds = nlohmann::ordered_json::array();
  if (context.rounds != nullptr)
    for (const ConsoleRound& round : *context.rounds) {
      nlohmann::ordered_json shows = nlohmann::ordered_json::array();
      for (const auto& [port, same] : round.shows) {
        nlohmann::ordered_json d{{"port", port}, {"shows_drawn_picture", same}};
        if (auto brief = round.signals.find(port); brief != round.signals.end())
          for (const auto& [key, value] : brief->second.items()) d[key] = value;
        if (auto png = round.pngs.find(port); png != round.pngs.end()) d["png"] = png->second;
        shows.push_back(std::move(d));
      }
      rounds.push_back({{"child", round.child},
                        {"connect", statusName(round.connect)},
                        {"gop_handle", round.console.gopHandle},
                        {"set_mode", {{"width", round.console.width},
                                      {"height", round.console.height},
                                      {"status", statusName(round.console.setModeStatus)}}},
                        {"displays_with_signal", std::move(shows)},
                        {"shown_child", round.shownChild}});
    }
  section["rounds"] = std::move(rounds);
}

}  // namespace gopsim
