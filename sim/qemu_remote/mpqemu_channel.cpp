/*
 * Reads protocol messages from a connected stream socket and writes back replies. Channel::receive
 * takes a fixed 16-byte header, collecting any descriptors that arrive with it, checks command and
 * size, then reads the payload into the returned Message; both parts go through readAll, which
 * turns short reads into complete ones. Channel::reply sends a header and a 64-bit value from one
 * buffer. The size field is the stream's sole framing, so a payload must be consumed exactly
 * before the next header can be read.
 */
#include "sim/qemu_remote/mpqemu_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim::qemu_remote {

namespace {

struct Header {
  int32_t command;
  uint32_t pad;
  uint64_t size;
};
static_assert(sizeof(Header) == 16);

// The largest payload (the memory map).
constexpr size_t kMaxPayload = sizeof(SyncSysmemPayload);

}  // namespace

// Returns false only when the peer closed before the first byte; a close later in the block
// throws, so an orderly end is told apart from a truncated message.
bool Channel::readAll(uint8_t* data, size_t length, std::vector<int>* fds) {
  size_t done = 0;
  while (done < length) {
    iovec iov{data + done, length - done};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = fds != nullptr ? control : nullptr;
    msg.msg_controllen = fds != nullptr ? sizeof control : 0;
    const ssize_t n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("mpqemu: read failed: ") + std::strerror(errno));
    if (fds != nullptr) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the aligned control header too: with a 16-byte header, a cmsg_len of 24
        // leaves 8 bytes, or two descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int f;
          std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
          fds->push_back(f);
        }
      }
    }
    if (n == 0) {
      if (done == 0) return false;
      throw std::runtime_error("mpqemu: the stream ended inside a message");
    }
    done += size_t(n);
  }
  return true;
}

std::optional<Message> Channel::receive() {
  Header h{};
  Message m;
  if (!readAll(reinterpret_cast<uint8_t*>(&h), sizeof h, &m.fds)) return std::nullopt;
  if (h.command < 0 || h.command >= int32_t(Command::kCount))
    throw std::runtime_error("mpqemu: unknown command " + std::to_string(h.command));
  // Checked before resize, so a header cannot demand an allocation beyond the largest payload.
  if (h.size > kMaxPayload) throw std::runtime_error("mpqemu: payload of " + std::to_string(h.size) + " bytes");
  m.command = Command(h.command);
  m.payload.resize(size_t(h.size));
  if (h.size != 0 && !readAll(m.payload.data(), m.payload.size(), nullptr))
    throw std::runtime_error("mpqemu: the stream ended before a payload");
  return m;
}

void Channel::reply(uint64_t value) {
  struct {
    Header h;
    uint64_t value;
  } r{{int32_t(Command::kReturn), 0, sizeof(uint64_t)}, value};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  size_t left = sizeof r;
  while (left > 0) {
    // send may take just part of the 24 bytes, hence the loop; MSG_NOSIGNAL makes a closed peer an
    // EPIPE error instead of a process-ending SIGPIPE.
    const ssize_t n = send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("mpqemu: write failed: ") + std::strerror(errno));
    p += n;
    left -= size_t(n);
  }
}

std::string commandName(Command command) {
  switch (command) {
    case Command::kSyncSysmem: return "sync_sysmem";
    case Command::kReturn: return "return";
    case Command::kPciConfigWrite: return "pci_config_write";
    case Command::kPciConfigRead: return "pci_config_read";
    case Command::kBarWrite: return "bar_write";
    case Command::kBarRead: return "bar_read";
    case Command::kSetIrqFd: return "set_irqfd";
    case Command::kDeviceReset: return "device_reset";
    case Command::kCount: break;
  }
  return "unknown";
}

}  // namespace sim::qemu_remote
