/*
 * Checks one token that must pass and a table of tokens that must be refused, all against a fixed
 * time, so the results do not depend on the real clock.
 */
#include "tools/testgateway/jwt/hs256.h"

#include <gtest/gtest.h>

namespace testgateway {
namespace {

TEST(Hs256, AcceptsOnlySignedCurrentTokensWithASubject) {
  const std::string key = "k";
  const int64_t now = 2000;
  EXPECT_EQ(*checkHs256Token(makeHs256Token(R"({"sub":"alice","exp":3000,"nbf":1000})", key), key, now), "alice");
  // The two time rows miss now = 2000 by one second: 1999 is already past and 2001 has not yet
  // come.
  struct Case {
    std::string token, key;
  } refused[] = {
      {makeHs256Token(R"({"sub":"alice"})", "other"), key},
      {makeHs256Token(R"({"sub":"alice","exp":1999})", key), key},
      {makeHs256Token(R"({"sub":"alice","nbf":2001})", key), key},
      {makeHs256Token(R"({"name":"alice"})", key), key},
      {makeHs256Token(R"({"sub":"alice"})", ""), ""},
      {"a.b", key},
      {makeHs256Token(R"({"sub":"alice"})", key) + "x", key},
      {std::string(5000, 'a'), key},
  };
  for (const auto& c : refused) EXPECT_FALSE(checkHs256Token(c.token, c.key, now).ok()) << c.token;
}

}  // namespace
}  // namespace testgateway
