/*
 * Stands in for large text values with short locators and turns them back into text. A locator is
 * a tag followed by an index into the store's vector, so it carries nothing that tells one store
 * from another. The free functions pick a locator code from a declared type, read the client's
 * wish from the Options parcel and shorten extended DataInfo.
 */
#include "tools/testgateway/gw_locators.h"

#include "tools/testgateway/gw_codes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace testgateway {
namespace {

// A locator: a tag, then the store's index.
constexpr uint8_t kTag[4] = {'L', 'O', 'C', '1'};
constexpr size_t kLocatorSize = 8;

}  // namespace

Buf LocatorStore::add(std::string text) {
  Buf b(kTag, kTag + 4);
  // The index is taken before the push, so the first text gets 0.
  be32(b, uint32_t(texts_.size()));
  texts_.push_back(std::move(text));
  return b;
}

const std::string* LocatorStore::find(const uint8_t* p, size_t n) const {
  if (n != kLocatorSize || std::memcmp(p, kTag, 4) != 0) return nullptr;
  uint32_t i = rd32(p + 4);
  // The pointer leads into the vector; a later add may move the texts and invalidate it.
  return i < texts_.size() ? &texts_[i] : nullptr;
}

bool isLocatorType(uint16_t code) {
  return code == kBlobLocator || code == kClobLocator || code == kXmlLocator || code == kJsonLocator;
}

uint16_t locatorTypeOf(const char* declared) {
  std::string d = declared ? declared : "";
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  // Matches anywhere in the upper-cased declaration; a null declaration gives 0.
  if (d.find("CLOB") != std::string::npos) return kClobLocator;
  if (d.find("XML") != std::string::npos) return kXmlLocator;
  if (d.find("JSON") != std::string::npos) return kJsonLocator;
  return 0;
}

// Options byte 0 is 'M' in LOB mode; byte 2 is then the LOB-select letter.
bool asksForLocators(const ParsedMessage& request) {
  for (const auto& p : request.parcels)
    if (p.flavor == PCLOPTIONS && p.body.size() > 2 && p.body[0] == 'M') return p.body[2] != 'I' && p.body[2] != 0;
  return false;
}

Buf dataInfoFromExtended(const Buf& body) {
  Buf out;
  if (body.size() < 4) return out;
  uint32_t n = rd32(body.data());
  Buf entries;
  uint16_t kept = 0;
  // A short body yields its complete entries only: a count of 3 with 24 bytes keeps two, and the
  // count written is 2.
  for (size_t i = 0, p = 4; i < n && p + 10 <= body.size(); ++i, p += 10, ++kept) {
    uint16_t type = rd16(&body[p]);
    be16(entries, type);
    // The two low bits are masked for the comparison alone; the type is passed on unchanged.
    const uint16_t cooked = uint16_t(type & 0xFFFC);
    if (isScaledType(cooked) || cooked == kNumber) {
      entries.push_back(body[p + 5]);  // the low bytes of precision and scale
      entries.push_back(body[p + 9]);
    } else {
      be16(entries, uint16_t(rd32(&body[p + 6])));
    }
  }
  be16(out, kept);
  append(out, entries);
  return out;
}

}  // namespace testgateway
