// Section "handles": every handle while the driver is bound (after the
// events), with its protocols and their opens; handles are named by their
// creation serial.
#include "tools/gopsim/report.h"

namespace gopsim {

namespace {

// Joins the names of the set bits in table order: 0x30 gives "BY_DRIVER|EXCLUSIVE". Bits without a
// name are dropped when a named one is set; a value with no named bit, 0 included, is shown as
// hex.
Json Attributes(uint32_t a) {
  static constexpr std::pair<uint32_t, const char*> kNames[] = {
      {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, "BY_HANDLE_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_GET_PROTOCOL, "GET_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, "TEST_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, "BY_CHILD_CONTROLLER"},
      {EFI_OPEN_PROTOCOL_BY_DRIVER, "BY_DRIVER"},
      {EFI_OPEN_PROTOCOL_EXCLUSIVE, "EXCLUSIVE"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if (a & bit) text += (text.empty() ? "" : "|") + std::string(name);
  }
  return text.empty() ? hex(a) : text;
}

// Role and opens appear only when they have content, while protocols is present even when empty,
// so a reader of the JSON must treat the first two as optional.
Json Handles(const std::vector<HandleSnapshot>& handles) {
  Json list = Json::array();
  for (const HandleSnapshot& h : handles) {
    Json jh;
    jh["handle"] = h.serial;
    if (!h.role.empty()) jh["role"] = h.role;
    Json protocols = Json::array();
    for (const ProtocolSnapshot& p : h.protocols) {
      Json jp;
      jp["protocol"] = p.name;
      Json opens = Json::array();
      for (const OpenSnapshot& o : p.opens) {
        opens.push_back({{"agent", o.agent}, {"controller", o.controller}, {"attributes", Attributes(o.attributes)},
                         {"count", o.openCount}});
      }
      if (!opens.empty()) jp["opens"] = opens;
      protocols.push_back(jp);
    }
    jh["protocols"] = protocols;
    list.push_back(jh);
  }
  return list;
}

}  // namespace

// The list is empty when the entry point failed, because the snapshot is taken only for a loaded
// driver.
Json reportHandles(const RunRecord& run) { return Handles(run.handles); }

}  // namespace gopsim
