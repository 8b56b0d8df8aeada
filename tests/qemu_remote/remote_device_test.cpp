// The remote device as QEMU's PCI proxy talks to it, without QEMU: messages
// written to a socket pair the way the proxy writes them (a 16-byte header,
// the payload, descriptors as SCM_RIGHTS), and what the device answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/common/virtual_clock.h"
#include "sim/display/controller.h"
#include "sim/machine/machine.h"
#include "sim/qemu_remote/mpqemu_channel.h"
#include "sim/qemu_remote/remote_device.h"

namespace {

namespace fs = std::filesystem;
using sim::qemu_remote::BarAccessPayload;
using sim::qemu_remote::Command;
using sim::qemu_remote::PciConfigPayload;

// Holds both ends of the socket pair in one thread: fds_[0] plays the proxy, fds_[1] serves the
// device's channel. This works without a second thread because the messages are small enough to
// wait in the socket's buffer.
class Proxy {
 public:
  Proxy() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    channel_.emplace(fds_[1]);
  }
  ~Proxy() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // Sends one message as the proxy does; `fd` rides on the header.
  template <typename T>
  void send(Command command, const T& payload, int fd = -1) {
    // The explicit pad puts size at offset 8 and leaves no indeterminate bytes in the 16 that are
    // sent.
    struct {
      int32_t command;
      uint32_t pad;
      uint64_t size;
    } header{int32_t(command), 0, sizeof(T)};
    iovec iov{&header, sizeof header};
    // Aligned because CMSG_FIRSTHDR hands back a cmsghdr pointer into it. CMSG_SPACE counts the
    // trailing padding the buffer needs; CMSG_LEN below gives the length without it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // Two writes, so that the descriptor is attached to the header's bytes and the payload follows
    // as plain stream data.
    ASSERT_EQ(sendmsg(fds_[0], &msg, 0), ssize_t(sizeof header));
    ASSERT_EQ(write(fds_[0], &payload, sizeof payload), ssize_t(sizeof payload));
  }
  sim::qemu_remote::Channel& remote() { return *channel_; }
  // The reply the proxy reads back: header then the 64-bit value.
  uint64_t readReply() {
    uint8_t bytes[24];
    size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = read(fds_[0], bytes + got, sizeof bytes - got);
      if (n <= 0) return ~0ull;
      got += size_t(n);
    }
    int32_t command;
    uint64_t size, value;
    std::memcpy(&command, bytes, 4);
    std::memcpy(&size, bytes + 8, 8);
    std::memcpy(&value, bytes + 16, 8);
    EXPECT_EQ(command, int32_t(Command::kReturn));
    EXPECT_EQ(size, 8u);
    return value;
  }

 private:
  int fds_[2];
  std::optional<sim::qemu_remote::Channel> channel_;
};

TEST(MpqemuChannel, ReadsHeaderPayloadAndDescriptorsAndAnswersWithAReturn) {
  Proxy proxy;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  proxy.send(Command::kPciConfigRead, PciConfigPayload{0x10, 0, 4}, pipeFds[0]);
  const auto m = proxy.remote().receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->command, Command::kPciConfigRead);
  const auto p = m->as<PciConfigPayload>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->address, 0x10u);
  EXPECT_EQ(p->length, 4);
  ASSERT_EQ(m->fds.size(), 1u);
  // Passing a descriptor over the socket creates a new one in the receiver, so these are closed in
  // addition to the pipe's own two ends.
  for (int fd : m->fds) close(fd);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_FALSE(m->as<BarAccessPayload>()) << "a payload of another size is not a BAR access";
  proxy.remote().reply(0x1234);
  EXPECT_EQ(proxy.readReply(), 0x1234u);
}

TEST(MpqemuChannel, RefusesAnUnknownCommandAndAnOversizedPayload) {
  // Each header has one thing wrong, the command in the first and the size in the second. No
  // payload is ever written and the sending end stays open, so the channel must refuse on the
  // header alone; waiting for the 4096 bytes would block the test.
  for (const auto& [command, size] : {std::pair{int32_t(99), uint64_t(0)}, std::pair{int32_t(4), uint64_t(4096)}}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const struct {
      int32_t command;
      uint32_t pad;
      uint64_t size;
    } header{command, 0, size};
    ASSERT_EQ(write(fds[0], &header, sizeof header), ssize_t(sizeof header));
    sim::qemu_remote::Channel channel(fds[1]);
    EXPECT_THROW(channel.receive(), std::runtime_error) << command << ", " << size;
    close(fds[0]);
    close(fds[1]);
  }
}

// Calls the device's message handler directly, without a socket. The scenario is loaded in SetUp,
// after the controller and the device have been built on the machine, so neither may rely on its
// contents at construction.
class RemoteDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.configureFile(fs::path(GOP_SOURCE_DIR) / "firmware_test" / "scenario" / "ovmf_panel.json");
  }
  // Builds the message as it would arrive, the payload as raw bytes. All ones stand for a message
  // the handler gave no value for; callers that write ignore the result.
  uint64_t config(Command c, uint32_t address, uint32_t value, int length) {
    sim::qemu_remote::Message m;
    m.command = c;
    PciConfigPayload p{address, value, length};
    m.payload.resize(sizeof p);
    std::memcpy(m.payload.data(), &p, sizeof p);
    return device.handle(m).value_or(~0ull);
  }
  uint64_t bar(Command c, uint64_t address, uint64_t value, unsigned size) {
    sim::qemu_remote::Message m;
    m.command = c;
    BarAccessPayload p{address, value, size, 1, {}};
    m.payload.resize(sizeof p);
    std::memcpy(m.payload.data(), &p, sizeof p);
    return device.handle(m).value_or(~0ull);
  }
  // Declaration order matters: each of these is constructed from the ones above it and is
  // destroyed before them.
  sim::VirtualClock clock;
  sim::Machine machine{clock};
  sim::DisplayController controller{machine};
  // A ROM of 139,776 bytes: QEMU maps 256 KiB for it.
  sim::qemu_remote::RemoteDevice device{machine, controller, 139776};
};

// Firmware sizes the ROM BAR by writing all ones and reading back; the
// device answers for the ROM QEMU maps, keeps the address and enable bit.
TEST_F(RemoteDeviceTest, ConfigurationSpaceIsTheScenariosWithTheRomBarSizedForTheRom) {
  // The vendor ID is the low half, 0x7E57, and the device ID the high half. The next read takes
  // the two class bytes: base class 3, a display controller, with subclass 0, VGA.
  EXPECT_EQ(config(Command::kPciConfigRead, 0x00, 0, 4), 0x7E007E57u);
  EXPECT_EQ(config(Command::kPciConfigRead, 0x0A, 0, 2), 0x0300u);
  config(Command::kPciConfigWrite, 0x30, 0xFFFFFFFE, 4);
  // The lowest writable address bit gives the size: 0xFFFC0000 means 0x40000 bytes, 256 KiB, the
  // next power of two above 139,776.
  EXPECT_EQ(config(Command::kPciConfigRead, 0x30, 0, 4), 0xFFFC0000u);
  config(Command::kPciConfigWrite, 0x30, 0xFEB00001, 4);
  EXPECT_EQ(config(Command::kPciConfigRead, 0x30, 0, 4), 0xFEB00001u);
  // A two-byte read at offset 2 of the register returns its upper half.
  EXPECT_EQ(config(Command::kPciConfigRead, 0x32, 0, 2), 0xFEB0u);
  // BAR sizing as the proxy probes it: 32-bit BARs only.
  config(Command::kPciConfigWrite, 0x10, 0xFFFFFFFF, 4);
  // The low four bits of a memory BAR are fixed flags, so they read back zero even after writing
  // all ones. For BAR2 only the two type bits are checked, which leaves the prefetchable bit free.
  EXPECT_EQ(config(Command::kPciConfigRead, 0x10, 0, 4) & 0xF, 0u) << "BAR0 is a 32-bit memory BAR";
  config(Command::kPciConfigWrite, 0x18, 0xFFFFFFFF, 4);
  EXPECT_EQ(config(Command::kPciConfigRead, 0x18, 0, 4) & 0x6, 0u) << "BAR2 is a 32-bit memory BAR";
}

// BAR accesses carry guest-physical addresses: decoded against the BARs as
// programmed, only while memory decoding is on.
TEST_F(RemoteDeviceTest, BarAccessesReachTheRegistersAndGraphicsMemoryWhileDecoded) {
  config(Command::kPciConfigWrite, 0x10, 0xC0000000, 4);
  config(Command::kPciConfigWrite, 0x18, 0x80000000, 4);
  // A register no model claims: plain storage.
  uint32_t kStorage = 0x1000;
  while (kStorage < 0x800000 && !machine.modelAt(kStorage).empty()) kStorage += 0x1000;
  // The search steps through the registers in 4 KiB units; this stops the test if it found no free
  // one below 8 MiB.
  ASSERT_LT(kStorage, 0x800000u);
  config(Command::kPciConfigWrite, 0x04, 0x0000, 2);
  bar(Command::kBarWrite, 0xC0000000 + kStorage, 0x5A5A1234, 4);
  // peek looks at the register directly, without going through the BARs, so it can tell what
  // happened while decoding was off.
  EXPECT_NE(machine.bus().peek(kStorage), 0x5A5A1234u) << "written while memory decoding was off";
  // Bit 1 of the command register turns memory decoding on, bit 2 bus mastering.
  config(Command::kPciConfigWrite, 0x04, 0x0006, 2);
  bar(Command::kBarWrite, 0xC0000000 + kStorage, 0x5A5A1234, 4);
  EXPECT_EQ(machine.bus().peek(kStorage), 0x5A5A1234u);
  EXPECT_EQ(bar(Command::kBarRead, 0xC0000000 + kStorage, 0, 4), 0x5A5A1234u);
  EXPECT_EQ(bar(Command::kBarRead, 0xC0000000 + kStorage + 2, 0, 2), 0x5A5Au) << "a narrower read takes its part";
  bar(Command::kBarWrite, 0x80000000 + 0x1000, 0x1122334455667788ull, 8);
  uint64_t inMemory = 0;
  // Reads the aperture's own bytes, which shows that an offset in BAR2 is the same offset in
  // graphics memory.
  std::memcpy(&inMemory, machine.aperture().data() + 0x1000, 8);
  EXPECT_EQ(inMemory, 0x1122334455667788ull);
  // Little-endian, the value is stored as 88 77 66 55 and so on, so the byte at offset 3 is 0x55.
  EXPECT_EQ(bar(Command::kBarRead, 0x80000000 + 0x1003, 0, 1), 0x55u);
  EXPECT_EQ(bar(Command::kBarRead, 0x10000000, 0, 4), ~0ull) << "an address no BAR decodes";
}

TEST_F(RemoteDeviceTest, TheHarnessRegisterWritesASnapshotBeforeTheWriteCompletes) {
  const fs::path root = fs::path(GOP_BINARY_DIR) / "remote_device_test";
  // A report left by an earlier run would otherwise satisfy the check below.
  fs::remove_all(root);
  device.setSnapshotRoot(root);
  // The value written names the snapshot's directory. The file is opened right after the call with
  // no waiting, so it must be complete by the time the handler returns.
  config(Command::kPciConfigWrite, 0xFC, 7, 4);
  std::ifstream in(root / "snapshot-7" / "report.json");
  ASSERT_TRUE(in);
  const nlohmann::json r = nlohmann::json::parse(in);
  ASSERT_EQ(r["scanout"]["displays"].size(), 1u);
  // The display is listed although it shows nothing: no driver has run against this machine, so
  // the snapshot describes the state before any programming.
  EXPECT_FALSE(r["scanout"]["displays"][0]["signal"].get<bool>()) << "nothing programmed yet";
  EXPECT_TRUE(r.contains("display_core"));
  EXPECT_TRUE(r["links"]["training"].is_array());
  // The register does not keep the number written to it.
  EXPECT_EQ(config(Command::kPciConfigRead, 0xFC, 0, 4), 0u);
}

}  // namespace
