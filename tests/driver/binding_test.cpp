// The driver in the UEFI driver model: entry and Unload, which controllers
// Supported claims, Start's failure path, Stop, and the controller names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "build_constants.h"
#include "common/unicode_string_table.h"
#include "driver/driver_binding.h"
#include "driver/driver_names.h"
#include "state/display_child.h"
#include "tests/driver/machine_fixture.h"

namespace drivertest {
namespace {


// Takes the driver through load, Supported, Start, Stop and unload on simulated firmware, and
// judges each step by what is left behind as well as by its status. build() makes a new machine
// and loads the driver; the tests then call the binding found on the image, or the firmware's own
// connect and unload. driverOpens() counts the image's opens on the controller, the low three PCI
// command bits show decoding, and the global gDriver tells how far a call got. Tests of a bound
// controller skip Start and let bind() make its opens by hand.
bool HasProtocol(sim::Firmware& fw, EFI_HANDLE h, const EFI_GUID& guid) { return fw.findProtocol(h, guid) != nullptr; }

using EntryTest = MachineFixture;

TEST_F(EntryTest, InstallsFourImageProtocolsAndUnloadRemovesThemWithoutLeaks) {
  // Unload has more to undo once a controller was connected, so both histories must end in the
  // same empty state. Each pass builds again because the one before has unloaded the image.
  for (bool connect : {false, true}) {
    SCOPED_TRACE(connect ? "after connecting the controller" : "never connected");
    build(nlohmann::json::object());
    const EFI_GUID* installed[] = {&kDriverBindingGuid, &kComponentName2Guid, &kDriverStringGuid,
                                   &kDriverVersionNameGuid};
    for (const EFI_GUID* g : installed) EXPECT_TRUE(HasProtocol(firmware(), image(), *g));
    EFI_DRIVER_BINDING_PROTOCOL* b = binding();
    ASSERT_NE(b, nullptr);
    // The driver's version packed into one number: 0x14 is 20 and 0x041D is 1053, as in the name
    // string's 20.0.1053.
    EXPECT_EQ(b->Version, 0x1400041Du);
    EXPECT_EQ(b->ImageHandle, image());
    EXPECT_EQ(b->DriverBindingHandle, image());
    auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(firmware().findProtocol(image(), kLoadedImageGuid));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Unload, &DisplayDriverUnload);

    if (connect) firmware().connectController(controllerHandle());
    EXPECT_EQ(firmware().unloadImage(image()), EFI_SUCCESS);
    for (const EFI_GUID* g : installed) EXPECT_FALSE(HasProtocol(firmware(), image(), *g));
    EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
    EXPECT_EQ(driverOpens(kDevicePathGuid), 0u);
    // The fixture builds its rig with the pool check off, since a loaded driver keeps its blocks,
    // so a leak across unload has to be looked for here.
    EXPECT_EQ(firmware().poolStatistics().liveBlocks, 0u);
  }
}

using SupportedTest = MachineFixture;

TEST_F(SupportedTest, RefusesForeignControllersAndClosesPciIoAgain) {
  struct Case {
    const char* name;
    nlohmann::json pci;
  } cases[] = {
      {"other display controller class 03/80/00", {{"class", {"03", "80", "00"}}}},
      {"VGA programming interface 01", {{"class", {"03", "00", "01"}}}},
      {"another vendor", {{"vendor_id", "0x1AB5"}}},
      {"device ID outside the table", {{"device_id", "0x7EFF"}}},
  };
  // Guards the test data: if 0x7EFF ever joined the supported IDs, the last case would no longer
  // describe a foreign device. The next line does the same for the vendor ID.
  ASSERT_EQ(std::count(std::begin(build::kSupportedDeviceIds), std::end(build::kSupportedDeviceIds), 0x7EFF), 0);
  ASSERT_NE(build::kPciVendorId, 0x1AB5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overrides one PCI property and leaves the rest of the scenario at its defaults, so
    // the refusal can only come from that property.
    build({{"pci", c.pci}});
    EXPECT_EQ(binding()->Supported(binding(), controllerHandle(), nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
    EXPECT_EQ(driverOpens(kDevicePathGuid), 0u);
    // One configuration read has to be enough to decide. The count also proves that the refusal
    // came from the device's identity and not from an earlier failure to open PCI I/O.
    EXPECT_EQ(machine().pciIoProtocol().calls().configRead, 1u);
    EXPECT_EQ(gDriver.lifecycle.SupportedController, nullptr);
  }
}

#pragma pack(push, 1)
// Packed so that the end node follows the first without a gap: a 4-byte header plus 4 payload
// bytes gives the length of 8 that the test writes into the node. Code stepping by that length
// lands exactly on `end`.
struct TwoNodePath {
  EFI_DEVICE_PATH_PROTOCOL node;
  UINT8 payload[4];
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

TEST_F(SupportedTest, RemainingPathMustBeEndOrAdr) {
  struct Case {
    const char* name;
    UINT8 type, subType;
    EFI_STATUS status;
  } cases[] = {
      {"messaging node", MESSAGING_DEVICE_PATH, 0x01, EFI_UNSUPPORTED},
      {"hardware node", HARDWARE_DEVICE_PATH, HW_PCI_DP, EFI_UNSUPPORTED},
      {"ACPI node other than _ADR", ACPI_DEVICE_PATH, ACPI_DP, EFI_UNSUPPORTED},
      {"end of path", END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, EFI_SUCCESS},
      {"_ADR node", ACPI_DEVICE_PATH, ACPI_ADR_DP, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(nlohmann::json::object());
    TwoNodePath path{};
    // Only type and subtype vary. The end-of-path case keeps the length of 8 too, so it is
    // accepted on those two bytes.
    path.node.Type = c.type;
    path.node.SubType = c.subType;
    SetDevicePathNodeLength(&path.node, 8);
    path.end.Type = END_DEVICE_PATH_TYPE;
    path.end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    SetDevicePathNodeLength(&path.end, 4);
    EXPECT_EQ(binding()->Supported(binding(), controllerHandle(), &path.node), c.status);
    // A refused path is refused before anything is opened or read.
    EXPECT_EQ(machine().pciIoProtocol().calls().configRead, c.status == EFI_SUCCESS ? 1u : 0u);
    // Holds for the accepted paths as well: Supported only probes, and must close what it opened
    // even when it says yes.
    EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
    EXPECT_EQ(gDriver.lifecycle.SupportedController, c.status == EFI_SUCCESS ? controllerHandle() : nullptr);
  }
}

// A PCI I/O Attributes whose memory enable never reaches the device.
EFI_PCI_IO_PROTOCOL_ATTRIBUTES gRealAttributes = nullptr;
// Stands in for the real Attributes function and drops the memory bit from enable requests only.
// The real status is returned, so the driver is not told that memory decoding is missing, and
// disable requests still work during its cleanup. gRealAttributes must be set before the first
// call.
EFI_STATUS EFIAPI AttributesWithoutMemory(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION op,
                                          UINT64 attributes, UINT64* result) {
  if (op == EfiPciIoAttributeOperationEnable) attributes &= ~EFI_PCI_IO_ATTRIBUTE_MEMORY;
  return gRealAttributes(This, op, attributes, result);
}

using StartTest = MachineFixture;

// Both cases stop Start at the same step by different routes: a memory enable that gets lost on a
// device whose command register begins at 0, and a BAR0 of size 0.
TEST_F(StartTest, FailureAtApertureLocationDisablesDecodingAndClosesBothProtocols) {
  struct Case {
    const char* name;
    nlohmann::json scenario;
    bool memoryEnableLost;
  } cases[] = {
      {"memory decoding stays off", {{"pci", {{"command", "0x0"}}}}, true},
      {"BAR0 unimplemented", {{"pci", {{"bar0_size_mib", "0"}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.scenario);
    EFI_PCI_IO_PROTOCOL* io = machine().pciIo();
    // Saved before the swap, because the replacement calls through this pointer; saved afterwards,
    // it would call itself without end.
    gRealAttributes = io->Attributes;
    if (c.memoryEnableLost) io->Attributes = AttributesWithoutMemory;

    EXPECT_EQ(binding()->Start(binding(), controllerHandle(), nullptr), EFI_NOT_READY);
    io->Attributes = gRealAttributes;
    // Bits 0, 1 and 2 of the PCI command register (1 + 2 + 4 = 0x7) are I/O, memory and bus-master
    // enable.
    EXPECT_EQ(machine().pci().command() & 0x7, 0) << "IO, memory and bus-master decoding disabled again";
    EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
    EXPECT_EQ(driverOpens(kDevicePathGuid), 0u);
    EXPECT_EQ(gDriver.lifecycle.Start.LastStep, (UINT32)kStartLocateAperture);
    EXPECT_EQ(gDriver.lifecycle.Start.Status, EFI_NOT_READY);
    // Start must not return at a raised task priority, even on its failure path.
    EXPECT_EQ(firmware().currentTpl(), TPL_APPLICATION);
  }
}

// Either bit is enough for relaxed mode. The third case sets bit 30, which lies between the two,
// so a mask that is too wide would show up.
TEST_F(StartTest, RelaxedHardwareModeSkipsTheFirmwareReadyWait) {
  struct Case {
    const char* name;
    const char* indicator;
    bool relaxed;
  } cases[] = {
      {"bit 31 alone", "0x80000000", true},
      {"bit 29 alone", "0x20000000", true},
      {"neither", "0x40000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build({{"controller", {{"relaxed_indicator", c.indicator}}}});
    // Drops accesses logged while the machine was built and the driver loaded, so that the check
    // below sees Start's alone.
    machine().bus().clearLog();
    // The status is left unchecked because this test is about the path taken; with bit 31 alone,
    // Start goes on to fail with EFI_NOT_FOUND, as the next test asserts.
    binding()->Start(binding(), controllerHandle(), nullptr);
    EXPECT_EQ(gDriver.lifecycle.RelaxedHardwareMode, c.relaxed ? TRUE : FALSE);
    EXPECT_EQ(machine().bus().accessesTo(0x373C68).empty(), c.relaxed) << "firmware status read";
  }
}

TEST_F(StartTest, MissingOptionRomFailsWithNotFoundAndGivesEverythingBack) {
  // Relaxed mode passes the firmware wait, so the table load is what fails.
  build({{"controller", {{"relaxed_indicator", "0x80000000"}}}});
  EXPECT_EQ(binding()->Start(binding(), controllerHandle(), nullptr), EFI_NOT_FOUND);
  // LastStep names the step that failed, which tells this failure from one in an earlier step that
  // also undoes the opens and decoding.
  EXPECT_EQ(gDriver.lifecycle.Start.LastStep, (UINT32)kStartLoadConfigTable);
  EXPECT_EQ(machine().pci().command() & 0x7, 0);
  EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
  EXPECT_EQ(driverOpens(kDevicePathGuid), 0u);
  // Work done before the failure stays: variant and aperture are known.
  EXPECT_EQ(gDriver.core.PlatformVariant, 1u);
  EXPECT_EQ(gDriver.core.MmioBase, machine().registerBase());
}

// The controller bound by this driver as far as the firmware can tell: PCI I/O
// and Device Path held BY_DRIVER by the image, decoding on.
class BoundControllerTest : public MachineFixture {
 protected:
  // Makes the two opens with the image as agent and the controller as its own controller handle,
  // the form driverOpens() counts. A failed ASSERT here ends only this helper, not the calling
  // test.
  void bind() {
    void* io = nullptr;
    ASSERT_EQ(firmware().openProtocol(controllerHandle(), &kPciIoGuid, &io, image(), controllerHandle(),
                                      EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    void* dp = nullptr;
    ASSERT_EQ(firmware().openProtocol(controllerHandle(), &kDevicePathGuid, &dp, image(), controllerHandle(),
                                      EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(io);
    pciIo->Attributes(pciIo, EfiPciIoAttributeOperationEnable, kControllerDecodeAttributes, nullptr);
  }
};

// A writable array, since the name protocols take a non-const CHAR8 pointer, which a string
// literal does not convert to.
CHAR8 kEnUs[] = "en-US";

TEST_F(BoundControllerTest, ControllerNameOnlyForAControllerThisDriverHolds) {
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(firmware().findProtocol(image(), kComponentName2Guid));
  ASSERT_NE(names, nullptr);
  CHAR16* out = nullptr;
  // Asked before bind(), so the same call with the same arguments fails here and succeeds below;
  // only the driver's hold on the controller differs.
  EXPECT_EQ(names->GetControllerName(names, controllerHandle(), nullptr, kEnUs, &out), EFI_UNSUPPORTED);
  EXPECT_EQ(driverOpens(kPciIoGuid), 0u) << "the probe open was closed again";

  bind();
  ASSERT_EQ(names->GetControllerName(names, controllerHandle(), nullptr, kEnUs, &out), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"Movar(R) Graphics Controller");
  EXPECT_EQ(names->GetControllerName(names, controllerHandle(), nullptr, nullptr, &out), EFI_INVALID_PARAMETER);

  // The version-name protocol has a controller-name function of its own and must give the same
  // answer.
  auto* versionNames =
      static_cast<DRIVER_VERSION_NAME_PROTOCOL*>(firmware().findProtocol(image(), kDriverVersionNameGuid));
  ASSERT_NE(versionNames, nullptr);
  ASSERT_EQ(versionNames->GetControllerName(versionNames, controllerHandle(), nullptr, kEnUs, &out), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"Movar(R) Graphics Controller");
}

TEST_F(BoundControllerTest, ChildNamesComeFromTheChildRecord) {
  bind();
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(firmware().findProtocol(image(), kComponentName2Guid));
  DisplayOutput output{};
  output.Signature = kDisplayOutputSignature;
  output.OutputKind = kOutputKindHdmi;
  // Display indexes count from zero while names count from one, so index 2 gives the HDMI3
  // expected below.
  output.DisplayIndex = 2;
  OutputPair pair{kPairSingle, &output, nullptr, 0, nullptr, 0};
  DisplayChild child{};
  child.Signature = kDisplayChildSignature;
  child.Pair = &pair;
  // Fills child.NameTable from the pair. The child, pair and output are locals linked by pointers,
  // so they must outlive each lookup made through the handle.
  ASSERT_EQ(BuildChildName(&child), EFI_SUCCESS);

  EFI_HANDLE childHandle = nullptr;
  ASSERT_EQ(firmware().installProtocol(&childHandle, kChildPrivateGuid, &child), EFI_SUCCESS);
  CHAR16* out = nullptr;
  // Not yet a child of the controller.
  EXPECT_EQ(names->GetControllerName(names, controllerHandle(), childHandle, kEnUs, &out), EFI_UNSUPPORTED);

  void* io = nullptr;
  // Opening the parent's PCI I/O on behalf of childHandle is what makes it a child of the
  // controller in the firmware's records; the private record alone was not enough above.
  ASSERT_EQ(firmware().openProtocol(controllerHandle(), &kPciIoGuid, &io, image(), childHandle,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  ASSERT_EQ(names->GetControllerName(names, controllerHandle(), childHandle, kEnUs, &out), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"HDMI3");
  EXPECT_EQ(names->GetControllerName(names, controllerHandle(), childHandle, nullptr, &out), EFI_INVALID_PARAMETER);

  // A child handle without the private record is not one of ours.
  EFI_HANDLE stranger = nullptr;
  // Any protocol will do to create the handle. It is linked to the controller like the real child
  // and lacks only the private GUID, which is then the one reason left for refusal.
  ASSERT_EQ(firmware().installProtocol(&stranger, kLoadedImageGuid, &child), EFI_SUCCESS);
  ASSERT_EQ(firmware().openProtocol(controllerHandle(), &kPciIoGuid, &io, image(), stranger,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(names->GetControllerName(names, controllerHandle(), stranger, kEnUs, &out), EFI_UNSUPPORTED);
  // The child itself is on the stack, but its name table comes from the pool and has to be
  // released by hand.
  FreeUnicodeStringTable(child.NameTable);
}

TEST_F(BoundControllerTest, WholeControllerStopReleasesPciIoAndDecoding) {
  bind();
  // Makes sure decoding is on beforehand; otherwise the zero expected after Stop would prove
  // nothing.
  ASSERT_NE(machine().pci().command() & 0x7, 0);
  // Set by hand because bind() does not run Start. Stop must clear it again.
  gDriver.lifecycle.ControllerAlreadyStarted = TRUE;
  // Zero children and a null buffer ask for the controller itself to be stopped, not a list of its
  // children.
  EXPECT_EQ(binding()->Stop(binding(), controllerHandle(), 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gDriver.lifecycle.ControllerAlreadyStarted, FALSE);
  EXPECT_EQ(machine().pci().command() & 0x7, 0);
  EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
  EXPECT_EQ(driverOpens(kDevicePathGuid), 0u);
}

// An image whose controller cannot be stopped stays loaded: its Driver
// Binding, its timer and its children's interfaces would point into freed
// code. (A child of ours that is no child record fails the children's Stop.)
TEST_F(BoundControllerTest, UnloadIsRefusedWhileTheControllerStaysStarted) {
  bind();
  // Start did not run, so the driver state is given the PCI I/O pointer directly.
  gDriver.core.PciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(firmware().findProtocol(controllerHandle(), kPciIoGuid));
  // Only the address matters: it serves as the interface pointer and must be given again when the
  // protocol is uninstalled.
  int marker = 0;
  EFI_HANDLE stranger = nullptr;
  ASSERT_EQ(firmware().installProtocol(&stranger, kLoadedImageGuid, &marker), EFI_SUCCESS);
  void* io = nullptr;
  ASSERT_EQ(firmware().openProtocol(controllerHandle(), &kPciIoGuid, &io, image(), stranger,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);

  // Any error code will do; what counts is that the binding is still installed afterwards, so the
  // driver can be asked again.
  EXPECT_TRUE(EFI_ERROR(firmware().unloadImage(image())));
  EXPECT_TRUE(HasProtocol(firmware(), image(), kDriverBindingGuid));

  // Once the controller can be stopped, the unload goes through.
  ASSERT_EQ(firmware().closeProtocol(controllerHandle(), &kPciIoGuid, image(), stranger), EFI_SUCCESS);
  EXPECT_EQ(firmware().unloadImage(image()), EFI_SUCCESS);
  EXPECT_FALSE(HasProtocol(firmware(), image(), kDriverBindingGuid));
  EXPECT_EQ(driverOpens(kPciIoGuid), 0u);
  ASSERT_EQ(firmware().uninstallProtocol(stranger, kLoadedImageGuid, &marker), EFI_SUCCESS);
}

}  // namespace
}  // namespace drivertest
