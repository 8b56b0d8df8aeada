// The kind record of an output, checked against the output's kind and the
// record size it carries: a PortRecord for DisplayPort, HDMI and DVI, a
// PanelRecord for eDP and MIPI DSI.
#pragma once
#include "state/display_output.h"
#include "state/panel_record.h"
#include "state/port_record.h"

inline BOOLEAN OutputIsPanel(const DisplayOutput* output) {
  return (output->OutputKind == kOutputKindEdp || output->OutputKind == kOutputKindDsi) ? TRUE : FALSE;
}

inline PortRecord* PortRecordOf(const DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || OutputIsPanel(output) ||
      output->KindRecordSize < sizeof(PortRecord))
    return nullptr;
  return (PortRecord*)output->KindRecord;
}

// The panel record of an eDP or DSI output, or NULL.
inline PanelRecord* PanelRecordOf(const DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || output->KindRecordSize < sizeof(PanelRecord)) return nullptr;
  if (output->OutputKind != kOutputKindEdp && output->OutputKind != kOutputKindDsi) return nullptr;
  return (PanelRecord*)output->KindRecord;
}
