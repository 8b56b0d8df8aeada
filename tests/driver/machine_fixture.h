// The driver on the simulated machine: firmware, a PCI display controller
// with its register models, the driver image loaded through its entry point.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "driver/driver_entry.h"
#include "include/driver_state.h"
#include "sim/display/controller.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"

namespace drivertest {

inline EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
inline EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
inline EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
inline EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
inline EFI_GUID kDriverStringGuid = DRIVER_STRING_PROTOCOL_GUID;
inline EFI_GUID kDriverVersionNameGuid = DRIVER_VERSION_NAME_PROTOCOL_GUID;
inline EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
inline EFI_GUID kChildPrivateGuid = DISPLAY_CHILD_ID_GUID;

class MachineFixture : public testing::Test {
 protected:
  MachineFixture() { build(nlohmann::json::object()); }
  ~MachineFixture() override { teardown(); }

  // Rebuilds everything from a scenario; the driver is loaded unless told not to.
  void build(const nlohmann::json& scenario, bool load = true) {
    teardown();
    ResetDriverState();
    clock_ = std::make_unique<sim::VirtualClock>();
    firmware_ = std::make_unique<sim::Firmware>(*clock_);
    machine_ = std::make_unique<sim::Machine>(*clock_);
    controller_ = std::make_unique<sim::DisplayController>(*machine_);
    machine_->configure(scenario);
    EFI_STATUS status = EFI_SUCCESS;
    controllerHandle_ = machine_->installController(firmware_->bootServices(), &status);
    ASSERT_EQ(status, EFI_SUCCESS);
    if (load) {
      ASSERT_EQ(firmware_->loadDriver(DisplayDriverEntryPoint, &image_), EFI_SUCCESS);
    }
  }

  void teardown() {
    controller_.reset();
    machine_.reset();
    firmware_.reset();
    clock_.reset();
    image_ = nullptr;
    ResetDriverState();
  }

  EFI_DRIVER_BINDING_PROTOCOL* binding() {
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(firmware_->findProtocol(image_, kDriverBindingGuid));
  }

  // Opens of `guid` on the controller held by the driver image.
  size_t driverOpens(const EFI_GUID& guid) {
    size_t n = 0;
    for (const auto& o : firmware_->openInformation(controllerHandle_, guid)) n += o.agent == image_;
    return n;
  }

  sim::Firmware& firmware() { return *firmware_; }
  sim::Machine& machine() { return *machine_; }
  EFI_HANDLE controllerHandle() const { return controllerHandle_; }
  EFI_HANDLE image() const { return image_; }

 private:
  std::unique_ptr<sim::VirtualClock> clock_;
  std::unique_ptr<sim::Firmware> firmware_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::DisplayController> controller_;
  EFI_HANDLE controllerHandle_ = nullptr;
  EFI_HANDLE image_ = nullptr;
};

}  // namespace drivertest
