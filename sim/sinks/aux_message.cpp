/*
 * Converts AUX requests between wire bytes and AuxRequest, and renders them as text. Decoding
 * settles the exact length first, so a request it returns encodes back to the same bytes.
 */
#include "sim/sinks/aux_message.h"

#include <cstdio>

namespace sim {

std::optional<AuxRequest> decodeAuxRequest(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3) return std::nullopt;
  AuxRequest r;
  r.command = bytes[0] >> 4;
  // Bytes 90 02 02 05 give command 9, address 0x00202 and, with the length byte, a read of 6.
  r.address = (uint32_t(bytes[0] & 0x0F) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2];
  if (bytes.size() == 3) {
    if (r.native()) return std::nullopt;
    r.address_only = true;
    return r;
  }
  r.length = unsigned(bytes[3]) + 1;
  if (r.read()) {
    if (bytes.size() != 4) return std::nullopt;
  } else {
    if (bytes.size() != 4 + r.length) return std::nullopt;
    r.data.assign(bytes.begin() + 4, bytes.end());
  }
  return r;
}

std::vector<uint8_t> encodeAuxRequest(const AuxRequest& r) {
  std::vector<uint8_t> out{uint8_t((r.command << 4) | ((r.address >> 16) & 0x0F)), uint8_t(r.address >> 8),
                           uint8_t(r.address)};
  if (r.address_only) return out;
  // Needs length of at least 1 and, for writes, data of exactly that size; decodeAuxRequest
  // refuses a mismatch.
  out.push_back(uint8_t(r.length - 1));
  if (!r.read()) out.insert(out.end(), r.data.begin(), r.data.end());
  return out;
}

std::string AuxRequest::describe() const {
  // Write status is tested before read(), which is false for it and would label it a plain write.
  const char* what = native() ? (read() ? "native read" : "native write")
                              : (command & 0x3) == aux::kI2cWriteStatus ? "i2c write status"
                              : read()                                  ? "i2c read"
                                                                        : "i2c write";
  char buf[96];
  if (address_only) {
    std::snprintf(buf, sizeof buf, "%s%s 0x%05X address-only", what, mot() ? " mot" : "", address);
  } else {
    std::snprintf(buf, sizeof buf, "%s%s 0x%05X len %u", what, mot() ? " mot" : "", address, length);
  }
  return buf;
}

}  // namespace sim
