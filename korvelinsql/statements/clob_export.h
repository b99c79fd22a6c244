// Character large objects in a CSV export: a result column that the
// database sends as a locator (CLOB, XML or JSON) is written to the file as
// the object's text, which a request of its own fetches for each value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/framing/type_codes.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinRows;

// LOCATOR(CLOB), LOCATOR(XML) and LOCATOR(JSON).
inline bool isTextLocator(uint16_t cookedType) {
  return cookedType == kTypeClobLocator || cookedType == kTypeXmlLocator || cookedType == kTypeJsonLocator;
}

// The text behind one locator of `rows`' current row (column counted from
// 0), fetched with "SELECT ?" on the same connection; empty when the
// database answers no row.
kv::Result<std::string> fetchClobForExport(KorvelinRows& rows, ByteView locator, uint16_t cookedType, size_t column);

}  // namespace korvelinsql
