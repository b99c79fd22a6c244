// Status values to text. The tables are data (status_tables.inc); the only
// logic is choosing the table and composing major-status names.
#include "src/kvgss/status/status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace kvgss {
namespace {

struct StatusText {
  uint32_t code;
  const char* text;
};

#include "src/kvgss/status/status_tables.inc"

// Indexes 0-3 are calling errors and 4-23 routine errors, so routine error n is at 4 + n: routine
// 13 reads entry 17, "Failure". Reordering or inserting an entry shifts the names MajorText gives.
constexpr const char* kMajorNames[kMajorErrorNames] = {
    "No calling error", "Inaccessible read", "Inaccessible write", "Bad structure",
    "No Routine error", "Bad mechanism",     "Bad name",           "Bad name type",
    "Bad bindings",     "Bad status",        "Bad MIC",            "No credential",
    "No context",       "Defective token",   "Defective credential", "Credentials expired",
    "Context expired",  "Failure",           "Bad QOP",            "Unauthorized",
    "Unavailable",      "Duplicate element", "Name not MN",        "Continue",
};

// Binary search, so every table passed here must be sorted by ascending unsigned code; a row out
// of order can be missed and come back as "?". The severity is in the top bits, so success codes
// (0x2...) sort before error codes (0xE...).
template <size_t N>
const char* Find(const StatusText (&table)[N], uint32_t code) {
  auto it = std::lower_bound(std::begin(table), std::end(table), code,
                             [](const StatusText& e, uint32_t c) { return e.code < c; });
  // lower_bound stops at the first code not below the wanted one, which for a missing code is the
  // next higher row or the end. The end test must come first, as that position can't be read.
  return it != std::end(table) && it->code == code ? it->text : "?";
}

// Stores the minor code if the caller wants one and hands back the major, so that each exit is a
// single return statement.
uint32_t Set(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// Copies the text with its NUL but leaves the NUL out of the length. On a failed allocation out is
// not touched, so callers clear it beforehand.
bool CopyText(const std::string& text, kvgss_buffer_desc_struct* out) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return false;
  std::memcpy(p, text.c_str(), text.size() + 1);
  out->value = p;
  out->length = text.size();
  return true;
}

// Joins the names as routine error, calling error, then continue. 0x2050001 has routine 5 (entry
// 9, "Bad status"), calling 2 ("Inaccessible write") and bit 0, giving "Bad status/Inaccessible
// write/Continue needed".
std::string MajorText(uint32_t value) {
  std::string s;
  uint32_t routine = MajorRoutineError(value);
  uint32_t calling = MajorCallingError(value);
  // With routine 0 and a calling error set, no branch applies and s stays empty; the calling name
  // then stands without a leading slash, as 0x3000000 gives "Bad structure".
  if (routine > 19) s = "Undefined routine error";
  else if (routine >= 1) s = kMajorNames[4 + routine];
  else if (calling == 0) s = "Success";
  if (calling != 0) {
    if (!s.empty()) s += "/";
    s += calling > 3 ? "Undefined calling error" : kMajorNames[calling];
  }
  if (value & 1) s += "/Continue needed";
  return s;
}

}  // namespace

const char* gssp_loader_status_text(uint32_t code) { return Find(kLoaderTexts, code); }
const char* gssp_library_status_text(uint32_t code) { return Find(kLibraryTexts, code); }
const char* gssp_alg_status_text(uint32_t code) { return Find(kAlgTexts, code); }

const char* gssp_major_error_name(int index) {
  return index >= 0 && index < kMajorErrorNames ? kMajorNames[index] : "?";
}

size_t gssp_status_table_size(uint32_t facility) {
  switch (facility) {
    case kFacilityLoader: return std::size(kLoaderTexts);
    case kFacilityLibrary: return std::size(kLibraryTexts);
    case kFacilityAlg: return std::size(kAlgTexts);
    default: return 0;
  }
}

// Returns snprintf's count, the full length without the NUL, which is size or more when the text
// was cut.
int gssp_format_system_error(char* buffer, size_t size, uint32_t value) {
  return std::snprintf(buffer, size, "System Error 0x%0x.", value);
}

uint32_t gssp_status_to_text(uint32_t* minor, uint32_t status_value, uint32_t status_type,
                             uint32_t* message_context, kvgss_buffer_desc_struct* out) {
  if (!out) return Set(minor, 0xE100006E, kGssCallInaccessibleWrite);
  if (message_context) *message_context = 0;
  out->length = 0;
  out->value = nullptr;
  if (status_type == kStatusTypeMajor) {
    if (!CopyText(MajorText(status_value), out)) return Set(minor, kMinorNoMemory, kGssFailure);
    return Set(minor, kMinorOk, kGssComplete);
  }
  std::string text;
  uint32_t ok = kMinorOk, no_memory = kMinorNoMemory;
  // Bit 29 must be tested before bit 23: 0x800005 has bit 23 set but is an operating-system code,
  // and only with bit 29 does bit 23 mean an errno.
  if (!(status_value & kMinorLibraryBit)) {
    // An operating-system code: its own message where the system has one.
    const char* sys = strerrordesc_np(static_cast<int>(status_value));
    if (sys) {
      text = sys;
    } else {
      char buf[64];
      gssp_format_system_error(buf, sizeof buf, status_value);
      text = buf;
    }
  } else if (status_value & kMinorErrnoBit) {
    // The largest carried errno, 8388607, makes a text of 30 characters and a NUL, so it fits.
    char buf[46];
    std::snprintf(buf, sizeof buf, "System Error %d (errno).\n", static_cast<int>(status_value & 0x7FFFFF));
    text = buf;
  } else {
    switch (MinorFacility(status_value)) {
      case kFacilityLoader:
        text = gssp_loader_status_text(status_value);
        // Loader codes report success and lack of memory with the loader's own minor codes, so
        // success here is 0x20000001 and not kMinorOk.
        ok = kMinorLoaderOk;
        no_memory = kMinorLoaderNoMemory;
        break;
      case kFacilityLibrary: text = gssp_library_status_text(status_value); break;
      case kFacilityAlg: text = gssp_alg_status_text(status_value); break;
      // Facility 3 ends here too, even for the codec codes that gssp_library_status_text finds
      // when called directly. out is already empty at this point.
      default: return Set(minor, kMinorBadStatusValue, kGssBadStatus);
    }
  }
  if (!CopyText(text, out)) return Set(minor, no_memory, kGssFailure);
  return Set(minor, ok, kGssComplete);
}

uint32_t gssp_compose_status_text(uint32_t* minor, uint32_t status_value, uint32_t status_type,
                                  const kvgss_OID_desc_struct* mech, uint32_t* message_context,
                                  kvgss_buffer_desc_struct* out, gssp_status_text_fn fn, const char* separator,
                                  const char* prefix) {
  // The separator is required even when the prefix alone will be the result.
  if (!prefix || !separator || !out) return Set(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  out->length = 0;
  out->value = nullptr;
  const bool bare = std::strcmp(prefix, "?") == 0;
  std::string result;
  bool have = false;
  if (fn) {
    kvgss_buffer_desc_struct text{};
    // The facility's minor code goes into a local and is dropped; the caller sees only the codes
    // set here.
    uint32_t fn_minor = 0;
    if (fn(&fn_minor, status_value, status_type, mech, message_context, &text) == 0) {
      std::string t = text.value ? std::string(static_cast<const char*>(text.value), text.length) : std::string();
      // A text function may count the NUL in its length.
      if (!t.empty() && t.back() == '\0') t.pop_back();
      std::free(text.value);
      if (t != "Unknown Code" && t != "Unknown code" && t != "?") {
        // Stays false after a missing or failing function or a placeholder text, and all three
        // then share the fallback below.
        have = true;
        if (!bare) result = t.empty() ? std::string(prefix) : std::string(prefix) + separator + t;
        else if (t.empty()) return Set(minor, kGssBadStatus, kGssBadStatus);
        else result = t;
      }
    }
  }
  if (!have) {
    if (bare) return Set(minor, kGssBadStatus, kGssBadStatus);
    result = prefix;
  }
  char* p = static_cast<char*>(std::malloc(result.size() + 1));
  if (!p) return Set(minor, kMinorNoMemory, kGssFailure);
  std::memcpy(p, result.c_str(), result.size() + 1);
  out->value = p;
  // Unlike gssp_status_to_text, the length includes the NUL: the result "Alpha" has length 6.
  out->length = result.size() + 1;
  return Set(minor, 0, kGssComplete);
}

// Results 10-13 and those above 16 have no row and pass through unchanged. Result 0 becomes
// 0x230003E8, a success severity that is not zero, so a caller can't test the mapped value against
// 0.
uint32_t kvnego_map_parse_result(uint32_t result) {
  static constexpr struct {
    uint32_t result, minor;
  } kMap[] = {
      {0, 0x230003E8},  {1, 0xE30003F8},  {2, 0xE3000402},  {3, 0xE3000425},  {4, 0xE30003FA},
      {5, 0xE3000426},  {6, 0xE30003F7},  {7, 0xE30003F6},  {8, 0xE3000424},  {9, 0xE3000427},
      {14, 0xE3000428}, {15, 0xE3000429}, {16, 0xE300042A},
  };
  for (const auto& e : kMap)
    if (e.result == result) return e.minor;
  return result;
}

}  // namespace kvgss
