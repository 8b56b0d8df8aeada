// DisplayPort AUX message syntax. A request is a header of 3 bytes (command
// in bits 7..4 of byte 0, 20-bit address in the rest) plus, except for an
// address-only I2C request, the length byte (LEN - 1) and for writes LEN data
// bytes. A reply is one header byte (native reply in bits 5..4, I2C reply in
// bits 7..6) followed by data.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

namespace aux {
// Request commands (bits 7..4 of request byte 0).
constexpr uint8_t kNativeWrite = 0x8;
constexpr uint8_t kNativeRead = 0x9;
constexpr uint8_t kI2cWrite = 0x0;
constexpr uint8_t kI2cRead = 0x1;
constexpr uint8_t kI2cWriteStatus = 0x2;
constexpr uint8_t kI2cMot = 0x4;  // middle-of-transaction

// Reply header bytes.
constexpr uint8_t kAck = 0x00;
constexpr uint8_t kNack = 0x10;
constexpr uint8_t kDefer = 0x20;
constexpr uint8_t kI2cNack = 0x40;
constexpr uint8_t kI2cDefer = 0x80;

constexpr unsigned kMaxData = 16;
constexpr unsigned kMaxMessage = 20;
}  // namespace aux

struct AuxRequest {
  uint8_t command = 0;
  uint32_t address = 0;
  bool address_only = false;
  unsigned length = 0;        // LEN (LEN-1 field + 1); 0 for address-only
  std::vector<uint8_t> data;  // write payload

  bool native() const { return command & 0x8; }
  bool read() const { return native() ? command == aux::kNativeRead : (command & 0x3) == aux::kI2cRead; }
  bool mot() const { return !native() && (command & aux::kI2cMot); }
  std::string describe() const;
};

// Decodes the bytes a source sent. nullopt for what a sink cannot parse
// (too short, an address-only native request, a write whose payload does
// not match LEN, a read with trailing bytes); a sink does not answer those.
std::optional<AuxRequest> decodeAuxRequest(std::span<const uint8_t> bytes);
// The wire form of a request (inverse of decodeAuxRequest).
std::vector<uint8_t> encodeAuxRequest(const AuxRequest& request);

// What came back on the wire. `bytes[0]` is the reply header.
struct AuxReply {
  std::vector<uint8_t> bytes;
  bool corrupted = false;  // the receiver sees a receive error
};

}  // namespace sim
