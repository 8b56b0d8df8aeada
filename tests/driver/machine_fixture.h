// The driver on the rig's machine: the controller's handle in the firmware,
// the driver image loaded through its entry point.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "driver/driver_entry.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace drivertest {

inline EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
inline EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
inline EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
inline EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
inline EFI_GUID kDriverStringGuid = DRIVER_STRING_PROTOCOL_GUID;
inline EFI_GUID kDriverVersionNameGuid = DRIVER_VERSION_NAME_PROTOCOL_GUID;
inline EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
inline EFI_GUID kChildPrivateGuid = DISPLAY_CHILD_ID_GUID;

class MachineFixture : public support::RigTest {
 protected:
  MachineFixture() { build(nlohmann::json::object()); }

  // Rebuilds everything from a scenario; the driver is loaded unless told
  // not to. The entry point and Start fill the driver state themselves, and
  // a loaded driver keeps its pool blocks until it is unloaded.
  void build(const nlohmann::json& scenario, bool load = true) {
    image_ = nullptr;
    support::RigTest::build({support::Hardware::kController, scenario, /*presetDriverState=*/false,
                             /*checkPool=*/false});
    controllerHandle_ = rig().installController();
    ASSERT_NE(controllerHandle_, nullptr);
    if (load) {
      ASSERT_EQ(firmware().loadDriver(DisplayDriverEntryPoint, &image_), EFI_SUCCESS);
    }
  }

  EFI_DRIVER_BINDING_PROTOCOL* binding() {
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(firmware().findProtocol(image_, kDriverBindingGuid));
  }

  // Opens of `guid` on the controller held by the driver image.
  size_t driverOpens(const EFI_GUID& guid) {
    size_t n = 0;
    for (const auto& o : firmware().openInformation(controllerHandle_, guid)) n += o.agent == image_;
    return n;
  }

  EFI_HANDLE controllerHandle() const { return controllerHandle_; }
  EFI_HANDLE image() const { return image_; }

 private:
  EFI_HANDLE controllerHandle_ = nullptr;
  EFI_HANDLE image_ = nullptr;
};

}  // namespace drivertest
