/*
 * Keeps one drive register per port and lane and translates its three fields back into a swing and
 * pre-emphasis pair. Writes store the raw value and then notify the listeners, which can call
 * drive to look up the new levels in the table. The scenario only sets the flag that
 * registerDriven reports; storage and lookup work the same in either mode.
 */
#include "sim/display/port_phy_model.h"

#include <string>

#include "sim/machine/machine.h"

namespace sim {

namespace {

// The PHY's drive table: field values (drive, de-emphasis, pre-shoot) of
// each swing / pre-emphasis level pair it can send.
struct TableEntry {
  uint8_t swing, pre_emphasis, drive, de_emphasis, pre_shoot;
};
constexpr TableEntry kTable[] = {
    {0, 0, 25, 0, 0},  {0, 1, 32, 6, 0},  {0, 2, 35, 10, 0}, {0, 3, 43, 19, 0}, {1, 0, 35, 0, 0},
    {1, 1, 43, 8, 0},  {1, 2, 48, 14, 0}, {2, 0, 47, 0, 0},  {2, 1, 55, 7, 0},  {3, 0, 62, 0, 0},
};

}  // namespace

// The first table entry is swing 0 without pre-emphasis; its other two fields are zero, so only
// the drive level needs placing.
std::array<std::array<uint32_t, PortPhyModel::kLanes>, PortPhyModel::kPorts> PortPhyModel::resetValues() {
  std::array<std::array<uint32_t, kLanes>, kPorts> r{};
  for (auto& port : r) port.fill(uint32_t(kTable[0].drive) << kDriveShift);
  return r;
}

PortPhyModel& PortPhyModel::attach(Machine& machine) {
  auto& model = static_cast<PortPhyModel&>(
      machine.addModel("port_phy", std::make_unique<PortPhyModel>(), kBase, kBase + kLaneStride * kLanes));
  // Each port gets its own window of four lanes. The register methods index regs_ without a range
  // check and depend on these bounds.
  for (uint32_t port = 1; port < kPorts; ++port)
    machine.mapModel("port_phy", kBase + kPortStride * port, kBase + kPortStride * port + kLaneStride * kLanes);
  machine.registerSection("port_phy", [&model](const nlohmann::json& s, const ScenarioContext&) {
    for (const auto& [key, value] : s.items()) {
      if (key != "drive") throw ScenarioError("port_phy: unknown field \"" + key + "\"");
      // A value that is not a string becomes empty and fails the mode check below.
      const std::string mode = value.is_string() ? value.get<std::string>() : "";
      if (mode != "registers" && mode != "lane_set")
        throw ScenarioError("port_phy.drive: \"registers\" or \"lane_set\"");
      model.register_driven_ = mode == "registers";
    }
  });
  return model;
}

uint32_t PortPhyModel::read32(uint32_t offset) {
  // For example, 0x16A320 lies 0x2020 above the base: port 2, remainder 0x20, lane 2.
  const uint32_t port = (offset - kBase) / kPortStride, lane = (offset - kBase) % kPortStride / kLaneStride;
  if ((offset - kBase) % kLaneStride != 0) return 0;
  return regs_[port][lane];
}

void PortPhyModel::write32(uint32_t offset, uint32_t value) {
  const uint32_t port = (offset - kBase) / kPortStride, lane = (offset - kBase) % kPortStride / kLaneStride;
  if ((offset - kBase) % kLaneStride != 0) return;
  regs_[port][lane] = value;
  for (auto& l : listeners_) l();
}

std::optional<PortPhyModel::Drive> PortPhyModel::drive(uint32_t port, uint32_t lane) const {
  if (port >= kPorts || lane >= kLanes) return std::nullopt;
  const uint32_t v = regs_[port][lane];
  const uint32_t d = (v >> kDriveShift) & kFieldBits, e = (v >> kDeEmphasisShift) & kFieldBits,
                 s = (v >> kPreShootShift) & kFieldBits;
  // All three fields must match exactly. 0xAC4C00 holds drive 43, de-emphasis 19 and pre-shoot 0,
  // which is swing 0 with pre-emphasis 3; drive 43 with both others 0 matches nothing.
  for (const TableEntry& t : kTable)
    if (t.drive == d && t.de_emphasis == e && t.pre_shoot == s) return Drive{t.swing, t.pre_emphasis};
  return std::nullopt;
}

}  // namespace sim
