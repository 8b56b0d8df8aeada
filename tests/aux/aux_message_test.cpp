// AUX message layout: request headers, register packing, and the bound on
// the reply length a controller reports.
#include <gtest/gtest.h>

#include <cstring>

#include "links/aux_message.h"

namespace {

TEST(AuxMessage, RequestHeaderCarriesCodeAddressAndLength) {
  struct Case {
    const char* name;
    uint8_t code;
    uint32_t address;
    uint32_t length;
    uint8_t expected[4];
  };
  const Case cases[] = {
      {"native read of 16 at 0xF0000", 9, 0xF0000, 16, {0x9F, 0x00, 0x00, 0x0F}},
      {"native write of 1 at 0x600", 8, 0x600, 1, {0x80, 0x06, 0x00, 0x00}},
      {"I2C MOT read at 0x50", 5, 0x50, 4, {0x50, 0x00, 0x50, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t header[4];
    AuxBuildHeader(c.code, c.address, c.length, header);
    EXPECT_EQ(0, memcmp(header, c.expected, 4));
  }
}

TEST(AuxMessage, BytesSitMostSignificantFirstInTheDataRegisters) {
  uint8_t message[20];
  for (int i = 0; i < 20; ++i) message[i] = uint8_t(0x10 + i);
  uint32_t words[5];
  AuxPackMessage(message, 6, words);
  EXPECT_EQ(words[0], 0x10111213u);
  EXPECT_EQ(words[1], 0x14150000u);
  EXPECT_EQ(words[2], 0u);
  AuxPackMessage(message, 20, words);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(AuxMessageByte(words, i), message[i]);
  EXPECT_EQ(words[4], 0x20212223u);
}

TEST(AuxMessage, ReplyDataLengthNeverExceedsTheDataRegisters) {
  struct Case {
    uint32_t received;
    uint32_t expected;
  };
  // Nothing received (not even a header) is no data; a size beyond the 20
  // bytes the registers hold is cut to the 19 data bytes they can carry.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {17, 16}, {20, 19}, {21, 19}, {31, 19}};
  for (const Case& c : cases) EXPECT_EQ(AuxReplyDataLength(c.received), c.expected) << c.received;
}

}  // namespace
