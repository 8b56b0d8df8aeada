/*
 * Runs the driver's hot-plug check once as a scripted event and logs its status and register
 * traffic. runCheckHotplug first asks whether the outputs can be used at all, then enables
 * detection if the event wants it, and only then installs an AccessCounter around
 * CheckHotPlugEvent. The counter replaces the platform backend for that time and forwards to the
 * one it replaced.
 */
#include "tools/gopsim/event_check_hotplug.h"

#include <set>
#include <string>

#include "config_table/config_table.h"
#include "links/hotplug.h"
#include "platform/host/host_backend.h"
#include "sim/machine/scenario_values.h"
#include "tools/gopsim/configured_outputs_scope.h"
#include "tools/gopsim/scenario_events.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

// Counts every MMIO and port access the driver makes while installed, and
// passes it on to the backend that was installed before.
class AccessCounter {
 public:
  // The callbacks capture nothing and find their object through context. The access callbacks go
  // through count(), which adds one and returns the previous backend's table.
  AccessCounter() {
    ops_.context = this;
    ops_.mmioRead32 = [](void* c, uint64_t a) { return self(c).count().mmioRead32(self(c).inner_->context, a); };
    ops_.mmioWrite32 = [](void* c, uint64_t a, uint32_t v) {
      self(c).count().mmioWrite32(self(c).inner_->context, a, v);
    };
    ops_.mmioRead64 = [](void* c, uint64_t a) { return self(c).count().mmioRead64(self(c).inner_->context, a); };
    ops_.mmioWrite64 = [](void* c, uint64_t a, uint64_t v) {
      self(c).count().mmioWrite64(self(c).inner_->context, a, v);
    };
    ops_.ioRead = [](void* c, uint16_t p, unsigned w) { return self(c).count().ioRead(self(c).inner_->context, p, w); };
    ops_.ioWrite = [](void* c, uint16_t p, unsigned w, uint32_t v) {
      self(c).count().ioWrite(self(c).inner_->context, p, w, v);
    };
    // Forwarded without count(), since it is no register or port access.
    ops_.setInterruptsEnabled = [](void* c, bool e) {
      return self(c).inner_->setInterruptsEnabled(self(c).inner_->context, e);
    };
    // HostPlatformInstall hands back the table it replaced. If there was none, the counter takes
    // itself out again, because count() would dereference a null inner_.
    inner_ = HostPlatformInstall(&ops_);
    if (inner_ == nullptr) HostPlatformInstall(nullptr);  // nothing to pass on to
  }
  ~AccessCounter() {
    if (inner_ != nullptr) HostPlatformInstall(inner_);
  }
  // ops_.context holds this object's address, so a copy would forward to the wrong one.
  AccessCounter(const AccessCounter&) = delete;
  AccessCounter& operator=(const AccessCounter&) = delete;

  uint64_t accesses() const { return accesses_; }

 private:
  static AccessCounter& self(void* context) { return *static_cast<AccessCounter*>(context); }
  const HostPlatformOps& count() {
    ++accesses_;
    return *inner_;
  }
  HostPlatformOps ops_{};
  const HostPlatformOps* inner_ = nullptr;
  uint64_t accesses_ = 0;
};

std::string EnableDetection() {
  ConfiguredOutputsScope scope;
  std::set<UINT32> ports;
  for (const DisplayOutput* o : scope.outputs()) {
    if (o->OutputKind == kOutputKindEdp || o->OutputKind == kOutputKindDsi) continue;
    EnableHotPlugDetect(o);
    // The set sorts and merges port numbers for the text only: outputs on ports 2, 1, 2 give "1,
    // 2", with detection still enabled three times.
    ports.insert(o->PortNumber);
  }
  std::string text;
  for (UINT32 p : ports) text += (text.empty() ? "" : ", ") + std::to_string(p);
  return text.empty() ? "(none)" : text;
}

}  // namespace

void parseCheckHotplug(const nlohmann::json& argument, const std::string& what, ScriptedEvent& event) {
  if (!argument.is_object()) throw sim::ScenarioError(what + ": expected an object");
  sim::scenarioCheckKeys(argument, what, {"enable_detect"});
  if (argument.contains("enable_detect")) {
    if (!argument["enable_detect"].is_boolean()) throw sim::ScenarioError(what + ".enable_detect: true or false");
    event.enableDetect = argument["enable_detect"].get<bool>();
  }
}

void runCheckHotplug(const ScriptedEvent& event, sim::Firmware& firmware, std::vector<EventRecord>& log) {
  const uint64_t at = firmware.clock().now();
  if (const char* reason = OutputsNotProbedReason()) {
    log.push_back(EventRecord{std::string("check_hotplug: skipped (") + reason + ")", at});
    return;
  }
  std::string text = "check_hotplug:";
  if (event.enableDetect) text += " detection enabled on ports " + EnableDetection() + ";";
  const BlockIndex* index = nullptr;
  GetBlockIndex(&index);
  EFI_STATUS status;
  uint64_t accesses;
  {
    AccessCounter counter;
    status = CheckHotPlugEvent(index);
    // Read before the block ends; the block keeps the calls outside it off the count and restores
    // the backend.
    accesses = counter.accesses();
  }
  text += " CheckHotPlugEvent " + statusName(status) + ", " + std::to_string(accesses) + " register accesses";
  log.push_back(EventRecord{text, at});
}

}  // namespace gopsim
