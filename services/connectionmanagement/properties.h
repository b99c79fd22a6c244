// Connection properties: the comma-separated name=value text of a profile,
// and the connection specification the registry opens a database with.
#pragma once

#include <string>
#include <vector>

#include "services/dbaccess/dbaccess.h"

namespace kv::connectionmanagement {

using dbaccess::ConnectionProperty;
using dbaccess::ConnectionSpecification;
using PropertyList = std::vector<ConnectionProperty>;

struct ParsedProperties {
  PropertyList properties;   // text order; a name may repeat
  std::string port;          // the last dbs_port value seen
  bool encryptFound = false; // a valid encryptdata item was present
  bool encryptOn = true;
};

// Items without exactly one "=" are dropped. Names are trimmed and
// lower-cased, values kept as written. dbs_port becomes the port (no
// property); log words become the driver's bit set; log_mech is logmech.
// In strict mode an encryptdata value other than "true"/"false" is dropped
// with a warning; otherwise it stays with an empty value.
ParsedProperties ParseProperties(const std::string& text, bool strict);

// "function" 1, "debug" 2, "hex" 4, "timing" 8, parts split at ";"; a
// decimal integer stays as it is.
std::string processLogProperty(const std::string& value);

// The value of the first property named exactly `name`; empty when none.
std::string GetConnectProperty(const PropertyList& list, const std::string& name);
// The list without every property named exactly `name`.
PropertyList RemoveConnectProperty(const PropertyList& list, const std::string& name);
// name=value items joined by ",".
std::string PropertiesText(const PropertyList& list);

// The specification of a profile: the parsed properties (strict), a port
// from the text replacing `port`, and encryptdata=true added unless the
// text set it.
ConnectionSpecification createConnectionSpec(const std::string& vendor, const std::string& address,
                                             const std::string& defaultDB, const std::string& port,
                                             const std::string& user, const std::string& properties);

// The specification text for logs: property values of secrets masked.
std::string SpecificationLogText(const ConnectionSpecification& spec);

}  // namespace kv::connectionmanagement
