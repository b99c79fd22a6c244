// OIDs between their dotted text and DER.
//
// The first two arcs share one octet (first * 40 + second, with the second
// arc up to 175 under arc 2), so "2.175" is the single octet FF; reading
// gives 2 and v - 80 for any first octet of 80 or more. Peers rely on that
// one-octet form, so it is kept.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {
constexpr int kMaxArcs = 128;
// Size of the text area including its terminator, so the longest text returned has 127 characters.
constexpr size_t kTextArea = 128;

// Collects seven-bit groups from the low end, then writes them from the high end with bit 7 set on
// all but the last. 840 is 6 * 128 + 72 and becomes 86 48. The do loop makes zero one octet, 00,
// and ten groups are enough for 64 bits.
void Base128(uint64_t v, std::vector<uint8_t>* out) {
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7f);
    v >>= 7;
  } while (v);
  while (n-- > 0) out->push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}
}  // namespace

void gssp_release_octets(void* p) { std::free(p); }

// With a header and class 0, "1.2.840" gives 06 03 2A 86 48; without one, just 2A 86 48. The
// outputs are written only on success, and the octets go back through gssp_release_octets.
uint32_t gssp_oid_string_to_der(uint32_t* minor, int with_header, int cls, const char* text, int32_t* out_length,
                                uint8_t** out_octets) {
  if (!out_length || !out_octets) return Status(minor, kMinorOidNoDer, kGssCallInaccessibleWrite);
  if (!text || std::strlen(text) < 3) return Status(minor, kMinorOidTooSmall, kGssFailure);

  std::vector<uint64_t> arcs;
  const char* p = text;
  while (*p >= '0' && *p <= '9') {
    if (arcs.size() == kMaxArcs) return Status(minor, kMinorOidNoDer, kGssFailure);
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      // Checking after each digit limits arcs to 32 bits and also keeps the multiplication from
      // overflowing 64 bits.
      if (v > 0xffffffffu) return Status(minor, kMinorOidNoDer, kGssFailure);
    }
    arcs.push_back(v);
    if (*p == '.') ++p;
  }
  if (*p != '\0') return Status(minor, kMinorOidNoDer, kGssFailure);
  // These limits make the shared octet unambiguous: 1.39 gives 79, the last value below arc 2, and
  // 2.175 gives 255, the most an octet holds.
  if (arcs.size() < 2 || arcs[0] > 2 || arcs[1] > (arcs[0] == 2 ? 175u : 39u))
    return Status(minor, kMinorOidNotConvertible, kGssFailure);

  std::vector<uint8_t> content;
  content.push_back(static_cast<uint8_t>(arcs[0] * 40 + arcs[1]));
  for (size_t i = 2; i < arcs.size(); ++i) Base128(arcs[i], &content);

  std::vector<uint8_t> out;
  if (with_header) {
    // One length octet only: a longer content has no header of this form.
    if (content.size() > 127 || cls < 0 || cls > 3) return Status(minor, kMinorOidNotConvertible, kGssFailure);
    // The class sits in the top two bits above tag number 6, so class 0 gives 06 and class 2 gives
    // 86.
    out.push_back(static_cast<uint8_t>(cls * 64 + 6));
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  auto* area = static_cast<uint8_t*>(std::malloc(out.size()));
  if (!area) return Status(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(area, out.data(), out.size());
  *out_octets = area;
  *out_length = static_cast<int32_t>(out.size());
  return Done(minor);
}

uint32_t gssp_oid_der_to_string(uint32_t* minor, int with_header, int* out_class, int32_t length,
                                const uint8_t* octets, char** out_text) {
  if (!octets) return Status(minor, kMinorOidNoString, kGssCallInaccessibleRead);
  if (!out_text) return Status(minor, kMinorOidNoString, kGssCallInaccessibleWrite);
  const uint8_t* content = octets;
  int32_t n = length;
  if (with_header) {
    // The header's length octet must fit inside what the caller gave us.
    if (length < 2) return Status(minor, kMinorOidNoString, kGssFailure);
    int32_t total = octets[1] + 2;
    // Only the short length form is accepted. Octets beyond the stated length are allowed and
    // ignored.
    if (total > 127 || total > length || (octets[1] & 0x80)) return Status(minor, kMinorOidNoString, kGssFailure);
    if (out_class) *out_class = octets[0] >> 6;
    content = octets + 2;
    n = total - 2;
  } else if (n > 127) {
    return Status(minor, kMinorOidNoString, kGssFailure);
  }
  // Catches a header with no content, such as 06 00, and a zero or negative length, before the
  // first content octet is read.
  if (n <= 0) return Status(minor, kMinorOidNoString, kGssFailure);

  std::string text;
  uint8_t v = content[0];
  if (v >= 80) {
    text = "2." + std::to_string(v - 80);
  } else {
    text = std::to_string(v / 40) + "." + std::to_string(v % 40);
  }
  uint64_t arc = 0;
  bool open = false;
  for (int32_t i = 1; i < n; ++i) {
    // The next shift would push out the top seven bits, so an arc that already uses them is
    // refused instead of being cut short.
    if (arc > (UINT64_MAX >> 7)) return Status(minor, kMinorOidNoString, kGssFailure);
    arc = arc << 7 | (content[i] & 0x7f);
    open = content[i] & 0x80;
    if (!open) {
      text += "." + std::to_string(arc);
      arc = 0;
    }
  }
  // If the last octet still had bit 7 set, its arc is unfinished: 2A 86 is refused, while 2A 86 48
  // gives "1.2.840".
  if (open || text.size() + 1 > kTextArea) return Status(minor, kMinorOidNoString, kGssFailure);
  char* area = static_cast<char*>(std::calloc(kTextArea, 1));
  if (!area) return Status(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(area, text.c_str(), text.size() + 1);
  *out_text = area;
  return Done(minor);
}

}  // namespace kvgss
