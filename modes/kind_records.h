// The kind record of an output, checked against the output's kind and the
// record size it carries: a PortRecord for DisplayPort, HDMI and DVI, a
// PanelRecord for eDP and MIPI DSI.
#pragma once
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "links/panel_power.h"
#include "outputs/display_output.h"

inline BOOLEAN OutputIsPanel(const DisplayOutput* output) {
  return (output->OutputKind == kOutputKindEdp || output->OutputKind == kOutputKindDsi) ? TRUE : FALSE;
}

inline PortRecord* PortRecordOf(const DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || OutputIsPanel(output) ||
      output->KindRecordSize < sizeof(PortRecord))
    return nullptr;
  return (PortRecord*)output->KindRecord;
}

// PanelRecordOf (the PanelRecord of an eDP or MIPI DSI output) is the panel
// power code's.
