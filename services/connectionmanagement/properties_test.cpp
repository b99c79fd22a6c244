/*
 * Checks property parsing, the building of a specification and the list helpers, mostly by
 * comparing rendered text. The parsing cases go through Show, which flattens the list, port and
 * flags into one string, so a single comparison also catches a wrong order or an unexpected extra
 * property.
 */
#include "services/connectionmanagement/properties.h"

#include <gtest/gtest.h>

namespace kv::connectionmanagement {
namespace {

// Relies on PropertiesText for the list part, so a change to that format alters every expected
// string below.
std::string Show(const ParsedProperties& p) {
  return PropertiesText(p.properties) + " | port=" + p.port + " found=" + (p.encryptFound ? "1" : "0") +
         " on=" + (p.encryptOn ? "1" : "0");
}

// The second dbs_port case shows that the name is trimmed but the value is not: " 1026" keeps its
// space. In "a=b=c,flag,x=" only the last item has exactly one "=", so it alone remains.
TEST(ParseProperties, ItemsNamesAndSpecialProperties) {
  struct Case {
    std::string text;
    bool strict;
    std::string want;
  } cases[] = {
      {"", true, " | port= found=0 on=1"},
      {"dbs_port=1026", true, " | port=1026 found=0 on=1"},
      {"DBS_Port = 1026", true, " | port= 1026 found=0 on=1"},
      {"logmech=KRB5", true, "logmech=KRB5 | port= found=0 on=1"},
      {"LOG_MECH=ldap", true, "logmech=ldap | port= found=0 on=1"},
      {"log=debug;hex", true, "log=6 | port= found=0 on=1"},
      {"log=5", true, "log=5 | port= found=0 on=1"},
      {"log=verbose", true, "log=0 | port= found=0 on=1"},
      {"log=Debug;DEBUG", true, "log=4 | port= found=0 on=1"},
      {"log=debug; hex", true, "log=2 | port= found=0 on=1"},
      {"encryptdata=false", true, "encryptdata=false | port= found=1 on=0"},
      {"encryptdata=True", true, " | port= found=0 on=1"},
      {"encryptdata=yes", false, "encryptdata= | port= found=0 on=1"},
      {"a=b=c,flag,x=", true, "x= | port= found=0 on=1"},
      {"Cop=True ,tmode=ANSI", true, "cop=True ,tmode=ANSI | port= found=0 on=1"},
      {"dbs_port=1,dbs_port=2", true, " | port=2 found=0 on=1"},
  };
  // The input is streamed into the message because all cases share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(Show(ParseProperties(c.text, c.strict)), c.want) << c.text;
}

TEST(ConnectionSpec, DefaultEncryptionAndPortFromTheText) {
  // The text's 1026 must replace the 1025 argument and leave no dbs_port property behind; the
  // default encryptdata comes after the parsed items.
  auto spec = createConnectionSpec("Korvelin", "db.example", "dbc", "1025", "u", "tmode=ANSI,dbs_port=1026");
  EXPECT_EQ(spec.PortNumber, "1026");
  EXPECT_EQ(PropertiesText(spec.ConnectionProperties), "tmode=ANSI,encryptdata=true");
  EXPECT_EQ(spec.Vendor, "Korvelin");
  EXPECT_EQ(spec.UserName, "u");

  // A valid encryptdata=false counts as found, so no second encryptdata item is added.
  spec = createConnectionSpec("Korvelin", "h", "", "1025", "", "encryptdata=false");
  EXPECT_EQ(spec.PortNumber, "1025");
  EXPECT_EQ(PropertiesText(spec.ConnectionProperties), "encryptdata=false");

  // Strict parsing drops "yes", and the default then takes its place.
  spec = createConnectionSpec("Korvelin", "h", "", "", "", "encryptdata=yes");
  EXPECT_EQ(PropertiesText(spec.ConnectionProperties), "encryptdata=true");
}

TEST(ConnectionSpec, LookupRemoveAndMaskedLogText) {
  // The repeated "a" separates lookup, which returns the first match, from removal, which takes
  // out both. The logdata value contains "=", which only a list built by hand can hold, since
  // ParseProperties would drop such an item.
  PropertyList l = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"logdata", "token=abc"}};
  EXPECT_EQ(GetConnectProperty(l, "a"), "1");
  EXPECT_EQ(GetConnectProperty(l, "A"), "");
  EXPECT_EQ(PropertiesText(RemoveConnectProperty(l, "a")), "b=2,logdata=token=abc");
  ConnectionSpecification spec;
  spec.ConnectionProperties = l;
  std::string text = SpecificationLogText(spec);
  // Searches the whole text, so the secret may not appear in any field.
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  EXPECT_NE(text.find("logdata=*****"), std::string::npos) << text;
}

}  // namespace
}  // namespace kv::connectionmanagement
