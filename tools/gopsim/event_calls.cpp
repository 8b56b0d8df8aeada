/*
 * Turns a scenario's consumer events into calls on the driver's protocols and logs how each went.
 * The argument is checked and stored in a ScriptedEvent first; runConsumerCall later goes by the
 * stored event name to choose the call. hold_gop and release_gop share the file-level holder
 * state: the first creates a driver handle and opens the GOP with it, the second closes the GOP
 * and removes the driver. That state outlives a single event, which lets other events run while
 * the GOP is held.
 */
#include "tools/gopsim/event_calls.h"

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/scenario_events.h"
#include "tools/gopsim/status_names.h"
#include "uefi/driver_guids.h"
#include "uefi/driver_protocols.h"

namespace gopsim {

namespace {

EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID kBrightnessGuid = PANEL_BRIGHTNESS_PROTOCOL_GUID;
EFI_GUID kAuxAccessGuid = DISPLAY_AUX_ACCESS_PROTOCOL_GUID;

// The driver of "hold_gop" and the handle whose GOP it holds (one run at a time).
EFI_HANDLE gHolder = nullptr;
EFI_HANDLE gHeld = nullptr;
// The firmware keeps the pointer given to installProtocol, so this needs static storage until
// release_gop uninstalls it.
EFI_DRIVER_BINDING_PROTOCOL gHolderBinding{};
// Refusing support keeps ConnectController from starting this driver; it exists only for its hold
// and its refusing Stop.
EFI_STATUS EFIAPI HolderSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HolderStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HolderStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) { return EFI_DEVICE_ERROR; }

// The first live handle carrying `guid`, as LocateHandleBuffer lists them.
EFI_HANDLE FirstWith(sim::Firmware& firmware, EFI_GUID& guid) {
  for (EFI_HANDLE h : firmware.handles())
    if (firmware.findProtocol(h, guid) != nullptr) return h;
  return nullptr;
}

}  // namespace

bool isConsumerCall(const std::string& key) {
  return key == "set_mode" || key == "disconnect_shown_child" || key == "set_brightness" || key == "aux_read" ||
         key == "hold_gop" || key == "release_gop";
}

void parseConsumerCall(const std::string& key, const nlohmann::json& argument, const std::string& what,
                       ScriptedEvent& event) {
  if (!argument.is_object()) throw sim::ScenarioError(what + ": expected an object");
  event.call = key;
  if (key == "set_mode") {
    sim::scenarioCheckKeys(argument, what, {"mode", "tick_inside"});
    // The UINT32_MAX limit lets runConsumerCall narrow the argument to uint32_t without losing
    // bits; a missing mode means 0.
    event.argument = sim::scenarioUint(argument.value("mode", nlohmann::json(0)), what + ".mode", UINT32_MAX);
  } else if (key == "set_brightness") {
    sim::scenarioCheckKeys(argument, what, {"level", "tick_inside"});
    if (!argument.contains("level")) throw sim::ScenarioError(what + ": needs level");
    event.argument = sim::scenarioUint(argument["level"], what + ".level", UINT32_MAX);
  } else if (key == "aux_read") {
    sim::scenarioCheckKeys(argument, what, {"port_code", "address", "length", "tick_inside"});
    event.portCode = uint32_t(sim::scenarioUint(argument.value("port_code", nlohmann::json(0)), what + ".port_code", UINT32_MAX));
    // DPCD addresses are 20 bits wide, hence the 0xFFFFF limit.
    event.address = uint32_t(sim::scenarioUint(argument.value("address", nlohmann::json(0)), what + ".address", 0xFFFFF));
    event.length = uint32_t(sim::scenarioUint(argument.value("length", nlohmann::json(16)), what + ".length", 256));
  } else if (key == "hold_gop" || key == "release_gop") {
    sim::scenarioCheckKeys(argument, what, {});
  } else {
    sim::scenarioCheckKeys(argument, what, {"tick_inside"});
  }
  if (argument.contains("tick_inside")) event.tickInside = sim::scenarioBool(argument["tick_inside"], what + ".tick_inside");
}

void runConsumerCall(const ScriptedEvent& event, sim::Firmware& firmware, EFI_HANDLE controller,
                     std::vector<EventRecord>& log, const ScreenObserver& screen) {
  if (gHolder != nullptr && !firmware.isHandle(gHolder)) gHolder = gHeld = nullptr;  // an earlier run's
  EventRecord record;
  record.call = true;
  std::string text = event.call;
  if (event.tickInside) {
    uint64_t due = 0;
    // Stops one microsecond short of the timer: at 1000 with a timer due at 5000, it advances 3999
    // to 4999. A timer already due within a microsecond needs no idling, and the test also keeps
    // the unsigned difference from wrapping.
    if (firmware.nextTimerDue(&due) && due > firmware.clock().now() + 1) firmware.advance(due - 1 - firmware.clock().now());
    text += " (a timer due 1 us into the call)";
  }
  record.atUs = firmware.clock().now();
  // Taken after the idling, so that notifications run while waiting are not counted as the call's.
  const uint64_t before = firmware.notificationsRun();
  // Stays the result when no handle carries the protocol the event needs.
  EFI_STATUS status = EFI_NOT_FOUND;
  if (event.call == "set_mode") {
    text += " " + std::to_string(event.argument);
    if (EFI_HANDLE h = FirstWith(firmware, kGopGuid)) {
      auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(firmware.findProtocol(h, kGopGuid));
      status = gop->SetMode(gop, uint32_t(event.argument));
      if (screen && !EFI_ERROR(status)) {
        record.firstFrame = nlohmann::ordered_json::array();
        for (const sim::DisplaySignal& s : screen()) {
          nlohmann::ordered_json frame = {{"port", s.port}};
          frame.update(firstFrameJson(s));
          record.firstFrame.push_back(std::move(frame));
        }
      }
    }
  } else if (event.call == "disconnect_shown_child") {
    // The GOP sits on the child's handle, so the handle found is the child to disconnect; the null
    // driver argument names no particular driver.
    if (EFI_HANDLE h = FirstWith(firmware, kGopGuid)) status = firmware.disconnectController(controller, nullptr, h);
  } else if (event.call == "set_brightness") {
    text += " " + std::to_string(event.argument);
    if (EFI_HANDLE h = FirstWith(firmware, kBrightnessGuid)) {
      auto* b = static_cast<PANEL_BRIGHTNESS_PROTOCOL*>(firmware.findProtocol(h, kBrightnessGuid));
      status = b->SetBrightness(b, uint32_t(event.argument));
    }
  } else if (event.call == "hold_gop") {
    // A driver that holds the GOP BY_DRIVER and refuses to stop: the GOP
    // cannot be uninstalled while it holds it.
    EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
    if (gHolder == nullptr) {
      // The handle fields stay null here because installProtocol creates the handle; they are
      // filled in afterwards.
      gHolderBinding = EFI_DRIVER_BINDING_PROTOCOL{HolderSupported, HolderStart, HolderStop, 1, nullptr, nullptr};
      firmware.installProtocol(&gHolder, bindingGuid, &gHolderBinding);
      gHolderBinding.ImageHandle = gHolderBinding.DriverBindingHandle = gHolder;
    }
    if (EFI_HANDLE h = FirstWith(firmware, kGopGuid)) {
      void* gop = nullptr;
      // The agent gHolder and controller h identify this open, and release_gop must pass the same
      // pair to close it.
      status = firmware.openProtocol(h, &kGopGuid, &gop, gHolder, h, EFI_OPEN_PROTOCOL_BY_DRIVER);
      if (!EFI_ERROR(status)) gHeld = h;
    }
  } else if (event.call == "release_gop") {
    status = gHeld != nullptr ? firmware.closeProtocol(gHeld, &kGopGuid, gHolder, gHeld) : EFI_NOT_FOUND;
    gHeld = nullptr;
    // The holding driver goes with its hold.
    EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
    // Uninstalled after the close, while gHolder still names the handle; clearing it then lets a
    // later hold_gop build the driver anew.
    if (gHolder != nullptr) firmware.uninstallProtocol(gHolder, bindingGuid, &gHolderBinding);
    gHolder = nullptr;
  } else if (event.call == "aux_read") {
    auto* aux = static_cast<DISPLAY_AUX_ACCESS_PROTOCOL*>(
        controller != nullptr ? firmware.findProtocol(controller, kAuxAccessGuid) : nullptr);
    if (aux != nullptr) {
      // At least one byte, so that a zero-length read still gets a real pointer.
      std::vector<uint8_t> buffer(event.length == 0 ? 1 : event.length);
      status = aux->ReadDpcd(event.portCode, event.address, event.length, buffer.data());
    }
  }
  record.status = status;
  record.notifications = firmware.notificationsRun() - before;
  record.description = text + ": " + statusName(status);
  log.push_back(record);
}

}  // namespace gopsim
