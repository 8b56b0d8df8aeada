// A scenario's machine booted as firmware boots it: the driver loaded
// through its entry point and the controller connected, after which a test
// finds the driver's protocols as a firmware consumer would. Teardown
// disconnects and unloads and expects every pool block freed.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/driver_entry.h"
#include "support/driver_rig.h"

namespace support {

inline std::filesystem::path ScenarioDirectory() { return std::filesystem::path(GOP_SOURCE_DIR) / "scenarios"; }

class BootedMachineTest : public RigTest {
 protected:
  // Boots scenarios/<stem>.json; `edit` may change the scenario first (its
  // display files are read in place, so an edit can reach into them).
  void boot(const std::string& stem, const std::function<void(nlohmann::json&)>& edit = {}) {
    shutdown();
    nlohmann::json scenario = nlohmann::json::parse(std::ifstream(ScenarioDirectory() / (stem + ".json")));
    scenario.erase("events");  // gopsim's script: nothing runs here but Start
    for (nlohmann::json& a : scenario["ports"]["attach"])
      if (a["display"].is_string())
        a["display"] = nlohmann::json::parse(std::ifstream(ScenarioDirectory() / a["display"].get<std::string>()));
    if (edit) edit(scenario);
    RigConfig config;
    config.scenario = scenario;
    config.directory = ScenarioDirectory();
    config.presetDriverState = false;
    config.checkPool = false;
    build(config);
    controller_ = rig().installController();
    ASSERT_EQ(firmware().loadDriver(DisplayDriverEntryPoint, &image_), EFI_SUCCESS);
    ASSERT_EQ(firmware().connectController(controller_), EFI_SUCCESS);
  }
  // Disconnects the controller and unloads the driver (also at teardown).
  void shutdown() {
    if (image_ == nullptr) return;
    EXPECT_EQ(firmware().disconnectController(controller_), EFI_SUCCESS);
    EXPECT_EQ(firmware().unloadImage(image_), EFI_SUCCESS);
    EXPECT_EQ(liveBlocks(), 0u) << rig().poolReport();
    image_ = nullptr;
  }
  void TearDown() override { shutdown(); }

  // The one handle carrying `guid` and its interface, found with
  // LocateHandleBuffer and HandleProtocol.
  template <typename Protocol>
  Protocol* locate(EFI_GUID& guid, EFI_HANDLE* handle = nullptr) {
    EFI_BOOT_SERVICES* bs = rig().bootServices();
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles), EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
    void* interface = nullptr;
    if (count >= 1) {
      EXPECT_EQ(bs->HandleProtocol(handles[0], &guid, &interface), EFI_SUCCESS);
      if (handle != nullptr) *handle = handles[0];
    }
    if (handles != nullptr) bs->FreePool(handles);
    return static_cast<Protocol*>(interface);
  }

  EFI_HANDLE controllerHandle() const { return controller_; }
  EFI_HANDLE imageHandle() const { return image_; }

 private:
  EFI_HANDLE controller_ = nullptr;
  EFI_HANDLE image_ = nullptr;
};

}  // namespace support
