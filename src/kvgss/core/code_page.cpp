// Whole-buffer text conversion between the library's text forms.
//
// The output area is first sized by a per-pair factor of the input length and
// grown by a quarter of the input length for each retry, since the converted
// size is only known after converting. ISO8859-1 to UTF-8 is a plain copy:
// names of the default type reach the mechanisms, and the server, as the
// bytes the caller gave (the driver hands over UTF-8 under that type).
#include <iconv.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/core/records.h"
#include "src/kvgss/core/secret_memory.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/core/text_convert.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

// Returns null for the UTF-16 and UTF-32 forms. kvgss_convert_code_page lets only named forms
// through, so iconv_open never gets that null.
const char* CodeSet(uint32_t form) {
  switch (form) {
    case kFormUtf8: return "UTF-8";
    case kFormIbm1047: return "IBM-1047";
    case kFormIso8859_1: return "ISO8859-1";
    default: return nullptr;
  }
}

// First guess of the output size as a factor of the input length; 0 for a
// pair that is not converted.
double Factor(uint32_t from, uint32_t to) {
  struct Pair {
    uint32_t from, to;
    double factor;
  };
  // Factors relate bytes to bytes. ISO8859-1 to UTF-8 is missing because gssp_utf_convert copies
  // it before asking for a factor.
  static constexpr Pair kPairs[] = {
      {kFormUtf8, kFormUtf16, 2.25},  {kFormUtf8, kFormUtf32, 4.25}, {kFormUtf8, kFormIso8859_1, 2.0},
      {kFormUtf16, kFormUtf8, 0.75},  {kFormUtf16, kFormUtf32, 2.5}, {kFormUtf32, kFormUtf8, 0.35},
      {kFormUtf32, kFormUtf16, 0.75},
  };
  for (const auto& p : kPairs)
    if (p.from == from && p.to == to) return p.factor;
  return 0;
}

size_t UnitSize(uint32_t form) { return form == kFormUtf16 ? 2 : form == kFormUtf32 ? 4 : 1; }

// One UTF step over the whole input into [area, area+room); returns a UTF
// result and the produced byte count.
int UtfStep(uint32_t from, uint32_t to, const void* in, size_t n, void* area, size_t room, size_t* produced) {
  // Whole units only: 5 bytes of UTF-16 count as 2 units, and the odd byte is reported at the end.
  // The output room is rounded down in the same way, so a unit is never written partly outside it.
  const size_t in_units = n / UnitSize(from);
  const size_t out_units = room / UnitSize(to);
  int r = kUtfOk;
  size_t out_bytes = 0;
  // The converters move their output pointer forward, so its distance from the start of the area
  // is the number of bytes produced.
  auto finish = [&](auto* start, auto* end_ptr) {
    out_bytes = static_cast<size_t>(reinterpret_cast<const uint8_t*>(end_ptr) - reinterpret_cast<const uint8_t*>(start));
  };
  if (from == kFormUtf8) {
    const auto* s = static_cast<const uint8_t*>(in);
    if (to == kFormUtf16) {
      auto* t = static_cast<uint16_t*>(area);
      r = utf8_to_utf16(&s, s + in_units, &t, static_cast<uint16_t*>(area) + out_units, 0);
      finish(static_cast<uint16_t*>(area), t);
    } else {
      auto* t = static_cast<uint32_t*>(area);
      r = utf8_to_utf32(&s, s + in_units, &t, static_cast<uint32_t*>(area) + out_units, 0);
      finish(static_cast<uint32_t*>(area), t);
    }
  } else if (from == kFormUtf16) {
    const auto* s = static_cast<const uint16_t*>(in);
    if (to == kFormUtf8) {
      auto* t = static_cast<uint8_t*>(area);
      r = utf16_to_utf8(&s, s + in_units, &t, t + out_units, 0);
      finish(static_cast<uint8_t*>(area), t);
    } else {
      auto* t = static_cast<uint32_t*>(area);
      r = utf16_to_utf32(&s, s + in_units, &t, t + out_units, 0);
      finish(static_cast<uint32_t*>(area), t);
    }
  } else {
    const auto* s = static_cast<const uint32_t*>(in);
    if (to == kFormUtf8) {
      auto* t = static_cast<uint8_t*>(area);
      r = utf32_to_utf8(&s, s + in_units, &t, t + out_units, 0);
      finish(static_cast<uint8_t*>(area), t);
    } else {
      auto* t = static_cast<uint16_t*>(area);
      r = utf32_to_utf16(&s, s + in_units, &t, t + out_units, 0);
      finish(static_cast<uint16_t*>(area), t);
    }
  }
  // A trailing partial code unit is an input that ends inside a character.
  if (r == kUtfOk && n % UnitSize(from)) r = kUtfSourceExhausted;
  *produced = out_bytes;
  // The produced count is set for failures as well, so it means a complete text only when the
  // result is kUtfOk.
  return r;
}

}  // namespace

// Converts one run of text through iconv. Once iconv has run, *in and *out are moved to where it
// stopped, on failure too, so a caller can work out how much was read and written. A call refused
// before that leaves both where they were.
uint32_t kvgss_convert_code_page(uint32_t* minor, const uint8_t** in, const uint8_t* in_end, uint8_t** out,
                                 uint8_t* out_end, const gssp_conversion* c) {
  if (!c) return Status(minor, kMinorUtfBadParameter, kGssFailure);
  // UTF-8 is on one side of each accepted pair; two code pages are not converted into each other
  // directly.
  const bool accepted = (c->source == kFormIso8859_1 && c->target == kFormUtf8) ||
                        (c->source == kFormUtf8 && c->target == kFormIso8859_1) ||
                        (c->source == kFormUtf8 && c->target == kFormIbm1047) ||
                        (c->source == kFormIbm1047 && c->target == kFormUtf8);
  if (!accepted) return Status(minor, kMinorUtfBadParameter, kGssFailure);
  if (!in || !*in || !in_end || *in >= in_end) return Status(minor, kMinorUtfBadParameter, kGssCallInaccessibleRead);
  if (!out || !*out || !out_end || *out >= out_end)
    return Status(minor, kMinorUtfBadParameter, kGssCallInaccessibleWrite);
  iconv_t cd = iconv_open(CodeSet(c->target), CodeSet(c->source));
  if (cd == reinterpret_cast<iconv_t>(-1)) return Status(minor, kMinorIconvOpen, kGssFailure);
  // iconv asks for a non-const pointer but does not write to the input.
  char* src = const_cast<char*>(reinterpret_cast<const char*>(*in));
  size_t src_left = static_cast<size_t>(in_end - *in);
  char* dst = reinterpret_cast<char*>(*out);
  size_t dst_left = static_cast<size_t>(out_end - *out);
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  // Saved first, because iconv_close may change errno.
  int err = errno;
  iconv_close(cd);
  *in = reinterpret_cast<const uint8_t*>(src);
  *out = reinterpret_cast<uint8_t*>(dst);
  if (rc == static_cast<size_t>(-1)) {
    // The minor code matters to gssp_utf_convert, which takes "no space" as a sign to retry with a
    // larger area. EINVAL means that the input ends inside a character.
    if (err == E2BIG) return Status(minor, kMinorIconvNoSpace, kGssCallInaccessibleWrite | kGssFailure);
    if (err == EINVAL) return Status(minor, kMinorIconvIncomplete, kGssCallInaccessibleRead | kGssFailure);
    return Status(minor, kMinorIconvInvalid, kGssCallInaccessibleRead | kGssFailure);
  }
  return Done(minor);
}

// On success out owns a malloc area for converted text, with the length in bytes and no
// terminator. When a conversion fails, out is left as it was and the area is wiped and freed.
uint32_t gssp_utf_convert(uint32_t* minor, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                          gssp_conversion* c) {
  if (!in || !in->value || in->length == 0 || !c) return Status(minor, kMinorUtfBadParameter, kGssCallInaccessibleRead);
  if (!out) return Status(minor, kMinorUtfBadParameter, kGssCallInaccessibleWrite);
  // Relies on the numeric order of the forms: a range check with IBM-1047 taken out of it, so that
  // code page is reached only through kvgss_convert_code_page.
  auto valid = [](uint32_t f) { return f >= kFormUtf8 && f <= kFormIso8859_1 && f != kFormIbm1047; };
  if (!valid(c->source) || !valid(c->target)) return Status(minor, kMinorUtfBadParameter, kGssFailure);
  if (c->source == c->target || (c->source == kFormIso8859_1 && c->target == kFormUtf8))
    return gssp_copy_buffer(minor, in, out);
  const double factor = Factor(c->source, c->target);
  // Refuses pairs of valid forms that have no factor, such as ISO8859-1 to UTF-16 or UTF-16 to
  // ISO8859-1.
  if (factor == 0) return Status(minor, kMinorUtfBadParameter, kGssFailure);

  const size_t n = in->length;
  // UTF-16/32 input is read in whole code units: realign a misaligned one.
  // Names carry passwords, so every copy and every area given back is wiped.
  std::vector<uint32_t, CleansingAllocator<uint32_t>> aligned_copy;
  const void* src = in->value;
  const size_t unit = UnitSize(c->source);
  if (unit > 1 && reinterpret_cast<uintptr_t>(src) % unit) {
    // Rounded up to whole 32-bit words, so 6 bytes take 2 words. That alignment suits UTF-16 as
    // well.
    aligned_copy.resize((n + 3) / 4);
    std::memcpy(aligned_copy.data(), src, n);
    src = aligned_copy.data();
  }
  // With ISO8859-1 to UTF-8 already copied above, this is true only for UTF-8 to ISO8859-1.
  const bool code_page = c->source == kFormIso8859_1 || c->target == kFormIso8859_1;
  for (int retry = 0;; ++retry) {
    // Each retry starts over from the beginning of the input with more room. One UTF-32 character
    // that needs 3 bytes in UTF-8 has n = 4 and gets 4 * 0.35 = 1 byte, then 2, then 3, and fits
    // on the third try.
    const size_t room = static_cast<size_t>(static_cast<double>(n) * (factor + 0.25 * retry));
    // The extra byte also keeps the request above zero when room rounds down to 0; malloc may
    // answer a zero size with null, which would pass for a lack of memory.
    void* area = std::malloc(room + 1);  // one spare byte, never written
    if (!area) return Status(minor, kMinorNoMemory, kGssFailure);
    size_t produced = 0;
    uint32_t cp_minor = kMinorOk, cp_major = kGssComplete;
    int r = kUtfOk;
    if (code_page) {
      const uint8_t* s = static_cast<const uint8_t*>(src);
      uint8_t* t = static_cast<uint8_t*>(area);
      cp_major = room ? kvgss_convert_code_page(&cp_minor, &s, s + n, &t, t + room, c)
                      : (cp_minor = kMinorIconvNoSpace, kGssFailure);
      produced = static_cast<size_t>(t - static_cast<uint8_t*>(area));
      // Brings iconv's lack of space into the retry path shared with the UTF steps. Other code
      // page failures keep r at kUtfOk and are caught by the check of cp_major.
      if (cp_minor == kMinorIconvNoSpace) r = kUtfTargetExhausted;
    } else {
      r = UtfStep(c->source, c->target, src, n, area, room, &produced);
    }
    auto drop = [&] {
      // The length is that of the whole area and not of the text produced, so output from an
      // attempt that failed midway is wiped too.
      OPENSSL_cleanse(area, room + 1);
      std::free(area);
    };
    if (r == kUtfTargetExhausted) {
      drop();
      continue;
    }
    if (code_page && cp_major != kGssComplete) {
      drop();
      return Status(minor, cp_minor, cp_major);
    }
    if (r != kUtfOk) {
      drop();
      // Tells input that stops inside a character from input that is malformed.
      return Status(minor, r == kUtfSourceExhausted ? kMinorUtfInsufficient : kMinorUtfIllegal, kGssFailure);
    }
    // Ownership passes to the caller here, the one way out of the loop that keeps the area.
    out->value = area;
    out->length = produced;
    return Done(minor);
  }
}

// Converts the first component that has a value and a UTF text type; later ones are not looked at.
// The caller chooses c->target, while c->source is overwritten with the form found. A name without
// such a component gives success and leaves out untouched, so the caller should set out to empty
// beforehand to tell the two apart.
uint32_t gssp_utf_convert_name(uint32_t* minor, const gssp_name* name, kvgss_buffer_desc_struct* out,
                               gssp_conversion* c) {
  if (!out || !name || !c || c->target < kFormUtf8 || c->target > kFormUtf32)
    return Status(minor, kMinorUtfBadParameter, kGssCallInaccessibleRead);
  // A null component array ends the loop at once, even if the count is not zero.
  for (uint64_t i = 0; i < name->count && name->components; ++i) {
    const gssp_name_component& comp = name->components[i];
    if (!comp.type || !comp.value.value) continue;
    uint32_t form = gssp_oid_same(comp.type, gssp_nt_utf8())    ? kFormUtf8
                    : gssp_oid_same(comp.type, gssp_nt_utf16()) ? kFormUtf16
                    : gssp_oid_same(comp.type, gssp_nt_utf32()) ? kFormUtf32
                                                                 : 0;
    if (!form) continue;
    c->source = form;
    c->reserved = 0;
    return gssp_utf_convert(minor, &comp.value, out, c);
  }
  return Done(minor);
}

}  // namespace kvgss
