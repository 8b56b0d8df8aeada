// Child records (DisplayChild with its OutputPair): what the board's display
// combinations say is shown where, rebuilt after a re-detection, and their
// release.
#pragma once
#include "state/display_child.h"
#include "uefi/uefi.h"

// Empties `list` and fills it with child records for the detected outputs:
// one per matching display combination, else one per detected output. An
// allocation failure stops the building; the records made so far stay.
VOID BuildChildRecords(LIST_ENTRY* list);

// After a re-detection: brings DisplayChildList in line with the detected
// outputs, keeping the shown child's record (and handle) in place.
VOID ReconcileChildRecords();

// A new record equal to `record` without handle, PCI I/O, device path or name
// table, with a new pair holding copies of the outputs. NULL without memory.
DisplayChild* CopyChildRecord(const DisplayChild* record);

// Makes `old` describe the pair of `fresh`, keeping old's handle.
EFI_STATUS UpdateChildRecord(const DisplayChild* fresh, DisplayChild* old);

// Releases a record: the outputs of its pair, the pair, its name table and
// device path, the record. The record must not be on a list.
VOID ReleaseChildRecord(DisplayChild* record);

// Empties DisplayChildList, releasing every record.
VOID ReleaseChildRecords();

// Whether any child record still has its handle.
BOOLEAN AnyChildHandle();

// Everything detection built: child records, detected outputs, configured
// outputs.
VOID ReleaseOutputs();
