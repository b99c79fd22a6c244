/*
 * Turns a profile's property text into a name/value list plus a port and encryption flags, and
 * builds from these the specification a connection is opened with. createConnectionSpec drives
 * ParseProperties in strict mode and then fills what the text left out. The lookup, removal and
 * text helpers work on the resulting list and compare names exactly, which relies on the parser
 * having lower-cased them. SpecificationLogText renders a specification with the values of secret
 * names masked.
 */
#include "services/connectionmanagement/properties.h"

#include <charconv>

#include <fmt/format.h>

#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::connectionmanagement {

namespace {

// Keeps empty pieces, so the result has one more element than there are separators and is not
// empty even for an empty string. ParseProperties relies on this to count "=": "x=" gives {"x",
// ""}, size 2, while "flag" gives size 1.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// True only if the whole text is a number that fits int64_t; trailing characters, spaces or
// overflow make it false.
bool IsDecimalInteger(const std::string& s) {
  if (s.empty()) return false;
  int64_t v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  // std::from_chars does not accept a leading plus sign, so it is stepped over first.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  return ec == std::errc() && p == e && b != e;
}

// "password" and "logdata" must match in full, while "token" and "secret" match anywhere in the
// name. Lower-casing here covers lists that did not come from ParseProperties.
bool IsSecretName(const std::string& name) {
  std::string n = ToLower(name);
  return n == "password" || n == "logdata" || n.find("token") != std::string::npos ||
         n.find("secret") != std::string::npos;
}

}  // namespace

// A number passes through as text, so "5" stays "5". Otherwise the values of the known words are
// summed, as in "debug;hex" = 2 + 4 = "6". Unknown words add nothing, and "verbose" alone gives
// "0". Parts are not trimmed, so " hex" with a space is unknown.
std::string processLogProperty(const std::string& value) {
  if (IsDecimalInteger(value)) return value;
  int64_t bits = 0;
  for (const std::string& part : Split(value, ';')) {
    std::string w = ToLower(part);
    if (w == "function") bits += 1;
    else if (w == "debug") bits += 2;
    else if (w == "hex") bits += 4;
    else if (w == "timing") bits += 8;
  }
  return std::to_string(bits);
}

// There is no escaping: a "," always ends an item, and a second "=" makes the item drop out, so
// neither character can be part of a value.
ParsedProperties ParseProperties(const std::string& text, bool strict) {
  ParsedProperties out;
  if (text.empty()) return out;
  for (const std::string& item : Split(text, ',')) {
    std::vector<std::string> kv = Split(item, '=');
    if (kv.size() != 2) continue;
    std::string name = ToLower(TrimSpace(kv[0]));
    const std::string& value = kv[1];
    if (name == "dbs_port") {
      out.port = value;
    } else if (name == "log") {
      out.properties.push_back({"log", processLogProperty(value)});
    } else if (name == "encryptdata") {
      if (value == "true" || value == "false") {
        out.encryptFound = true;
        if (value == "false") out.encryptOn = false;
        log::Debugf("Found encryptdata flag = {}", value);
        out.properties.push_back({"encryptdata", value});
      } else if (strict) {
        // encryptFound stays false here, which is what makes createConnectionSpec add the
        // encryptdata=true that this message announces.
        log::Warnf("encryptdata flag must be true or false (found '{}'). Using encryptdata=true", value);
      } else {
        out.properties.push_back({"encryptdata", ""});
      }
    } else if (name == "logmech" || name == "log_mech") {
      // Both spellings are stored under one name so that an exact lookup of "logmech" finds
      // either.
      out.properties.push_back({"logmech", value});
    } else {
      out.properties.push_back({name, value});
    }
  }
  return out;
}

// An empty result does not tell a missing property from one stored with an empty value.
std::string GetConnectProperty(const PropertyList& list, const std::string& name) {
  for (const auto& p : list)
    if (p.Name == name) return p.Value;
  return "";
}

PropertyList RemoveConnectProperty(const PropertyList& list, const std::string& name) {
  PropertyList out;
  for (const auto& p : list)
    if (p.Name != name) out.push_back(p);
  return out;
}

// Nothing is escaped, so a value holding "," or "=" does not survive being parsed again.
std::string PropertiesText(const PropertyList& list) {
  std::string out;
  for (const auto& p : list) {
    if (!out.empty()) out += ",";
    out += p.Name + "=" + p.Value;
  }
  return out;
}

ConnectionSpecification createConnectionSpec(const std::string& vendor, const std::string& address,
                                             const std::string& defaultDB, const std::string& port,
                                             const std::string& user, const std::string& properties) {
  ConnectionSpecification spec;
  spec.Vendor = vendor;
  spec.DBAddress = address;
  spec.DefaultDB = defaultDB;
  spec.PortNumber = port;
  spec.UserName = user;
  ParsedProperties parsed = ParseProperties(properties, true);
  // Only the list is moved out; the port and the flags of parsed are still read below.
  spec.ConnectionProperties = std::move(parsed.properties);
  // An empty dbs_port value leaves the caller's port in place.
  if (!parsed.port.empty()) spec.PortNumber = parsed.port;
  if (!parsed.encryptFound) {
    spec.ConnectionProperties.push_back({"encryptdata", "true"});
    log::Debugf("Added default encryption property: encryptdata=true");
  }
  if (!parsed.encryptOn)
    log::Warnf(
        "encryptdata flag was set to false (not recommended). This connection will send and receive unencypted "
        "data.");
  return spec;
}

// Masks a copy of the list, so the specification keeps its real values. The mask has a fixed width
// and does not reveal a value's length.
std::string SpecificationLogText(const ConnectionSpecification& spec) {
  PropertyList shown;
  for (const auto& p : spec.ConnectionProperties)
    shown.push_back({p.Name, IsSecretName(p.Name) ? std::string("*****") : p.Value});
  return fmt::format("Vendor='{}', UserName='{}', DBAddress='{}', DefaultDB='{}', Properties='{}', PortNumber='{}'",
                     spec.Vendor, spec.UserName, spec.DBAddress, spec.DefaultDB, PropertiesText(shown),
                     spec.PortNumber);
}

}  // namespace kv::connectionmanagement
