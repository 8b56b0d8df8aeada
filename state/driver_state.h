// All driver-wide state in one place. Each subsystem owns its state struct in
// its own header; the single global instance aggregates them.
#pragma once
#include "common/efi_lib.h"
#include "state/config_state.h"
#include "state/core_state.h"
#include "state/lifecycle_state.h"
#include "state/links_state.h"
#include "state/modes_state.h"
#include "state/modeset_state.h"
#include "state/outputs_state.h"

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
