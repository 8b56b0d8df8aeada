// All driver-wide state in one place. Each subsystem owns its state struct in
// its own header; the single global instance aggregates them.
#pragma once
#include "common/efi_lib.h"
#include "config_table/config_state.h"
#include "core/core_state.h"
#include "driver/lifecycle_state.h"
#include "links/links_state.h"
#include "modes/modes_state.h"
#include "modeset/modeset_state.h"
#include "outputs/outputs_state.h"

struct DriverState {
  FirmwareServices firmware;
  LifecycleState lifecycle;
  ConfigTableState config;
  CoreState core;
  OutputsState outputs;
  ModesState modes;
  ModesetState modeset;
  LinksState links;
};

extern DriverState gDriver;

// Returns every subsystem's state to its load-time value (tests use this
// between runs; the firmware image loads fresh).
void ResetDriverState();
