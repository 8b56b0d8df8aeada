// The kind record of a DisplayPort, HDMI or DVI output: what the board's
// configuration table says about the connector, followed by what the sink
// probe and link training learn about the attached sink.
#pragma once
#include "state/dsc_config.h"
#include "uefi/uefi.h"

struct PortRecord {
  // Filled from the configuration table at output creation.
  UINT8 FeatureFlag;
  UINT8 AuxChannel;  // AUX controller code
  UINT8 DdcPin;      // DDC pin pair after the platform-variant mapping
  UINT8 SscAllowedDirect;
  UINT8 SscAllowedBranch;
  UINT8 PortOption7;
  UINT8 HdmiRateCode;  // configured TMDS clock limit code
  UINT8 HotPlugPolling;
  UINT8 PortFlag0;
  UINT8 PortOption6High;
  UINT8 PortOption5High;
  UINT8 PortOption6Low;
  UINT8 PortOption5Low;
  UINT8 DualModeHdmi;  // HDMI output of a connector that also carries DP
  UINT32 FixedBitsPerPixel;
  UINT8 LaneReversal;
  UINT8 AdaptorHighRate;
  UINT8 ConnectorFlagA;  // port 4 may be reached through its alternate connector
  UINT8 ConnectorFlagB;
  UINT8 RateLimitCode;
  UINT8 LaneLimit;  // 1, 2 or 4
  UINT32 AuxKind;   // 0..3; how the AUX channel of the port is reached
  UINT8 ReadEdidToDetect;

  // Sink probe and link training.
  UINT8 DownspreadEnabled;
  UINT8 ExtendedCapsPresent;
  UINT8 MstCapable;
  UINT8 BranchPresent;
  UINT8 DpcdRevision;
  UINT8 TrainingInterval;
  UINT32 EqPattern;  // 1: pattern 2, 2: pattern 3, 3: pattern 4
  UINT8 RepeaterRevision;
  UINT8 RepeaterMaxRate;
  UINT8 RepeaterCount;
  UINT8 RepeaterMode;
  UINT8 RepeaterMaxLanes;
  UINT8 RepeaterPresent;
  UINT8 SinkMaxRate;   // DPCD link-rate code
  UINT8 SinkLaneCaps;  // lane count limited to LaneLimit; bit 6 pattern 3, bit 7 enhanced framing
  UINT8 DpLaneCaps;  // the lane byte the mode set uses (bits 4:0 lanes, bit 7 enhanced framing)
  UINT8 LinkRate;
  UINT8 LaneCount;
  UINT32 LaneStatusAtFailure;

  // HDMI Forum vendor-specific data block of the sink's CTA-861 extension
  // (written by the EDID parser; 0 when the sink has none).
  UINT8 HfVsdbVersion;
  UINT32 HfVsdbOui;
  UINT8 HfVsdbMaxTmdsRate;  // maximum TMDS character rate, 5 Mcsc units
  UINT8 HfVsdbFlags;        // bit 0 scrambling at or below 340 Mcsc, bit 1 SCDC present, bit 2 read request
  UINT8 HfVsdbFrl;          // bit 0 fixed-rate link capable, bits 4..1 maximum FRL rate

  // A protocol converter behind a DP port.
  UINT8 PconHdmiLink;
  UINT8 PconDscEncoder;
  DscConfig Dsc;  // DP outputs stay uncompressed: always zero
};
