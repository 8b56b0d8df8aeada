/*
 * Binds each probe function to the report section it fills and the phase of the run it belongs to.
 * The run walks the whole table once per phase and calls the entries whose phase matches, so
 * within a phase the table order is the order of execution. One function may serve several
 * entries, as probeDisplays does before and after the scripted events.
 */
#include "tools/gopsim/probes.h"

namespace gopsim {

// Declared by hand, with each definition in another source file: a definition whose parameter
// types or namespace differ from these is found only when linking.
void probePciFunction(ProbeContext&, nlohmann::ordered_json&);
void probePciFunctionAfterStop(ProbeContext&, nlohmann::ordered_json&);
void probeConfigTable(ProbeContext&, nlohmann::ordered_json&);
void probeDisplayCore(ProbeContext&, nlohmann::ordered_json&);
void probeDisplayCoreAfterStop(ProbeContext&, nlohmann::ordered_json&);
void probeOutputs(ProbeContext&, nlohmann::ordered_json&);
void probeDisplays(ProbeContext&, nlohmann::ordered_json&);
void probeModes(ProbeContext&, nlohmann::ordered_json&);
void probeScanout(ProbeContext&, nlohmann::ordered_json&);
void probeScanoutAfterStop(ProbeContext&, nlohmann::ordered_json&);
void probeConsole(ProbeContext&, nlohmann::ordered_json&);
void probeConsoleRounds(ProbeContext&, nlohmann::ordered_json&);
void probeDetection(ProbeContext&, nlohmann::ordered_json&);
void probeLinks(ProbeContext&, nlohmann::ordered_json&);
void probeHotplugTicks(ProbeContext&, nlohmann::ordered_json&);
void probeTimeline(ProbeContext&, nlohmann::ordered_json&);
void probeHardwareAfterStop(ProbeContext&, nlohmann::ordered_json&);

// Built on the first call and kept until the program ends, so the reference stays valid. Section
// keys must be unique, because the run stores results by key and a repeated one would replace the
// earlier result. Renaming a key also touches its readers: reportSummary looks up "scanout",
// "console", "console_rounds" and "displays_after_events", and runScenario extends
// "hardware_after_stop".
const std::vector<Probe>& probes() {
  static const std::vector<Probe> list = {
      {"pci_function", Phase::AfterConnect, probePciFunction},
      {"config_table", Phase::AfterConnect, probeConfigTable},
      {"display_core", Phase::AfterConnect, probeDisplayCore},
      {"outputs", Phase::AfterConnect, probeOutputs},
      {"displays", Phase::AfterConnect, probeDisplays},
      {"modes", Phase::AfterConnect, probeModes},
      {"detection", Phase::AfterConnect, probeDetection},
      {"timeline", Phase::AfterConnect, probeTimeline},
      // The same look after the scripted events: a display plugged meanwhile shows here.
      {"displays_after_events", Phase::AfterEvents, probeDisplays},
      {"scanout", Phase::AfterEvents, probeScanout},
      {"console", Phase::AfterEvents, probeConsole},
      {"links", Phase::AfterEvents, probeLinks},
      {"hotplug_ticks", Phase::AfterEvents, probeHotplugTicks},
      {"display_core_after_stop", Phase::AfterStop, probeDisplayCoreAfterStop},
      // What the displays show once Stop destroyed the children.
      {"scanout_after_stop", Phase::AfterStop, probeScanoutAfterStop},
      {"pci_function_after_stop", Phase::AfterStop, probePciFunctionAfterStop},
      // Blocks still on after Stop (and, added by the run, after unload).
      {"hardware_after_stop", Phase::AfterStop, probeHardwareAfterStop},
      {"console_rounds", Phase::AfterStop, probeConsoleRounds},
  };
  return list;
}

}  // namespace gopsim
