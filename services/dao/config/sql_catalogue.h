// The SQL catalogue and its lookup. Statements are addressed by database
// type ("sqlite", "postgres", "korvelin"), an optional version and a dotted
// key "Group.key", all matched without regard to case.
//
// Variables ("${name}" or "$name") are filled by plain text substitution.
// A caller that puts a name or a value it did not write itself into a
// variable quotes it first for its place in the statement (identifiers in
// double quotes with inner double quotes doubled, literals with single
// quotes doubled); values that can be bound go in as "?" parameters.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace kv::dao::config {

using Variables = std::map<std::string, std::string>;

// The catalogue as held in the program, and parsed (once).
std::string_view CatalogueText();
const nlohmann::json& Catalogue();

// Finds the statement for `key`. With a version, walks the section's
// "Versions" list from that version (or from the newest listed one when it
// is not listed) towards the oldest, then falls back to the unversioned
// key. Exactly one variable map fills the statement's variables; none or
// several leave it as written. Fails with "No SQL defined for '<path>'".
kv::Result<std::string> GetSQL(std::string_view key, std::string_view dbType, std::string_view version,
                               const std::vector<Variables>& variables = {});

// Shell-style expansion: a variable whose map entry is missing or empty
// stands as its bare name.
std::string ExpandVariables(std::string_view text, const Variables& vars);

}  // namespace kv::dao::config
