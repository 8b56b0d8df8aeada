// Probes read the driver's and the machine's state at one moment of a run and
// write one report section each. A capability adds its probe to the list in
// probes.cpp (one line) and implements it in its own file.
#pragma once
#include <filesystem>

#include <nlohmann/json.hpp>

#include "sim/display/controller.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "uefi/uefi.h"

namespace gopsim {

enum class Phase {
  AfterConnect,  // Start has returned
  AfterEvents,   // the scripted events have run; the driver is still bound
  AfterStop,     // DisconnectController has returned; the image is still loaded
};

struct ProbeContext {
  sim::Firmware& firmware;
  sim::Machine& machine;
  sim::DisplayController& controller;
  EFI_HANDLE image;
  EFI_HANDLE controllerHandle;
  std::filesystem::path outDir;  // empty: the probes write no files
  const struct ConsoleRecord* console = nullptr;  // what the console did after connect
  const std::vector<struct ConsoleRound>* rounds = nullptr;  // the console on the other children
  const class TickLog* ticks = nullptr;  // timer notifications during the scripted events
  const class StartStepWatch* steps = nullptr;  // when Start's steps ended
};

struct Probe {
  const char* section;  // report key
  Phase phase;
  void (*run)(ProbeContext& context, nlohmann::ordered_json& section);
};

// The controller's blocks still switched on (probe_hardware_after_stop.cpp).
nlohmann::ordered_json HardwareStillOn(sim::Machine& machine, sim::DisplayController& controller);

// In report order.
const std::vector<Probe>& probes();

}  // namespace gopsim
