// A small UEFI bus driver for exercising the simulated firmware: it binds
// BY_DRIVER to a controller protocol, creates child handles (device path +
// child protocol, each opened BY_CHILD_CONTROLLER on the parent) and
// destroys them in Stop. It reaches the firmware only through the boot
// services table, as a real driver does, and logs every binding call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace fwtest {

// Protocols private to the tests.
inline constexpr EFI_GUID kBusIoGuid = {0x7D2C1E40, 0x5B3A, 0x4C61, {0x9F, 0x10, 0x2A, 0x44, 0x71, 0x0B, 0xC3, 0x5E}};
inline constexpr EFI_GUID kChildIoGuid = {0x1E9A6F02, 0x33D4, 0x4B8E, {0xA1, 0x7C, 0x50, 0x6E, 0x92, 0x18, 0xD4, 0x07}};

struct BusIo {
  uint32_t id;
};
struct ChildIo {
  uint32_t index;
};

enum class CallKind { Supported, Start, Stop };

struct Call {
  std::string driver;
  CallKind kind;
  EFI_HANDLE controller;
  std::vector<EFI_HANDLE> children;  // Stop's child list
  const EFI_DEVICE_PATH_PROTOCOL* remaining;
};

struct BusDriverOptions {
  std::string name = "bus";
  EFI_GUID bindGuid = kBusIoGuid;  // protocol the driver manages
  uint32_t version = 0x10;
  unsigned childCount = 2;
  bool refuseStop = false;          // Stop fails with EFI_DEVICE_ERROR
  bool keepChildrenOnStop = false;  // Stop(children) reports success but destroys nothing
};

class BusDriver {
 public:
  // Installs the Driver Binding protocol on `handle` (a new handle when
  // *handle is NULL). `log` collects the calls of every driver in a test.
  BusDriver(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle, BusDriverOptions options, std::vector<Call>* log);
  ~BusDriver();
  BusDriver(const BusDriver&) = delete;
  BusDriver& operator=(const BusDriver&) = delete;

  EFI_STATUS uninstall();
  EFI_HANDLE handle() const { return binding_.protocol.DriverBindingHandle; }
  BusDriverOptions& options() { return options_; }
  EFI_STATUS installStatus() const { return installStatus_; }

 private:
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL* Remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL* Remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE* Children);
  EFI_STATUS createChild(EFI_HANDLE controller, unsigned index);
  EFI_STATUS destroyChild(EFI_HANDLE controller, EFI_HANDLE child);

  // Supported/Start/Stop recover the driver from the protocol pointer.
  struct Binding {
    EFI_DRIVER_BINDING_PROTOCOL protocol;
    BusDriver* self;
  };
  static BusDriver* From(EFI_DRIVER_BINDING_PROTOCOL* This) { return reinterpret_cast<Binding*>(This)->self; }

  Binding binding_;
  EFI_BOOT_SERVICES* bs_;
  BusDriverOptions options_;
  std::vector<Call>* log_;
  EFI_STATUS installStatus_ = EFI_NOT_STARTED;
  bool installed_ = false;
};

}  // namespace fwtest
