// The CSV file reader behind KORVELIN_READ_CSV. The file's bytes are passed
// on unchanged; its first record is a header that fixes the field count and
// is never returned. Every field becomes a VARCHAR value, an unquoted empty
// field NULL. Records are handed out in segments that stay within a byte
// budget, so that one segment fits one request message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvelinsql/statements/batch.h"
#include "util/error.h"

namespace korvelinsql {

// Opens the file read-only (refused unless it is a regular file, so that a
// pipe cannot stall the request) and returns a reader over it. Type 1 is
// CSV, the only type. The separator and the quote are one character each.
kv::Result<std::unique_ptr<fileImporter>> newFileImporter(const std::string& path, int type,
                                                          std::string_view separator, std::string_view quote);

}  // namespace korvelinsql
