/*
 * Checks the records' JSON as exact text, then reads some of it back, so a renamed key or a
 * default value that gets written shows up as a failure.
 */
#include "internal/protobuffers/connectionmanagement/connectionmanagement.h"

#include <gtest/gtest.h>

namespace kv::protobuffers::connectionmanagement {
namespace {

TEST(ConnectionManagementRecords, EmptyFieldsAreLeftOutAndValuesRoundTrip) {
  EXPECT_EQ(nlohmann::json(ConnectResponse{}).dump(), "{}");
  EXPECT_EQ(nlohmann::json(SimpleResponse{}).dump(), "{}");

  // Filled by position, so this depends on the declaration order of the fields.
  ConnectResponse r{"Korvelin", "Korvelin Database 17.20", 17, 20};
  nlohmann::json j = r;
  EXPECT_EQ(j.dump(),
            R"({"databaseProductName":"Korvelin","databaseProductVersion":"Korvelin Database 17.20","majorVersion":17,"minorVersion":20})");
  auto back = j.get<ConnectResponse>();
  EXPECT_EQ(back.MajorVersion, 17);
  EXPECT_EQ(back.DatabaseProductVersion, r.DatabaseProductVersion);

  EXPECT_EQ(nlohmann::json(ReserveResponse{"abc"}).dump(), R"({"connectionId":"abc"})");
  // nlohmann::json sorts object keys, hence message comes before status although to_json adds
  // status first.
  EXPECT_EQ(nlohmann::json(SimpleResponse{true, "ok"}).dump(), R"({"message":"ok","status":true})");
  EXPECT_EQ(nlohmann::json::parse(R"({"profilename":"p","password":"x"})").get<ConnectRequest>().Password, "x");
}

}  // namespace
}  // namespace kv::protobuffers::connectionmanagement
