/*
 * Publishes an EDID override protocol whose answer comes from a scenario section. configure loads
 * the EDID and attributes, install then puts the protocol on a handle, and GetEdid hands out the
 * stored data on each valid call.
 */
#include "tools/gopsim/edid_override.h"

#include "sim/machine/scenario_values.h"
#include "sim/sinks/edid_json.h"

namespace gopsim {

namespace {
const EFI_GUID kEdidOverrideGuid = EFI_EDID_OVERRIDE_PROTOCOL_GUID;
}

void EdidOverride::configure(const nlohmann::json& section, const sim::ScenarioContext& context) {
  sim::scenarioCheckKeys(section, "edid_override", {"attributes", "edid"});
  attributes_ = section.value("attributes", 0u);
  if (!section.contains("edid")) throw sim::ScenarioError("edid_override: needs \"edid\"");
  edid_ = sim::identificationFromJson(section["edid"], sim::EdidSources{context.directory, {}}, false,
                                      "edid_override.edid");
  // Set last, so a section that throws on first configuration leaves install with nothing to
  // publish.
  configured_ = true;
}

EFI_STATUS EdidOverride::install(sim::Firmware& firmware) {
  if (!configured_) return EFI_SUCCESS;
  return firmware.installProtocols(&handle_, {{&kEdidOverrideGuid, &instance_.protocol}});
}

EFI_STATUS EFIAPI EdidOverride::GetEdid(EFI_EDID_OVERRIDE_PROTOCOL* This, EFI_HANDLE* ChildHandle, UINT32* Attributes,
                                        UINTN* EdidSize, UINT8** Edid) {
  if (This == nullptr || ChildHandle == nullptr || Attributes == nullptr || EdidSize == nullptr || Edid == nullptr)
    return EFI_INVALID_PARAMETER;
  // The cast needs the protocol to sit at the start of Instance; self leads back to the object.
  // ChildHandle is only checked for null, so every child gets the same EDID.
  EdidOverride* self = reinterpret_cast<Instance*>(This)->self;
  ++self->calls_;
  *Attributes = self->attributes_;
  *EdidSize = self->edid_.size();
  *Edid = self->edid_.data();
  return EFI_SUCCESS;
}

}  // namespace gopsim
