// Everything of UEFI the driver uses.
#pragma once
#include "uefi/boot_services.h"
#include "uefi/device_path.h"
#include "uefi/driver_guids.h"
#include "uefi/driver_protocols.h"
#include "uefi/protocols.h"
#include "uefi/uefi_base.h"
