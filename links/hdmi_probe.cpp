/*
 * Asks the sink behind an external port, over DDC or DisplayPort AUX, whether it takes audio, how
 * fast its TMDS link may run and whether a converter drives HDMI for it. Functions given a
 * DisplayOutput go through PortOf first, so an output without a suitable PortRecord yields FALSE,
 * 0 or no action. Failed sink reads end in a default answer, not in a status. PconProbe stores its
 * findings in the PortRecord, while HdmiScdcProbe relies on HDMI Forum fields already held there.
 */
#include "links/hdmi_probe.h"

#include "common/efi_lib.h"
#include "config_table/port_records.h"
#include "edid/edid_integrity.h"
#include "links/aux_channel.h"
#include "links/dpcd.h"
#include "links/i2c_bus.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr UINT8 kAdaptorIdString[kAdaptorIdStringSize] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                                          'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
// The high-rate adaptor: the string, type 2, OUI 00-1C-F8, device "PS8469".
constexpr UINT8 kHighRateAdaptorBlock[kAdaptorIdBlockSize] = {
    'D', 'P', '-', 'H', 'D', 'M', 'I', ' ', 'A', 'D', 'A', 'P', 'T',
    'O', 'R', 0x04, 0xA0, 0x00, 0x1C, 0xF8, 'P', 'S', '8', '4', '6', '9'};

// Configured TMDS limits by rate code, before and from table version 249.
constexpr UINT32 kRateCodeLimits[][2] = {
    {594000, 600000}, {297000, 297000}, {165000, 165000}, {0, 594000}, {0, 340000}, {0, 300000},
};

// I2cRead wants the address already shifted to make room for the read bit, so 0x50 becomes 0xA0.
// I2cRegisterWrite shifts for itself and takes the 7-bit address.
constexpr UINT8 ReadAddress(UINT8 device) { return (UINT8)(device << 1); }
constexpr UINT8 kCtaTagShift = 5;
constexpr UINT8 kCtaLengthMask = 0x1F;
constexpr UINT32 kEdidSegmentEnd = 256;  // the first extension ends with segment 0

const PortRecord* PortOf(const DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || output->KindRecordSize < sizeof(PortRecord)) return nullptr;
  if (output->AcpiDisplayType != kAcpiDisplayExternal) return nullptr;
  return (const PortRecord*)output->KindRecord;
}

BOOLEAN ReadSinkByte(UINT8 pin, UINT8 device, UINT8 offset, UINT8* value) {
  return !EFI_ERROR(I2cRead(ReadAddress(device), pin, offset, 1, value));
}

EFI_STATUS ReadDpcd(const PortRecord* port, UINT32 address, UINT8* value) {
  return AuxRead(port->AuxChannel, address, kAuxRequestNative, 1, port->AuxKind, value);
}

}  // namespace

BOOLEAN HdmiEdidHasAudio(const DisplayOutput* output) {
  const PortRecord* port = PortOf(output);
  if (port == nullptr || output->Edid == nullptr || output->EdidSize <= kEdidExtensionCountOffset) return FALSE;
  if (output->Edid[kEdidExtensionCountOffset] == 0) return FALSE;
  const UINT8 pin = port->DdcPin;
  UINT8 tag = 0, revision = 0, dtd = 0;
  if (!ReadSinkByte(pin, kDdcEdidDevice, kEdidExtensionTagOffset, &tag) || tag != kCtaExtensionTag) return FALSE;
  if (!ReadSinkByte(pin, kDdcEdidDevice, kEdidExtensionRevisionOffset, &revision) || revision != kCtaRevision3)
    return FALSE;
  if (!ReadSinkByte(pin, kDdcEdidDevice, kEdidExtensionDtdOffset, &dtd)) return FALSE;
  // The data blocks end where the detailed timings begin, and never beyond
  // the extension block itself.
  UINT32 end = kEdidBlockSize + dtd;
  // A table offset of 200 would put the end at 328. The cap also keeps the UINT8 cast of the
  // offset below from wrapping.
  if (end > kEdidSegmentEnd) end = kEdidSegmentEnd;
  for (UINT32 offset = kEdidExtensionBlocksOffset; offset < end;) {
    UINT8 header = 0;
    if (!ReadSinkByte(pin, kDdcEdidDevice, (UINT8)offset, &header)) return FALSE;
    // The top three bits are the tag, the low five the payload length: 0x23 is an audio block with
    // 3 bytes after its header. The 1 added below counts the header and keeps the walk moving on a
    // zero length.
    if ((header >> kCtaTagShift) == kCtaAudioBlockTag) return TRUE;
    offset += (UINT32)(header & kCtaLengthMask) + 1;
  }
  return FALSE;
}

AdaptorKind HdmiIdentifyAdaptor(const PortRecord* port) {
  if (port == nullptr) return kAdaptorNone;
  UINT8 block[kAdaptorIdBlockSize] = {};
  if (EFI_ERROR(I2cRead(ReadAddress(kDualModeAdaptorDevice), port->DdcPin, 0, sizeof(block), block)))
    return kAdaptorNone;
  // This block also contains the general string and the type 2 ID, so it must be compared first or
  // the adaptor would be reported as kAdaptorType2.
  if (MemCompare(block, kHighRateAdaptorBlock, sizeof(block)) == 0) return kAdaptorHighRate;
  if (MemCompare(block, kAdaptorIdString, kAdaptorIdStringSize) != 0) return kAdaptorNone;
  return block[kAdaptorIdOffset] == kAdaptorIdType2 ? kAdaptorType2 : kAdaptorDualMode;
}

UINT32 HdmiConfiguredTmdsLimit(UINT8 rateCode, UINT16 tableVersion) {
  // Rate code 3 gives 0 with table version 248 and 594000 with version 249.
  const UINT32 column = tableVersion >= kHdmiRateTableVersion ? 1 : 0;
  return rateCode < sizeof(kRateCodeLimits) / sizeof(kRateCodeLimits[0]) ? kRateCodeLimits[rateCode][column] : 0;
}

UINT32 HdmiMaxTmdsClock(const DisplayOutput* output) {
  const PortRecord* port = PortOf(output);
  if (port == nullptr) return 0;
  const UINT32 configured = HdmiConfiguredTmdsLimit(port->HdmiRateCode, gDriver.config.TableVersion);
  if (!port->DualModeHdmi) return configured;

  // Holds for kAdaptorNone as well: an adaptor that cannot be identified is limited to 165 MHz.
  UINT32 adaptor = kTmdsDualModeLimitKHz;
  switch (HdmiIdentifyAdaptor(port)) {
    case kAdaptorType2:
      adaptor = kTmdsType2LimitKHz;
      break;
    case kAdaptorHighRate:
      // The adaptor alone does not unlock 600 MHz; the port's record must allow it and use rate
      // code 0.
      adaptor = (port->AdaptorHighRate == 1 && port->HdmiRateCode == 0) ? kTmdsHighRateLimitKHz : kTmdsType2LimitKHz;
      break;
    default:
      break;
  }
  UINT8 units = 0;
  // This byte lies past the identification block, hence a separate read. It can only lower the
  // limit: 60 units are 150000 kHz and replace 165000, 100 units are 250000 and do not.
  if (ReadSinkByte(port->DdcPin, kDualModeAdaptorDevice, kAdaptorMaxTmdsOffset, &units) && units != 0 &&
      (UINT32)units * kAdaptorMaxTmdsUnitKHz < adaptor)
    adaptor = (UINT32)units * kAdaptorMaxTmdsUnitKHz;
  return configured < adaptor ? configured : adaptor;
}

VOID HdmiScdcProbe(const DisplayOutput* output) {
  const PortRecord* port = PortOf(output);
  if (port == nullptr || port->HfVsdbVersion != kHfVsdbVersion1 || port->HfVsdbOui != kHdmiForumOui) return;
  if ((port->HfVsdbFlags & kHfScdcPresent) == 0) return;
  UINT8 version = 0;
  if (!ReadSinkByte(port->DdcPin, kScdcDevice, kScdcSinkVersion, &version) || version != 1) return;
  const UINT8 source = 1, config = 0;
  I2cRegisterWrite(kScdcDevice, port->DdcPin, kScdcSourceVersion, &source);
  I2cRegisterWrite(kScdcDevice, port->DdcPin, kScdcConfig0, &config);
}

VOID PconProbe(DisplayOutput* output) {
  if (output == nullptr || output->OutputKind != kOutputKindDp) return;
  PortRecord* port = (PortRecord*)PortOf(output);
  if (port == nullptr) return;
  // Cleared before the first AUX access, so that an early return cannot leave flags from an
  // earlier probe.
  port->PconHdmiLink = 0;
  port->PconDscEncoder = 0;
  UINT8 downstream = 0;
  if (EFI_ERROR(ReadDpcd(port, port->ExtendedCapsPresent ? kDpcdExtendedDownstreamPortPresent
                                                        : kDpcdDownstreamPortPresent,
                         &downstream)) ||
      (downstream & kDpcdDownstreamPresent) == 0)
    return;
  // With 0x05, bit 0 says a port is present and bits 2:1 give type 2, TMDS.
  if (((downstream >> kDpcdDownstreamTypeShift) & kDpcdDownstreamTypeMask) == kDpcdDownstreamTypeTmds) {
    UINT8 caps = 0;
    if (EFI_ERROR(ReadDpcd(port, kDpcdDownstreamPortCaps, &caps))) return;
    if (caps & kDpcdPconHdmiLink) port->PconHdmiLink = 1;
  }
  if (port->PconHdmiLink) {
    // Must run before HfVsdbFrl is tested, since it supplies the sink's capabilities. A sink
    // without FRL keeps PconHdmiLink at 1 and skips the control write below.
    ExtractHdmiForumCapabilities(output);
    if ((port->HfVsdbFrl & kHfFrlCapable) == 0) return;
    UINT8 revision = 0, encoder = 0;
    if (EFI_ERROR(ReadDpcd(port, kDpcdDscRevision, &revision))) return;
    if (EFI_ERROR(ReadDpcd(port, kDpcdPconDscEncoder, &encoder))) return;
    // The major revision is in the low nibble: 0x21 is DSC 1.2 and qualifies, 0x11 does not.
    port->PconDscEncoder = ((revision & 0x0F) == 1 && (revision >> 4) == 2 && (encoder & 0x01)) ? 1 : 0;
  }
  // Without a usable encoder the source control bit is dropped; reading first preserves the
  // register's other bits.
  if (port->PconHdmiLink && !port->PconDscEncoder) {
    UINT8 control = 0;
    if (EFI_ERROR(ReadDpcd(port, kDpcdPconFrlControl, &control))) return;
    control = (UINT8)(control & ~kDpcdPconFrlSourceControl);
    AuxWrite(port->AuxChannel, kDpcdPconFrlControl, kAuxRequestNative, 1, port->AuxKind, &control);
  }
}
