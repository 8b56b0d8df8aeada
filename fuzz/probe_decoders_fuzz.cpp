// libFuzzer target: the probe-side decoders of sink bytes, the eDP sink's
// DSC capability bytes and the HDR luminance range of an EDID, over
// arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "edid/edid_hdr_metadata.h"
#include "links/dsc_caps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UINT8 caps[kDpcdDscCapsSize] = {};
  std::memcpy(caps, data, size < sizeof(caps) ? size : sizeof(caps));
  DscConfig config;
  DscDecodeEdpSinkCaps(caps, &config);
  volatile UINT32 sink = config.DscEnabled + config.LineBufferDepth + config.BitsPerComponentCode;

  // An exact-size copy, so that a read past the EDID is caught.
  std::vector<uint8_t> edid(data, data + size);
  HdrLuminance range;
  EdidHdrLuminance(edid.empty() ? nullptr : edid.data(), UINT32(edid.size()), &range);
  sink = sink + range.MaxNits + range.FrameAverageNits + range.MinNits;
  (void)sink;
  return 0;
}
