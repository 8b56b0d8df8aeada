// The enable and disable sequences of each output kind, run by the mode-set
// driver with the output's pipe, plane and transcoder current. Their order is
// part of the contract with the hardware.
#pragma once
#include "modeset/mode_request.h"
#include "outputs/display_output.h"
#include "uefi/uefi.h"

EFI_STATUS EnableHdmiDvi(DisplayOutput* output, const ModeRequest* request);
VOID DisableHdmiDvi(DisplayOutput* output);


// Makes the output's hardware assignment current for the register operations.
VOID MakeOutputCurrent(const DisplayOutput* output);
