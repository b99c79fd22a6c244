// Large-object locators of the SQL session. A request in LOB mode whose
// LOB-select letter is not 'I' gets the values of CLOB, XML and JSON
// columns as locators instead of inline text; a later request that binds a
// locator (such as "SELECT ?") reads the object's text back through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/testgateway/gw_wire.h"

namespace testgateway {

class LocatorStore {
 public:
  // A new locator for the text; locators stay valid for the session.
  Buf add(std::string text);
  // The text behind a locator handed out by this store; null otherwise.
  const std::string* find(const uint8_t* p, size_t n) const;

 private:
  std::vector<std::string> texts_;
};

// Locator codes of the data type table: LOCATOR(BLOB), (CLOB), (XML), (JSON).
bool isLocatorType(uint16_t code);
// The locator code for a declared column type (kClobLocator, kXmlLocator,
// kJsonLocator), or 0 for a type that is not sent by locator.
uint16_t locatorTypeOf(const char* declared);
// Whether the request's Options parcel asks for locators.
bool asksForLocators(const ParsedMessage& request);
// The short DataInfo form (2-byte count; per value its type and a 2-byte
// length, or precision and scale bytes) of the extended DataInfo body that
// a request in LOB mode describes its bound values with (4-byte count; per
// value its type and 8 bytes: a length, or precision and scale as 4 each).
Buf dataInfoFromExtended(const Buf& body);

}  // namespace testgateway
