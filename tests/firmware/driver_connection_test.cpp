// ConnectController / DisconnectController with the child-creating bus
// driver and a leaf driver that binds to the children.
#include "firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// Connects and disconnects drivers on one controller handle and checks the order of the resulting
// driver calls. The test drivers append their Supported, Start and Stop calls to the shared log,
// which the tests read next to the firmware's own record of children and bound drivers. With
// default options the bus driver creates two children, and the leaf driver binds to those, which
// gives a tree of two levels. Tests of disconnection clear the log after connecting, so that its
// indexes count stops alone.
class Connection : public FirmwareTest {
 protected:
  BusIo io{1};
  // Base class members are built first, so the firmware is ready when this initializer installs
  // the interface.
  EFI_HANDLE ctl = makeHandle(kBusIoGuid, &io);

  BusDriverOptions leafOptions() {
    BusDriverOptions o;
    o.name = "leaf";
    // Binding to the children's protocol makes this driver decline ctl itself, and with no
    // children of its own it ends the tree.
    o.bindGuid = kChildIoGuid;
    o.childCount = 0;
    return o;
  }
};

TEST_F(Connection, StartCreatesChildrenOpenedByChildController) {
  EFI_HANDLE drv = nullptr;
  BusDriver bus(bs, &drv, {}, &log);
  ASSERT_EQ(bs->ConnectController(ctl, nullptr, nullptr, FALSE), EFI_SUCCESS);

  EXPECT_EQ(kinds("bus"), (std::vector<CallKind>{CallKind::Supported, CallKind::Start}));
  const auto children = fw.childrenOf(ctl);
  ASSERT_EQ(children.size(), 2u);
  for (EFI_HANDLE c : children) {
    EXPECT_NE(fw.findProtocol(c, EFI_GUID(EFI_DEVICE_PATH_PROTOCOL_GUID)), nullptr);
    EXPECT_NE(fw.findProtocol(c, kChildIoGuid), nullptr);
  }
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{drv});

  // Connecting again finds the controller bound: success without a second Start.
  EXPECT_EQ(bs->ConnectController(ctl, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The log still holds the first connect, so a count of one means that the second call added no
  // Start.
  EXPECT_EQ(calls("bus", CallKind::Start).size(), 1u);
}

TEST_F(Connection, NotFoundWhenNoDriverSupportsTheController) {
  EFI_HANDLE drv = nullptr;
  BusDriver leaf(bs, &drv, leafOptions(), &log);
  EXPECT_EQ(bs->ConnectController(ctl, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // The driver was asked and declined, because ctl carries the bus protocol and not the one the
  // leaf binds to.
  EXPECT_EQ(kinds("leaf"), std::vector<CallKind>{CallKind::Supported});
  EXPECT_EQ(bs->ConnectController(makeAgent(0), nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(nullptr, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(Connection, RemainingDevicePathReachesSupportedAndStart) {
  EFI_HANDLE drv = nullptr;
  BusDriver bus(bs, &drv, {}, &log);
  // A lone end node; its length of 4 is stored low byte first. The checks below compare addresses,
  // so this very object has to reach the driver.
  EFI_DEVICE_PATH_PROTOCOL remaining = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  ASSERT_EQ(bs->ConnectController(ctl, nullptr, &remaining, FALSE), EFI_SUCCESS);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].remaining, &remaining);
  EXPECT_EQ(log[1].remaining, &remaining);
}

TEST_F(Connection, HigherVersionWinsUnlessTheCallerListsADriver) {
  BusDriverOptions low, high;
  low.name = "low";
  low.version = 1;
  high.name = "high";
  high.version = 7;
  EFI_HANDLE lowHandle = nullptr, highHandle = nullptr;
  BusDriver lowDriver(bs, &lowHandle, low, &log);
  BusDriver highDriver(bs, &highHandle, high, &log);

  ASSERT_EQ(fw.connectController(ctl), EFI_SUCCESS);
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{highHandle});
  EXPECT_TRUE(calls("low", CallKind::Start).empty());
  // A bound controller reports success without a new Start, so the first driver has to go before
  // the preference can show.
  ASSERT_EQ(fw.disconnectController(ctl), EFI_SUCCESS);

  // The list ends with a null handle. Version 1 now wins over version 7 because its driver is
  // listed.
  EFI_HANDLE preferred[] = {lowHandle, nullptr};
  ASSERT_EQ(bs->ConnectController(ctl, preferred, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{lowHandle});
}

TEST_F(Connection, RecursiveConnectBindsDriversToChildren) {
  EFI_HANDLE busHandle = nullptr, leafHandle = nullptr;
  BusDriver bus(bs, &busHandle, {}, &log);
  BusDriver leaf(bs, &leafHandle, leafOptions(), &log);

  ASSERT_EQ(bs->ConnectController(ctl, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The leaf driver could bind to the children, but a connect that is not recursive stops at the
  // controller.
  for (EFI_HANDLE c : fw.childrenOf(ctl)) EXPECT_TRUE(fw.driversOf(c).empty());

  // The controller is already bound, yet the recursive call still goes down to its children, whose
  // number stays at two.
  ASSERT_EQ(bs->ConnectController(ctl, nullptr, nullptr, TRUE), EFI_SUCCESS);
  const auto children = fw.childrenOf(ctl);
  ASSERT_EQ(children.size(), 2u);
  for (EFI_HANDLE c : children) EXPECT_EQ(fw.driversOf(c), std::vector<EFI_HANDLE>{leafHandle});
  // Children are connected with a NULL remaining device path.
  for (const Call* c : calls("leaf", CallKind::Start)) EXPECT_EQ(c->remaining, nullptr);
}

TEST_F(Connection, DisconnectStopsGrandchildrenThenChildrenThenController) {
  EFI_HANDLE busHandle = nullptr, leafHandle = nullptr;
  BusDriver bus(bs, &busHandle, {}, &log);
  BusDriver leaf(bs, &leafHandle, leafOptions(), &log);
  ASSERT_EQ(bs->ConnectController(ctl, nullptr, nullptr, TRUE), EFI_SUCCESS);
  const auto children = fw.childrenOf(ctl);
  ASSERT_EQ(children.size(), 2u);
  // Drops the Supported and Start entries, so entries 0 to 3 below are the stops.
  log.clear();

  ASSERT_EQ(bs->DisconnectController(ctl, nullptr, nullptr), EFI_SUCCESS);
  // The leaf driver lets go of each child before the bus driver destroys them,
  // and the bus driver stops its children before the controller.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].driver, "leaf");
  EXPECT_EQ(log[0].controller, children[0]);
  EXPECT_EQ(log[1].driver, "leaf");
  EXPECT_EQ(log[1].controller, children[1]);
  EXPECT_EQ(log[2].driver, "bus");
  // The bus driver is stopped twice: first with both children in one call, then with an empty
  // list, which means the controller itself.
  EXPECT_EQ(log[2].children, children);
  EXPECT_EQ(log[3].driver, "bus");
  EXPECT_TRUE(log[3].children.empty());

  for (EFI_HANDLE c : children) EXPECT_FALSE(fw.isHandle(c));
  EXPECT_TRUE(fw.openInformation(ctl, kBusIoGuid).empty());
  EXPECT_EQ(fw.poolStatistics().liveBlocks, 0u);
  // Nothing bound any more.
  EXPECT_EQ(bs->DisconnectController(ctl, nullptr, nullptr), EFI_SUCCESS);
  // Success here means there was nothing to do; the log has not grown.
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(Connection, DisconnectOneChildKeepsControllerUntilTheLastGoes) {
  EFI_HANDLE busHandle = nullptr;
  BusDriver bus(bs, &busHandle, {}, &log);
  ASSERT_EQ(fw.connectController(ctl), EFI_SUCCESS);
  const auto children = fw.childrenOf(ctl);
  ASSERT_EQ(children.size(), 2u);
  log.clear();

  ASSERT_EQ(bs->DisconnectController(ctl, nullptr, children[0]), EFI_SUCCESS);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].children, std::vector<EFI_HANDLE>{children[0]});
  // The other child is still alive, so the driver stays bound and gets no Stop for the controller.
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{busHandle});

  ASSERT_EQ(bs->DisconnectController(ctl, busHandle, children[1]), EFI_SUCCESS);
  // Removing the last child adds two entries to the first one: a Stop for that child and a Stop
  // for the controller.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].children, std::vector<EFI_HANDLE>{children[1]});
  EXPECT_TRUE(log[2].children.empty());
  EXPECT_TRUE(fw.driversOf(ctl).empty());
}

TEST_F(Connection, DisconnectReportsStopFailureAndChildrenLeftBehind) {
  EFI_HANDLE busHandle = nullptr;
  BusDriverOptions options;
  options.refuseStop = true;
  BusDriver bus(bs, &busHandle, options, &log);
  ASSERT_EQ(fw.connectController(ctl), EFI_SUCCESS);
  EXPECT_EQ(fw.disconnectController(ctl), EFI_DEVICE_ERROR);
  // A refused Stop leaves the tree as it was, with both children in place.
  EXPECT_EQ(fw.childrenOf(ctl).size(), 2u);

  // Stop(children) claims success but destroys nothing: the controller is
  // not stopped under its live children.
  bus.options().refuseStop = false;
  bus.options().keepChildrenOnStop = true;
  log.clear();
  EXPECT_EQ(fw.disconnectController(ctl), EFI_DEVICE_ERROR);
  // One Stop, the one for the children. The firmware looks whether they are really gone before it
  // goes on to the controller.
  EXPECT_EQ(kinds("bus"), std::vector<CallKind>{CallKind::Stop});
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{busHandle});

  // Now the driver destroys its children when told to, so the same disconnect runs to its end and
  // frees the pool memory.
  bus.options().keepChildrenOnStop = false;
  EXPECT_EQ(fw.disconnectController(ctl), EFI_SUCCESS);
  EXPECT_EQ(fw.poolStatistics().liveBlocks, 0u);
}

TEST_F(Connection, ExclusiveOpenDisconnectsTheBoundDriver) {
  EFI_HANDLE busHandle = nullptr;
  BusDriver bus(bs, &busHandle, {}, &log);
  ASSERT_EQ(fw.connectController(ctl), EFI_SUCCESS);
  EFI_HANDLE agent = makeAgent(0);
  EFI_GUID guid = kBusIoGuid;
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(ctl, &guid, &iface, agent, ctl, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(iface, &io);
  // The exclusive open takes the bound driver off first, with one Stop for the two children and
  // one for the controller.
  EXPECT_EQ(calls("bus", CallKind::Stop).size(), 2u);
  EXPECT_TRUE(fw.childrenOf(ctl).empty());
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{agent});
  // While held exclusively, the bus driver cannot bind again.
  EXPECT_EQ(fw.connectController(ctl), EFI_SUCCESS);
  // The single Start is the one from the connect at the top of the test.
  EXPECT_EQ(calls("bus", CallKind::Start).size(), 1u);
  // The agent is a bare handle with no driver behind it, so the test closes its open itself,
  // naming the same agent and controller as when it opened.
  EXPECT_EQ(bs->CloseProtocol(ctl, &guid, agent, ctl), EFI_SUCCESS);
}

}  // namespace
}  // namespace fwtest
