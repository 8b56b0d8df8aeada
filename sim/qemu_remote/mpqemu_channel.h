// The messages of QEMU's multi-process device protocol ("mpqemu"), as the
// PCI proxy device (x-pci-proxy-dev) sends them over its UNIX socket, and the
// socket end the remote device reads them from and answers on. Each message
// is a 16-byte header (command, payload size) followed by the payload; file
// descriptors ride on the header as SCM_RIGHTS. Every command but the
// asynchronous ones (memory map, interrupt descriptors) waits for one reply
// (MPQEMU_CMD_RET) carrying a 64-bit value.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::qemu_remote {

enum class Command : int32_t {
  kSyncSysmem = 0,  // guest RAM regions as file descriptors (no reply)
  kReturn = 1,      // the reply
  kPciConfigWrite = 2,
  kPciConfigRead = 3,
  kBarWrite = 4,
  kBarRead = 5,
  kSetIrqFd = 6,  // interrupt and resample event descriptors (no reply)
  kDeviceReset = 7,
  kCount = 8,
};

constexpr int kMaxFds = 8;

// Payloads, laid out as the proxy's x86-64 build lays out its C structs.
struct PciConfigPayload {
  uint32_t address;
  uint32_t value;
  int32_t length;
};
static_assert(sizeof(PciConfigPayload) == 12);

struct BarAccessPayload {
  uint64_t address;  // guest-physical (memory) or port (I/O)
  uint64_t value;
  uint32_t size;
  uint8_t memory;  // bool
  uint8_t pad[3];
};
static_assert(sizeof(BarAccessPayload) == 24);

struct SyncSysmemPayload {
  int32_t regions;
  uint32_t pad;
  uint64_t guestAddresses[kMaxFds];
  uint64_t sizes[kMaxFds];
  int64_t offsets[kMaxFds];
};
static_assert(sizeof(SyncSysmemPayload) == 200);

struct Message {
  Command command = Command::kReturn;
  std::vector<uint8_t> payload;
  std::vector<int> fds;  // owned by the receiver
  template <typename T>
  std::optional<T> as() const {
    if (payload.size() != sizeof(T)) return std::nullopt;
    T t;
    __builtin_memcpy(&t, payload.data(), sizeof t);
    return t;
  }
};

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  // The next message; nullopt at the end of the stream. Throws
  // std::runtime_error on a malformed header or a failed read.
  std::optional<Message> receive();
  // Sends the reply to the message just received.
  void reply(uint64_t value);

 private:
  bool readAll(uint8_t* data, size_t length, std::vector<int>* fds);
  int fd_;
};

// Name of a command for diagnostics.
std::string commandName(Command command);

}  // namespace sim::qemu_remote
