// The driver's state as gopsim observes it: the one gopsim file that names the
// driver's globals. The report sections read through these accessors, all
// read-only; a scripted event that must run the driver's own output functions
// gets the configured output list through ConfiguredOutputListForEvent().
#pragma once
#include "state/driver_state.h"

namespace gopsim::driver_view {

inline const LifecycleState& Lifecycle() { return gDriver.lifecycle; }
inline const StartProgress& Start() { return gDriver.lifecycle.Start; }
inline const DisplayChild* ActiveChild() { return gDriver.lifecycle.ActiveChild; }
inline const ConfigTableState& Config() { return gDriver.config; }
inline const CoreState& Core() { return gDriver.core; }
inline const OutputsState& Outputs() { return gDriver.outputs; }
inline const ModesState& Modes() { return gDriver.modes; }

inline LIST_ENTRY* ConfiguredOutputListForEvent() { return ListHead(&gDriver.outputs.ConfiguredOutputList); }

}  // namespace gopsim::driver_view
