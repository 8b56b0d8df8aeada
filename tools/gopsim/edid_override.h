// Scenario section "edid_override": the platform's EDID override, published
// as EFI_EDID_OVERRIDE_PROTOCOL on a handle of its own before the controller
// is connected.
//
//   "edid_override": {"attributes": 0, "edid": {"build": {...}} | {"hex": "..."}}
//
// GetEdid answers every child handle with the attributes and the EDID bytes,
// which stay owned by the platform (the driver copies them).
#pragma once
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"

namespace gopsim {

class EdidOverride {
 public:
  void configure(const nlohmann::json& section, const sim::ScenarioContext& context);
  bool configured() const { return configured_; }
  // Installs the protocol; EFI_SUCCESS without a configured override too.
  EFI_STATUS install(sim::Firmware& firmware);
  uint32_t calls() const { return calls_; }

 private:
  struct Instance {
    EFI_EDID_OVERRIDE_PROTOCOL protocol;
    EdidOverride* self;
  };
  static EFI_STATUS EFIAPI GetEdid(EFI_EDID_OVERRIDE_PROTOCOL* This, EFI_HANDLE* ChildHandle, UINT32* Attributes,
                                   UINTN* EdidSize, UINT8** Edid);
  bool configured_ = false;
  uint32_t attributes_ = 0;
  std::vector<uint8_t> edid_;
  uint32_t calls_ = 0;
  Instance instance_{{GetEdid}, this};
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace gopsim
