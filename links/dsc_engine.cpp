// The compression engines of a pipe.
#include "core/register_access.h"
#include "links/dsc.h"
#include "modeset/port_function.h"
#include "modeset/port_registers.h"

UINT32 DscEngineBase(UINT32 pipe, UINT32 engine) {
  return kDscEngine0Base + kDscPipeStride * pipe + kDscEngineStride * engine;
}

EFI_STATUS DscDisable(const DisplayOutput* output) {
  if (output == nullptr || output->Pipe >= kDscPipeCount) return EFI_SUCCESS;
  const UINT32 base = DscEngineBase(output->Pipe, 0);
  RegClearBits32(base + kDscEnables, kDscEnableEngine0 | kDscEnableEngine1);
  RegClearBits32(base + kDscControl, kDscControlDualLink | kDscControlTwoEngines);
  if (output->OutputKind == kOutputKindDp) {
    const UINT32 transport = TransportRegister(output->Transcoder);
    if (transport != 0) RegClearBits32(transport, kTransportCompressed);
  }
  return EFI_SUCCESS;
}
