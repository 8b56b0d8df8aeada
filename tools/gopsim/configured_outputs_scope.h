// The configured outputs a scripted event works on: the driver's own
// ConfiguredOutputList when Start built one, otherwise a list built for the
// event with the driver's BuildConfiguredOutputs and released again
// (ReleaseConfiguredOutputs) when the scope ends, so the event leaks nothing
// and leaves the driver's state as it was.
#pragma once
#include <vector>

#include "outputs/configured_outputs.h"
#include "outputs/output_records.h"
#include "state/display_output.h"
#include "tools/gopsim/driver_view.h"

namespace gopsim {

// Why the driver's output functions are not to be run now (nullptr when
// they are): Start failed, or it found the display unavailable and brought
// nothing up, or no table is loaded.
inline const char* OutputsNotProbedReason() {
  if (EFI_ERROR(driver_view::Start().Status)) return "Start failed";
  if (driver_view::Lifecycle().DisplayUnavailable) return "the display is unavailable (DisplayUnavailable)";
  if (driver_view::Config().Table == nullptr) return "no configuration table is loaded";
  return nullptr;
}

class ConfiguredOutputsScope {
 public:
  ConfiguredOutputsScope() {
    LIST_ENTRY* head = driver_view::ConfiguredOutputListForEvent();
    if (IsListEmpty(head)) {
      BuildConfiguredOutputs();
      built_ = true;
    }
    for (LIST_ENTRY* n = head->ForwardLink; n != head; n = n->ForwardLink)
      if (DisplayOutput* o = CHECKED_CONTAINER_OF(n, DisplayOutput, Link, kDisplayOutputSignature)) outputs_.push_back(o);
  }
  ~ConfiguredOutputsScope() {
    if (built_) ReleaseConfiguredOutputs();
  }
  ConfiguredOutputsScope(const ConfiguredOutputsScope&) = delete;
  ConfiguredOutputsScope& operator=(const ConfiguredOutputsScope&) = delete;

  const std::vector<DisplayOutput*>& outputs() const { return outputs_; }

 private:
  bool built_ = false;
  std::vector<DisplayOutput*> outputs_;
};

}  // namespace gopsim
