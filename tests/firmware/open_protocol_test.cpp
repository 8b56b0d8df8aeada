// OpenProtocol arbitration, CloseProtocol and OpenProtocolInformation.
#include "firmware/firmware_fixture.h"

namespace fwtest {
namespace {

constexpr uint32_t kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr uint32_t kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr uint32_t kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr uint32_t kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr uint32_t kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr uint32_t kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Handles of the fixture, by role.
enum Who { kNone, kTarget, kAgentA, kAgentB, kCtlA, kCtlB, kStale };

// One open made before the call under test. Its roles are resolved through the handles array, and
// the handle opened is kTarget.
struct Open {
  Who agent, controller;
  uint32_t attributes;
};

// One row: make the prior opens on kTarget, issue the call described by handle, agent, controller
// and attributes, then compare the status, the returned interface and the records left. In
// GetProtocolTwiceCounts the prior open and the call are identical, so one record remains with an
// OpenCount of 2; in GetProtocolBesideExclusive the agents differ, so there are two records and
// the first still counts 1.
struct OpenCase {
  const char* name;
  std::vector<Open> prior;  // opens made first (each must succeed)
  Who handle, agent, controller;
  uint32_t attributes;
  // Passes a null Interface pointer, which the rows accept for kTest and refuse for kGet.
  bool nullInterface;
  EFI_STATUS expected;
  bool interfaceReturned;  // *Interface is the protocol's interface afterwards
  size_t records;          // open records on the protocol afterwards
  uint32_t firstCount;     // OpenCount of the first record afterwards (0: not checked)
};

// Agents here carry no Driver Binding, so a BY_DRIVER holder never lets go.
const OpenCase kCases[] = {
    {"ByDriverFirst", {}, kTarget, kAgentA, kCtlA, kByDriver, false, EFI_SUCCESS, true, 1, 1},
    {"ByDriverSameAgentAndController", {{kAgentA, kCtlA, kByDriver}}, kTarget, kAgentA, kCtlA, kByDriver, false,
     EFI_ALREADY_STARTED, true, 1, 1},
    {"ByDriverOtherAgent", {{kAgentA, kCtlA, kByDriver}}, kTarget, kAgentB, kCtlA, kByDriver, false,
     EFI_ACCESS_DENIED, false, 1, 0},
    {"ByDriverSameAgentOtherController", {{kAgentA, kCtlA, kByDriver}}, kTarget, kAgentA, kCtlB, kByDriver, false,
     EFI_ACCESS_DENIED, false, 1, 0},
    {"ByDriverAfterExclusive", {{kAgentA, kCtlA, kExclusive}}, kTarget, kAgentB, kCtlA, kByDriver, false,
     EFI_ACCESS_DENIED, false, 1, 0},
    {"ExclusiveAfterExclusiveSameAgent", {{kAgentA, kCtlA, kExclusive}}, kTarget, kAgentA, kCtlA, kExclusive, false,
     EFI_ACCESS_DENIED, false, 1, 0},
    {"ByDriverExclusiveAgainSameAgent", {{kAgentA, kCtlA, kByDriver | kExclusive}}, kTarget, kAgentA, kCtlA,
     kByDriver | kExclusive, false, EFI_ALREADY_STARTED, true, 1, 1},
    {"ExclusiveOverHolderThatCannotStop", {{kAgentA, kCtlA, kByDriver}}, kTarget, kAgentB, kCtlB, kExclusive, false,
     EFI_ACCESS_DENIED, false, 1, 0},
    {"ByDriverExclusiveOverHolderThatCannotStop", {{kAgentA, kCtlA, kByDriver}}, kTarget, kAgentB, kCtlB,
     kByDriver | kExclusive, false, EFI_ACCESS_DENIED, false, 1, 0},
    {"GetProtocolBesideExclusive", {{kAgentA, kCtlA, kExclusive}}, kTarget, kAgentB, kCtlB, kGet, false, EFI_SUCCESS,
     true, 2, 1},
    {"ByChildBesideByDriver", {{kAgentA, kCtlA, kByDriver}}, kTarget, kAgentA, kCtlB, kByChild, false, EFI_SUCCESS,
     true, 2, 1},
    {"GetProtocolTwiceCounts", {{kAgentA, kCtlA, kGet}}, kTarget, kAgentA, kCtlA, kGet, false, EFI_SUCCESS, true, 1,
     2},
    {"GetProtocolWithoutAgentLeavesNoRecord", {}, kTarget, kNone, kNone, kGet, false, EFI_SUCCESS, true, 0, 0},
    {"ByHandleProtocol", {}, kTarget, kAgentA, kNone, kByHandle, false, EFI_SUCCESS, true, 1, 1},
    {"TestProtocolNullInterface", {}, kTarget, kAgentA, kCtlA, kTest, true, EFI_SUCCESS, false, 0, 0},
    {"TestProtocolBesideExclusive", {{kAgentA, kCtlA, kExclusive}}, kTarget, kAgentB, kCtlB, kTest, true,
     EFI_SUCCESS, false, 1, 0},
    {"GetProtocolNullInterface", {}, kTarget, kAgentA, kCtlA, kGet, true, EFI_INVALID_PARAMETER, false, 0, 0},
    {"ByChildOnItself", {}, kTarget, kAgentA, kTarget, kByChild, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"ByChildWithoutController", {}, kTarget, kAgentA, kNone, kByChild, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"ByDriverWithoutController", {}, kTarget, kAgentA, kNone, kByDriver, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"ByDriverWithoutAgent", {}, kTarget, kNone, kCtlA, kByDriver, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"ExclusiveWithoutAgent", {}, kTarget, kNone, kCtlA, kExclusive, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"ByDriverStaleAgent", {}, kTarget, kStale, kCtlA, kByDriver, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"StaleHandle", {}, kStale, kAgentA, kCtlA, kGet, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"NoAttributes", {}, kTarget, kAgentA, kCtlA, 0, false, EFI_INVALID_PARAMETER, false, 0, 0},
    {"TwoAttributeKinds", {}, kTarget, kAgentA, kCtlA, kByDriver | kGet, false, EFI_INVALID_PARAMETER, false, 0, 0},
};

class OpenProtocolRules : public FirmwareTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenProtocolRules, FollowsAttributeRules) {
  const OpenCase& c = GetParam();
  uint32_t target = 0x1234;
  // Index 5 is used by no other agent here. Removing the marker takes away the handle's protocol,
  // so the value in stale no longer names a live handle, which the ByDriverStaleAgent and
  // StaleHandle rows need.
  EFI_HANDLE stale = makeAgent(5);
  ASSERT_EQ(fw.uninstallProtocol(stale, kMarkerGuid, &markers[5]), EFI_SUCCESS);
  // Indexed by Who, so the order must match the enum: kNone is 0 and gives nullptr, kTarget is 1,
  // and kStale is 6 and comes last. Reordering one without the other makes rows test the wrong
  // handles.
  const EFI_HANDLE handles[] = {nullptr,     makeHandle(kBusIoGuid, &target), makeAgent(0), makeAgent(1),
                                makeAgent(2), makeAgent(3),                    stale};
  EFI_GUID guid = kBusIoGuid;
  // A failed prior open ends the test here, since the expected result only makes sense against the
  // state these opens set up.
  for (const Open& o : c.prior) {
    void* iface = nullptr;
    ASSERT_EQ(bs->OpenProtocol(handles[kTarget], &guid, &iface, handles[o.agent], handles[o.controller],
                               o.attributes),
              EFI_SUCCESS);
  }

  void* iface = reinterpret_cast<void*>(0x1);  // must be overwritten unless the call fails its argument checks
  EXPECT_EQ(bs->OpenProtocol(handles[c.handle], &guid, c.nullInterface ? nullptr : &iface, handles[c.agent],
                             handles[c.controller], c.attributes),
            c.expected);
  // After EFI_INVALID_PARAMETER the contents of iface are left unchecked. In the other rows that
  // pass a pointer, a refusal such as EFI_ACCESS_DENIED must store nullptr, while
  // EFI_ALREADY_STARTED still hands back &target.
  if (!c.nullInterface && c.expected != EFI_INVALID_PARAMETER) {
    EXPECT_EQ(iface, c.interfaceReturned ? static_cast<void*>(&target) : nullptr);
  }
  // Read from kTarget even when the row opens another handle, so StaleHandle also shows that the
  // refused call left no record on the target.
  const auto opens = fw.openInformation(handles[kTarget], kBusIoGuid);
  EXPECT_EQ(opens.size(), c.records);
  // The empty check keeps opens[0] in range when the size expectation above has already failed, as
  // EXPECT does not stop the test.
  if (c.firstCount != 0 && !opens.empty()) {
    EXPECT_EQ(opens[0].openCount, c.firstCount);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenProtocolRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, OpenMissingProtocolIsUnsupportedAndClearsInterface) {
  EFI_HANDLE h = makeAgent(0);
  EFI_GUID absent = kAbsentGuid;
  // Starts non-null so that the clearing can be seen.
  void* iface = &markers[1];
  EXPECT_EQ(bs->OpenProtocol(h, &absent, &iface, h, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_UNSUPPORTED);
  EXPECT_EQ(iface, nullptr);
  // EFI_OPEN_PROTOCOL_TEST_PROTOCOL permits a null Interface, so the status here comes from the
  // missing protocol and not from an argument check.
  EXPECT_EQ(bs->OpenProtocol(h, &absent, nullptr, h, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_UNSUPPORTED);
}

// Three opens by one agent make three records: two for ctl with different attributes and one for
// other. One close for the pair (a, ctl) takes both of its records, whatever their attributes, and
// leaves the one for other.
TEST_F(FirmwareTest, CloseProtocolRemovesEveryOpenOfAgentAndController) {
  uint32_t target = 0;
  EFI_HANDLE h = makeHandle(kBusIoGuid, &target);
  EFI_HANDLE a = makeAgent(0), ctl = makeAgent(1), other = makeAgent(2);
  EFI_GUID guid = kBusIoGuid;
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(h, &guid, &iface, a, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(h, &guid, &iface, a, ctl, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(bs->OpenProtocol(h, &guid, &iface, a, other, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);

  EXPECT_EQ(bs->CloseProtocol(h, &guid, a, ctl), EFI_SUCCESS);
  const auto opens = fw.openInformation(h, kBusIoGuid);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].controller, other);
  // The first close took both records, so a repeat finds nothing for the pair.
  EXPECT_EQ(bs->CloseProtocol(h, &guid, a, ctl), EFI_NOT_FOUND);
  EFI_GUID absent = kAbsentGuid;
  EXPECT_EQ(bs->CloseProtocol(h, &absent, a, other), EFI_NOT_FOUND);
  EXPECT_EQ(bs->CloseProtocol(h, &guid, nullptr, other), EFI_INVALID_PARAMETER);
  // With the BY_DRIVER open gone, another agent may take the interface.
  EXPECT_EQ(bs->OpenProtocol(h, &guid, &iface, other, other, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
}

// Opens with the same agent, controller and attributes fold into one entry, so the four opens here
// give two entries: the BY_DRIVER one with a count of 1 and the GET_PROTOCOL one with a count of
// 3.
TEST_F(FirmwareTest, OpenProtocolInformationReportsOpensInPoolBuffer) {
  uint32_t target = 0;
  EFI_HANDLE h = makeHandle(kBusIoGuid, &target);
  EFI_HANDLE a = makeAgent(0), ctl = makeAgent(1);
  EFI_GUID guid = kBusIoGuid;
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(h, &guid, &iface, a, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(bs->OpenProtocol(h, &guid, &iface, a, a, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(h, &guid, &entries, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].AgentHandle, a);
  EXPECT_EQ(entries[0].ControllerHandle, ctl);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(entries[0].OpenCount, 1u);
  EXPECT_EQ(entries[1].Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ(entries[1].OpenCount, 3u);
  // The returned array is the sole live pool block, so the handles and opens made above hold
  // nothing in the pool. The caller owns the array, and freeing it brings the count back to 0.
  EXPECT_EQ(fw.poolStatistics().liveBlocks, 1u);
  EXPECT_EQ(bs->FreePool(entries), EFI_SUCCESS);
  EXPECT_EQ(fw.poolStatistics().liveBlocks, 0u);

  EFI_GUID absent = kAbsentGuid;
  // A missing protocol gives EFI_NOT_FOUND here, where OpenProtocol answers EFI_UNSUPPORTED.
  EXPECT_EQ(bs->OpenProtocolInformation(h, &absent, &entries, &count), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace fwtest
