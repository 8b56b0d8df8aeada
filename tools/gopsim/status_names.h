// EFI_STATUS values as their standard names, and Start's steps by name, for
// reports.
#pragma once
#include <string>

#include "uefi/uefi.h"

namespace gopsim {
std::string statusName(EFI_STATUS status);
// The step of Start a value of its progress record names.
const char* startStepName(uint32_t step);
}
