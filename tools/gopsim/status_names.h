// EFI_STATUS values as their standard names, for reports.
#pragma once
#include <string>

#include "uefi/uefi.h"

namespace gopsim {
std::string statusName(EFI_STATUS status);
}
