// The few boot services the driver's verifier needs when romtool runs it on
// the host: pool memory over the C heap.
#pragma once

namespace romtool {

// Installs the pool services as the driver's boot services for the process.
void InstallHostPool();

}  // namespace romtool
