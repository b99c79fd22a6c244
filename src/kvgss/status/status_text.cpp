/*
 * Turns major and minor status values into display texts and composes prefixed messages from a
 * facility's text function. A conversion first picks the kind of status from its type and flag
 * bits, then builds the text in a string, and only at the end copies it into the caller's buffer.
 * Composition calls the supplied function, drops placeholder answers, and joins the rest to the
 * prefix. The tables are constant, so no state is kept between calls. Converted and composed texts
 * are new buffers that the caller must release.
 */
#include "src/kvgss/status/status_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

using Text = gssp_status_text_entry;

// Lookup in these tables is a front-to-back scan, so rows need no order; if a code appears twice,
// the first row wins.
constexpr Text kLoader[] = {
#include "src/kvgss/status/loader_texts.inc"
};
constexpr Text kLibrary[] = {
#include "src/kvgss/status/library_texts.inc"
};
constexpr Text kAlg[] = {
#include "src/kvgss/status/alg_texts.inc"
};
// MajorText reads entries 1-3 for calling errors and 5-23 for routine errors, so the list needs at
// least 24 names in that order.
constexpr const char* kMajorNames[] = {
#include "src/kvgss/status/major_names.inc"
};

constexpr uint32_t kLoaderOk = 0x20000001;
constexpr uint32_t kLoaderNoMemory = 0xE0000006;
constexpr uint32_t kMinorBadStatusValue = 0xE100006F;

// Builds "routine/calling/Continue needed", leaving out absent parts. 0x1070000 has routine 7 and
// calling 1, giving "No credential/Inaccessible read"; "Success" appears only when both fields are
// 0.
std::string MajorText(uint32_t v) {
  const uint32_t routine = (v >> 16) & 0xFF;
  const uint32_t calling = (v >> 24) & 0xFF;
  std::string s;
  if (routine > 19) {
    s = "Undefined routine error";
  } else if (routine >= 1) {
    s = kMajorNames[4 + routine];
  } else if (calling == 0) {
    s = "Success";
  }
  if (calling != 0) {
    if (!s.empty()) s += "/";
    // The calling error is the top byte, so this comparison is the same as calling > 3 and keeps
    // the index within the calling names.
    s += v > 0x3FFFFFF ? "Undefined calling error" : kMajorNames[calling];
  }
  if (v & 1) s += "/Continue needed";
  return s;
}

// The system's message for an error number, when it has one.
std::string SystemText(uint32_t value) {
  char buf[64];
  // Larger values skip strerror and go straight to the hex form.
  if (value < 4096) {
    const char* t = std::strerror(static_cast<int>(value));
    // strerror answers an unknown number with a text of its own, not a null, so the wording has to
    // be examined; the 13 characters leave out the number that follows.
    if (t && std::strncmp(t, "Unknown error", 13) != 0) return t;
  }
  gssp_format_system_error(buf, sizeof buf, "System Error 0x%0x.", value);
  return buf;
}

// Trailing NULs are dropped first because a text function may count them in its length. An empty
// text is not a placeholder; the composing function handles it separately.
bool Placeholder(const kvgss_buffer_desc_struct& b) {
  std::string_view t(static_cast<const char*>(b.value), b.length);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  return t == "Unknown Code" || t == "Unknown code" || t == "?";
}

}  // namespace

size_t gssp_loader_status_count() { return std::size(kLoader); }
size_t gssp_library_status_count() { return std::size(kLibrary); }
size_t gssp_alg_status_count() { return std::size(kAlg); }

const char* gssp_loader_status_text(uint32_t code) { return gssp_find_status_text(kLoader, code); }
const char* gssp_library_status_text(uint32_t code) { return gssp_find_status_text(kLibrary, code); }
const char* gssp_alg_status_text(uint32_t code) { return gssp_find_status_text(kAlg, code); }

// The format must consume exactly one unsigned value. A null buffer gives -1, so this can't be
// used to measure a text as snprintf can.
int gssp_format_system_error(char* buffer, size_t size, const char* format, uint32_t value) {
  if (!buffer || !format) return -1;
  return std::snprintf(buffer, size, format, value);
}

uint32_t gssp_status_to_text(uint32_t* minor, uint32_t v, int type, uint32_t* message_context,
                             kvgss_buffer_desc_struct* out) {
  if (!out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  if (message_context) *message_context = 0;
  std::string text;
  uint32_t ok = kMinorOk, no_memory = kMinorNoMemory;
  if (type == kStatusTypeMajor) {
    text = MajorText(v);
  } else if (!(v & 0x20000000)) {
    text = SystemText(v);
  } else if (v & kMinorOsError) {
    char buf[46];
    std::snprintf(buf, sizeof buf, "System Error %d (errno).\n", static_cast<int>(v & 0x7FFFFF));
    text = buf;
  } else {
    switch ((v >> 24) & 0xF) {
      case 0:
        text = gssp_loader_status_text(v);
        // The loader facility has its own success and no-memory codes; the others keep the common
        // ones chosen above.
        ok = kLoaderOk;
        no_memory = kLoaderNoMemory;
        break;
      case 1: text = gssp_library_status_text(v); break;
      case 4: text = gssp_alg_status_text(v); break;
      // Facilities without a table, 3 among them, are refused before out is written.
      default: return Status(minor, kMinorBadStatusValue, kGssBadStatus);
    }
  }
  // The copy gets no minor pointer, so a failure is reported with the no-memory code picked for
  // the facility.
  if (gssp_buffer_from_string(nullptr, out, text.c_str()) != kGssComplete)
    return Status(minor, no_memory, kGssFailure);
  return Status(minor, ok, kGssComplete);
}

// With prefix "Alpha", separator ": " and text "Successful" the result is "Alpha: Successful". A
// "?" prefix asks for the text alone and fails with kGssBadStatus in both codes when there is
// none.
uint32_t gssp_compose_status_text(uint32_t* minor, uint32_t value, uint32_t a, uint32_t b, uint32_t c,
                                  kvgss_buffer_desc_struct* out, gssp_text_fn fn, const char* separator,
                                  const char* prefix) {
  if (!prefix || !separator || !out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  out->length = 0;
  out->value = nullptr;
  const bool unknown_prefix = std::strcmp(prefix, "?") == 0;
  std::string result;
  kvgss_buffer_desc_struct facility{0, nullptr};
  uint32_t fn_minor = 0;
  // The order matters: the function is called only if present, and its buffer is examined only
  // after it reports success.
  bool have_text = fn && fn(&fn_minor, value, a, b, c, &facility) == kGssComplete && !Placeholder(facility);
  if (have_text) {
    // Copied before the release below, which ends the life of the facility's buffer.
    std::string ftext(static_cast<const char*>(facility.value ? facility.value : ""), facility.length);
    while (!ftext.empty() && ftext.back() == '\0') ftext.pop_back();
    gssp_release_buffer(nullptr, &facility);
    if (unknown_prefix) {
      if (ftext.empty()) return Status(minor, kGssBadStatus, kGssBadStatus);
      result = ftext;
    } else {
      result = ftext.empty() ? std::string(prefix) : std::string(prefix) + separator + ftext;
    }
  } else {
    // Also releases a placeholder text; if no function ran, the buffer is still the empty one set
    // up above.
    gssp_release_buffer(nullptr, &facility);
    if (unknown_prefix) return Status(minor, kGssBadStatus, kGssBadStatus);
    result = prefix;
  }
  // The length counts the terminating NUL.
  void* p = std::malloc(result.size() + 1);
  if (!p) return Status(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(p, result.c_str(), result.size() + 1);
  out->value = p;
  out->length = result.size() + 1;
  return Status(minor, 0, kGssComplete);
}

// A result without a row, such as 12, is returned as it is, so the caller may get a value that
// isn't a library minor code.
uint32_t kvnego_map_parse_result(uint32_t result) {
  struct Map {
    uint32_t result, minor;
  };
  static constexpr Map kMap[] = {
      {0, 0x230003E8},  {1, 0xE30003F8},  {2, 0xE3000402},  {3, 0xE3000425},  {4, 0xE30003FA},
      {5, 0xE3000426},  {6, 0xE30003F7},  {7, 0xE30003F6},  {8, 0xE3000424},  {9, 0xE3000427},
      {14, 0xE3000428}, {15, 0xE3000429}, {16, 0xE300042A},
  };
  for (const auto& m : kMap)
    if (m.result == result) return m.minor;
  return result;
}

}  // namespace kvgss
