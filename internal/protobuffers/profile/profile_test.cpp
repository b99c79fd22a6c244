/*
 * Checks the text form, the JSON form and the null-tolerant accessors of the connection profile
 * records. Each test builds its records in memory and compares exact values, so a changed key,
 * order or quoting shows up at once.
 */
#include "internal/protobuffers/profile/profile.h"

#include <gtest/gtest.h>

namespace kv::protobuffers::profile {
namespace {

TEST(ProfileRecords, TextFormQuotesEveryFieldButTheName) {
  // Aggregate initialisation follows declaration order, so these values must move with the fields
  // of Profile.
  Profile p{"prod", "main", "Korvelin", "dbc", "db.example", "", "logmech=TD2", "1025", ""};
  EXPECT_EQ(p.String(),
            "ProfileName=prod, Description='main', Type='Korvelin', UserName='dbc', DBAddress='db.example', "
            "DefaultDB='', Properties='logmech=TD2', PortNumber='1025', Catalog=''");
}

TEST(ProfileRecords, JsonLeavesOutEmptyAndFalseFieldsAndRoundTrips) {
  ConnectionProfile cp;
  cp.Profilename = "prod";
  cp.Dbaddress = "db.example";
  // nlohmann::json sorts object keys by default, which puts dbaddress before profilename whatever
  // order they were set in.
  EXPECT_EQ(nlohmann::json(cp).dump(), R"({"dbaddress":"db.example","profilename":"prod"})");

  cp.Connected = true;
  cp.Active = true;
  cp.Zeblocation = "zeb";
  cp.Portnumber = "1025";
  nlohmann::json j = cp;
  EXPECT_EQ(j["connected"], true);
  EXPECT_EQ(j["zeblocation"], "zeb");
  auto back = j.get<ConnectionProfile>();
  EXPECT_EQ(back.Portnumber, "1025");
  EXPECT_TRUE(back.Active);

  ReadResponse rr{{cp, ConnectionProfile{}}};
  nlohmann::json rj = rr;
  ASSERT_EQ(rj["connectionProfiles"].size(), 2u);
  // An empty record keeps its place in the list as {}, so positions still match the vector.
  EXPECT_EQ(rj["connectionProfiles"][1].dump(), "{}");
  EXPECT_EQ(rj.get<ReadResponse>().ConnectionProfiles[0].Profilename, "prod");
  EXPECT_EQ(nlohmann::json(ReadResponse{}).dump(), "{}");
  EXPECT_EQ(nlohmann::json(SimpleResponse{true, "Success: done"}).dump(), R"({"message":"Success: done","status":true})");
  EXPECT_EQ(nlohmann::json(DeleteRequest{"x"}).dump(), R"({"profilename":"x"})");
}

TEST(ProfileRecords, AccessorsOfAnAbsentRecordAnswerEmpty) {
  const ConnectionProfile* none = nullptr;
  // The braced list deduces one element type, which works because these accessors share a
  // signature.
  for (auto get : {GetProfilename, GetDescription, GetType, GetUsername, GetDbaddress, GetDefaultdb, GetProperties,
                   GetPortnumber, GetCatalog, GetZeblocation})
    EXPECT_EQ(get(none), "");
  EXPECT_TRUE(GetConnectionProfiles(nullptr).empty());
  ConnectionProfile cp;
  cp.Username = "u";
  EXPECT_EQ(GetUsername(&cp), "u");
}

}  // namespace
}  // namespace kv::protobuffers::profile
