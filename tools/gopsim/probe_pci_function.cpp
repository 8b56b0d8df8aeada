// Probes "pci_function" (after Start) and "pci_function_after_stop": the
// controller's decoding as its command register shows it, the protocols the
// driver image holds open on the controller, the virtual time, and (after
// Stop) the MMIO accesses that fell outside the register window.
#include "tools/gopsim/probes.h"
#include "tools/gopsim/report.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

void Decoding(ProbeContext& context, Json& s) {
  const sim::PciFunction& pci = context.machine.pci();
  s["command"] = hex(pci.command(), 4);
  s["io_decode"] = pci.ioDecodeEnabled();
  s["memory_decode"] = pci.memoryDecodeEnabled();
  s["bus_master"] = pci.busMasterEnabled();
}

Json AttributeName(uint32_t attributes) {
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL: return "BY_HANDLE_PROTOCOL";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL: return "GET_PROTOCOL";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: return "TEST_PROTOCOL";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER: return "BY_CHILD_CONTROLLER";
    case EFI_OPEN_PROTOCOL_BY_DRIVER: return "BY_DRIVER";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE: return "BY_DRIVER|EXCLUSIVE";
  }
  return hex(attributes);
}

// Protocols on the controller handle that the driver image has open, with
// the attributes of its opens.
Json DriverOpens(ProbeContext& context) {
  Json opens = Json::array();
  for (const sim::ProtocolRecord& p : context.firmware.protocols(context.controllerHandle)) {
    for (const sim::OpenRecord& o : p.opens) {
      if (o.agent == context.image) {
        opens.push_back({{"protocol", context.firmware.guidName(p.guid)}, {"attributes", AttributeName(o.attributes)}});
      }
    }
  }
  return opens;
}

}  // namespace

void probePciFunction(ProbeContext& context, Json& s) {
  Decoding(context, s);
  s["driver_opens"] = DriverOpens(context);
  s["time_us"] = context.machine.clock().now();
}

void probePciFunctionAfterStop(ProbeContext& context, Json& s) {
  Decoding(context, s);
  s["driver_opens"] = DriverOpens(context);
  s["stray_mmio_accesses"] = context.machine.bridge().strayAccesses();
}

}  // namespace gopsim
