/*
 * Checks the byte layer in both directions: messages, parcels and features are built, then read
 * back through the cursor walk, the header parser and the bounded reader. Expected sizes and
 * offsets are written out as numbers, so a change to the wire layout shows up even when builder
 * and reader change together. Malformed and random bodies exercise the refusal rules of the parcel
 * walk. The remaining tests cover credential quoting and the name tables. The tests share no
 * state.
 */
#include "korvelinsql/framing/framing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace korvelinsql {
namespace {

Bytes filled(size_t n, uint8_t v = 0xAB) { return Bytes(n, v); }

// The 106 bytes are the 52-byte header, a 4-byte parcel header and 50 bytes of data. The body
// length excludes the message header, hence 54, or 0x36, at offset 8.
TEST(MakeMessage, ConfigRequestHeaderLayout) {
  Bytes body = filled(50);
  Bytes parcel = makeParcel(PCLCONFIG, {body});
  ByteView parcels[] = {parcel};
  Bytes m = makeMessage(kClassRequest, kKindConfig, 0x01020304, 0x1122334455667788ULL, 0xA0B0C0D0, kCharsetUTF8,
                        parcels);
  ASSERT_EQ(m.size(), 106u);
  EXPECT_EQ(m[0], 3);
  EXPECT_EQ(m[1], kClassRequest);
  EXPECT_EQ(m[2], kKindConfig);
  EXPECT_EQ(getU16(m, 3), 0);
  EXPECT_EQ(m[5], 7);
  EXPECT_EQ(getU16(m, 8), 0x36);
  EXPECT_EQ(getU32(m, 20), 0x01020304u);
  EXPECT_EQ(getU64(m, 24), 0x1122334455667788ULL);
  EXPECT_EQ(getU32(m, 32), 0xA0B0C0D0u);
  EXPECT_EQ(m[37], kCharsetUTF8);
  for (size_t i : {6, 7, 10, 19, 36, 38, 51}) EXPECT_EQ(m[i], 0) << i;
  EXPECT_EQ(Bytes(m.begin() + 52, m.end()), parcel);
  auto h = parseMessageHeader(m);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bodyLength, 54u);
  EXPECT_EQ(h->sessionNumber, 0x01020304u);
}

// The body is larger than 16 bits can count, so both halves are in use: 0x12345 puts 0x0001 at
// offsets 3-4 and 0x2345 at offsets 8-9.
TEST(MakeMessage, BodyLengthSplitsOverBothHalves) {
  Bytes body = filled(0x12345 - 8);
  Bytes parcel = makeParcel(3, {body});  // alternate header: 8 + body
  ByteView parcels[] = {parcel};
  Bytes m = makeMessage(kClassRequest, kKindStart, 0, 0, 0, kCharsetUTF8, parcels);
  EXPECT_EQ(m[3], 0x00);
  EXPECT_EQ(m[4], 0x01);
  EXPECT_EQ(m[8], 0x23);
  EXPECT_EQ(m[9], 0x45);
  EXPECT_EQ(parseMessageHeader(m)->bodyLength, 0x12345u);
}

TEST(MakeParcel, HeaderFormChosenBySize) {
  // The boundary lies where header plus body stops fitting 16 bits. 65531 + 4 is 65535 and still
  // fits; 65532 + 4 would be 65536, so that parcel takes the 8-byte header and totals 65540.
  struct Case {
    size_t body;
    bool alt;
    uint32_t total;
  } cases[] = {{0, false, 4}, {65531, false, 65535}, {65532, true, 65540}, {100000, true, 100008}};
  for (const auto& c : cases) {
    Bytes body = filled(c.body);
    // Split into two pieces to show pieces are joined without a copy step.
    ByteView pieces[] = {ByteView(body).first(c.body / 2), ByteView(body).subspan(c.body / 2)};
    Bytes p = makeParcel(PCLSUCCESS, Pieces(pieces));
    EXPECT_EQ(altHeaderRequired(Pieces(pieces)), c.alt) << c.body;
    ASSERT_EQ(p.size(), c.total) << c.body;
    EXPECT_EQ(parcelLength(p), c.total);
    EXPECT_EQ(cookedFlavor(p), PCLSUCCESS);
    // The long form sets bit 15 of the flavor, leaves the 16-bit length zero and puts the total in
    // the next four bytes.
    if (c.alt) {
      EXPECT_EQ(getU16(p, 0), PCLSUCCESS | 0x8000);
      EXPECT_EQ(getU16(p, 2), 0);
      EXPECT_EQ(getU32(p, 4), c.total);
    } else {
      EXPECT_EQ(getU16(p, 2), c.total);
    }
    EXPECT_EQ(constrainedParcelBody(p).size(), c.body);
  }
  // This builder uses the long header whatever the size, so an empty parcel has length 8.
  Bytes small = makeAPHParcel(PCLERROR, Pieces{});
  EXPECT_EQ(small, (Bytes{0x80, 49, 0, 0, 0, 0, 0, 8}));
}

// Unlike a parcel's length, a feature's leaves out its own 4-byte header: 12 bytes of data give a
// field of 12 and 16 bytes in all.
TEST(MakeFeature, LengthCountsDataOnly) {
  Bytes data = filled(12);
  EXPECT_EQ(makeFeature(7, {data}).size(), 16u);
  EXPECT_EQ(getU16(makeFeature(7, {data}), 2), 12);
  EXPECT_EQ(makeFeature(0x0102, Pieces{}), (Bytes{1, 2, 0, 0}));
}

TEST(CopyByteSlicesInto, CutsAtDestinationEnd) {
  Bytes a = {1, 2, 3}, b = {4, 5, 6};
  ByteView pieces[] = {a, b};
  Bytes dst(4, 0);
  EXPECT_EQ(copyByteSlicesInto(dst, pieces), 4u);
  EXPECT_EQ(dst, (Bytes{1, 2, 3, 4}));
}

// The parcels take 7, 4 and 70008 bytes, so the second cursor spans 70012 bytes while its parcel
// is only 4. The third mixes in a long header, whose flag bit must not leak into the peeked
// flavor.
TEST(ParcelWalk, ThreeParcelsWithPeek) {
  Bytes b1 = filled(3), b3 = filled(70000);
  Bytes p1 = makeParcel(PCLSUCCESS, {b1}), p2 = makeParcel(PCLLSN, Pieces{}), p3 = makeParcel(PCLERROR, {b3});
  Bytes body;
  for (auto* p : {&p1, &p2, &p3}) body.insert(body.end(), p->begin(), p->end());
  auto walk = getParcelHeadersFromCurrent(body);
  ASSERT_TRUE(walk.ok()) << walk.error().Text();
  ASSERT_EQ(walk->size(), 3u);
  EXPECT_EQ(cookedFlavor((*walk)[0]), PCLSUCCESS);
  EXPECT_EQ(peekNextCookedParcelFlavor((*walk)[0]), PCLLSN);
  EXPECT_EQ(peekNextCookedParcelFlavor((*walk)[1]), PCLERROR);  // bit 15 cleared
  EXPECT_EQ(peekNextCookedParcelFlavor((*walk)[2]), 0);
  // A cursor runs to the end of the body; the parcel is bounded by its length.
  EXPECT_EQ((*walk)[1].size(), p2.size() + p3.size());
  EXPECT_EQ(wholeParcel((*walk)[1]).size(), 4u);
  EXPECT_EQ(constrainedParcelBody((*walk)[2]).size(), 70000u);
  EXPECT_EQ(constrainedParcelBody((*walk)[2]).data(), body.data() + p1.size() + p2.size() + 8);

  // An empty body is a valid body with no parcels, not an error.
  auto empty = getParcelHeadersFromCurrent(ByteView{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ParcelWalk, MalformedBodiesAreRefused) {
  // Each body breaks one rule. The zero length matters most for a loop: a walk that advanced by it
  // would never move on.
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"zero length", {0, 8, 0, 0, 1, 2}},
      {"length below header", {0, 8, 0, 3}},
      {"length past end", {0, 8, 0, 9, 1, 2}},
      {"short header", {0, 8, 0}},
      {"alternate header cut", {0x80, 8, 0, 0, 0, 0}},
      {"alternate length below header", {0x80, 8, 0, 0, 0, 0, 0, 7}},
      {"alternate length huge", {0x80, 8, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"stray byte after last parcel", {0, 8, 0, 4, 9}},
  };
  for (const auto& c : cases) {
    auto walk = getParcelHeadersFromCurrent(c.body);
    EXPECT_FALSE(walk.ok()) << c.name;
  }
}

TEST(ParcelWalk, RandomInputNeverReadsOutside) {
  // The fixed seed makes a failure repeatable. About three bytes in four are below 16, which makes
  // small, plausible lengths common enough for some bodies to pass the checks.
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    Bytes body(rng() % 64);
    for (auto& b : body) b = uint8_t(rng() % 4 == 0 ? rng() : rng() % 16);
    auto walk = getParcelHeadersFromCurrent(body);
    if (!walk.ok()) continue;
    size_t sum = 0;
    for (auto c : *walk) {
      ASSERT_GE(c.data(), body.data());
      ASSERT_LE(wholeParcel(c).size(), c.size());
      sum += wholeParcel(c).size();
    }
    // An accepted body must be covered exactly, with no gap or overlap between its parcels.
    EXPECT_EQ(sum, body.size());
  }
}

TEST(ProtectedMessage, RemakeAroundToken) {
  Bytes parcel = makeParcel(PCLSUCCESS, Pieces{});
  ByteView parcels[] = {parcel};
  Bytes m = makeMessage(kClassRequest, kKindStart, 77, 1, 2, kCharsetUTF8, parcels);
  Bytes token = filled(100, 0x5A);
  Bytes e = remakeEncryptedRequestMessage(m, token);
  // The 24 clear bytes plus the 100-byte token make 124, and 124 less the 52-byte header gives the
  // body length 72. The session number at offset 20 stays readable because it lies in the clear
  // part.
  ASSERT_EQ(e.size(), 124u);
  EXPECT_EQ(e[1], kClassRequest | 0x80);
  EXPECT_EQ(parseMessageHeader(e)->bodyLength, 72u);
  EXPECT_EQ(getU32(e, 20), 77u);
  EXPECT_EQ(Bytes(e.begin() + 24, e.end()), token);

  // Unwrapping gives back the plain message when the token was its tail.
  Bytes tail(m.begin() + 24, m.end());
  auto d = remakeDecryptedResponseMessage(e, tail);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, m);
  // 24 clear bytes plus 27 make 51, one short of a full message header.
  EXPECT_FALSE(remakeDecryptedResponseMessage(e, Bytes(27)).ok());
}

// An empty password keeps its comma so the account stays in third place, and generated credentials
// drop the user and password even when given.
TEST(ComposeCredString, QuotingAndCommas) {
  struct Case {
    bool generated;
    const char *user, *password, *account, *want;
  } cases[] = {
      {false, "u", "p", "", R"("u","p")"},
      {false, "u", "p", "a", R"("u","p",'a')"},
      {false, "u", "", "a", R"("u",,'a')"},
      {false, R"(we"ird)", R"(p"w)", "o'k", R"("we""ird","p""w",'o''k')"},
      {true, "u", "p", "a", ",,'a'"},
      {true, "u", "p", "", ""},
      {false, "", "", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(composeCredString(c.generated, c.user, c.password, c.account), c.want) << c.want;
}

TEST(MessageTitle, KindAndClassNames) {
  Bytes h(52, 0);
  // Bit 7 marks a protected message and must not affect the class name.
  h[1] = 0x82;
  h[2] = 10;
  EXPECT_EQ(MessageTitle(h), "Config Response");
  h[2] = 99;
  EXPECT_EQ(MessageTitle(h), "unknown Response");
  h[1] = 1;
  h[2] = 1;
  EXPECT_EQ(MessageTitle(h), "Assign Request");
  h[1] = 0;
  EXPECT_EQ(MessageTitle(h), "Assign unknown");
  EXPECT_EQ(MessageTitle(ByteView(h).first(51)), "");
}

TEST(FlavorNames, TableShapeAndSpotEntries) {
  int named = 0;
  for (uint16_t f = 0; f < 216; ++f) named += parcelFlavorName(f) != "unknown";
  EXPECT_EQ(named, 197);
  EXPECT_EQ(parcelFlavorName(1), "PCLREQUEST");
  EXPECT_EQ(parcelFlavorName(90), "PCLHUTCKDMPDONE");
  EXPECT_EQ(parcelFlavorName(91), "unknown");
  EXPECT_EQ(parcelFlavorName(100), "PCLASSIGN");
  EXPECT_EQ(parcelFlavorName(147), "PCLMUTIPARTRUNSTARTUP");
  EXPECT_EQ(parcelFlavorName(176), "PCLELICTDATABYNAME");
  EXPECT_EQ(parcelFlavorName(186), "PCLAUTHINFORYX");
  EXPECT_EQ(parcelFlavorName(187), "unknown");
  EXPECT_EQ(parcelFlavorName(215), "PCLINLINELOBRESPONSE");
  EXPECT_EQ(parcelFlavorName(216), "unknown");
  EXPECT_EQ(parcelFlavorName(0), "unknown");
}

TEST(ByteReader, VarcharBounded) {
  Bytes b = {0, 3, 'a', 'b'};
  ByteReader r(b);
  ByteView v;
  EXPECT_FALSE(consumeVarchar(r, v));
  // The length itself could be read, yet the position is back at 0: a failed varchar consumes
  // nothing.
  EXPECT_EQ(r.position(), 0u);
  Bytes ok = {0, 2, 'a', 'b', 'c'};
  ByteReader r2(ok);
  ASSERT_TRUE(consumeVarchar(r2, v));
  EXPECT_EQ(asString(v), "ab");
  EXPECT_EQ(r2.remaining(), 1u);
}

}  // namespace
}  // namespace korvelinsql
