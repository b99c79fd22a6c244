/*
 * Checks the token header readers and the length setter on hand-written 16-byte headers, and the
 * sequence-number rule on a table of cases.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "src/kvgss/alg/alg_test_util.h"
#include "src/kvgss/alg/token_header.h"

namespace kvgss {
namespace {

TEST(TokenHeaderTest, SequenceStatusBits) {
  struct Case {
    uint64_t expected, received;
    bool replay, sequence;
    uint32_t want;
  } cases[] = {
      {5, 5, true, true, 0},    {5, 4, true, false, 2},   {5, 2, true, true, 12}, {5, 2, true, false, 4},
      {5, 9, false, true, 16},  {5, 9, true, false, 0},   {5, 4, false, false, 0}, {5, 4, true, true, 2},
      {5, 3, false, true, 12},  {0, UINT64_MAX, true, true, 0x2 | 0x10},
  };
  // UINT64_MAX against an expected 0 is, by wraparound, the number just before it and also a
  // larger one, so duplicate and gap are wanted together: 2 + 16 = 18.
  for (const auto& c : cases)
    EXPECT_EQ(token_sequence_status(c.expected, c.received, c.replay, c.sequence), c.want)
        << c.expected << "/" << c.received << " " << c.replay << c.sequence;
}

TEST(TokenHeaderTest, FieldsByMessageType) {
  auto ctx = testing::Hex("0101aabb0000001011223344cc000000");
  EXPECT_EQ(token_header_version(ctx.data()), 1);
  EXPECT_EQ(token_header_type(ctx.data()), 1);
  EXPECT_EQ(token_header_length(ctx.data()), 16u);
  uint32_t stored;
  std::memcpy(&stored, ctx.data() + 8, 4);
  EXPECT_EQ(token_header_param(ctx.data()), stored);  // unconverted
  EXPECT_EQ(token_header_word(ctx.data()), stored);
  EXPECT_EQ(token_header_param_raw(ctx.data()), 0xcc);

  // Byte 1 is 7, so the parameters come from byte 3 (0x5a) and byte 2 (0x81), and bytes 8 to 15
  // hold 0x0102 = 258.
  auto msg = testing::Hex("0207815a000001000000000000000102");
  EXPECT_EQ(token_header_sequence(msg.data()), 258u);
  EXPECT_EQ(token_header_param(msg.data()), 0x5au);
  EXPECT_EQ(token_header_param_raw(msg.data()), 0x81);
  token_header_set_length(0x01020304, msg.data());
  // Comparing from byte 0 also shows that the setter leaves bytes 0 to 3 alone.
  EXPECT_EQ(testing::ToHex(msg.data(), 8), "0207815a01020304");
  EXPECT_EQ(token_header_length(msg.data()), 0x01020304u);
}

}  // namespace
}  // namespace kvgss
