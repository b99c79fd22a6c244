// Imported names: one component per text form. A name imported with any
// type but the library's UTF-8 type also carries a UTF-8 component, which is
// what the mechanisms read.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/core/text_convert.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

uint8_t kUtf8Type[] = {0x2B, 0x06, 0x04, 0x01, 0x8C, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x03};
uint8_t kUtf16Type[] = {0x2B, 0x06, 0x04, 0x01, 0x8C, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x04};
uint8_t kUtf32Type[] = {0x2B, 0x06, 0x04, 0x01, 0x8C, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x05};
uint8_t kIbm1047Type[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xEE, 0x35, 0x04, 0x82, 0x2E, 0x03, 0x01};
uint8_t kDefaultType[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x8C, 0x65, 0x01, 0x87, 0x74, 0x01, 0x02, 0x02};
uint8_t kHostServiceType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x01, 0x04};

// These descriptors and their octets have static storage, so a name component can keep a bare
// pointer to one for as long as it likes and never frees it.
const kvgss_OID_desc_struct kNtUtf8{sizeof kUtf8Type, kUtf8Type};
const kvgss_OID_desc_struct kNtUtf16{sizeof kUtf16Type, kUtf16Type};
const kvgss_OID_desc_struct kNtUtf32{sizeof kUtf32Type, kUtf32Type};
const kvgss_OID_desc_struct kNtIbm1047{sizeof kIbm1047Type, kIbm1047Type};
const kvgss_OID_desc_struct kNtDefault{sizeof kDefaultType, kDefaultType};
const kvgss_OID_desc_struct kNtHostService{sizeof kHostServiceType, kHostServiceType};

// Wipes the octets of the first n components before freeing them, then frees the array itself.
// Type pointers are left alone because components do not own them. An octet pointer that is still
// null is fine, as free ignores it.
void WipeComponents(gssp_name_component* comps, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (comps[i].value.value && comps[i].value.length) OPENSSL_cleanse(comps[i].value.value, comps[i].value.length);
    std::free(comps[i].value.value);
  }
  std::free(comps);
}

}  // namespace

const kvgss_OID_desc_struct* gssp_nt_utf8() { return &kNtUtf8; }
const kvgss_OID_desc_struct* gssp_nt_utf16() { return &kNtUtf16; }
const kvgss_OID_desc_struct* gssp_nt_utf32() { return &kNtUtf32; }
const kvgss_OID_desc_struct* gssp_nt_ibm1047() { return &kNtIbm1047; }
const kvgss_OID_desc_struct* gssp_nt_default() { return &kNtDefault; }
const kvgss_OID_desc_struct* gssp_nt_host_service() { return &kNtHostService; }

// Compares by OID content, not by pointer. Whatever matches none of the four listed types is read
// as ISO 8859-1, and that includes the default type, the host service type and any OID unknown
// here.
uint32_t gssp_name_type_form(const kvgss_OID_desc_struct* type) {
  if (gssp_oid_same(type, &kNtUtf8)) return kFormUtf8;
  if (gssp_oid_same(type, &kNtUtf16)) return kFormUtf16;
  if (gssp_oid_same(type, &kNtUtf32)) return kFormUtf32;
  if (gssp_oid_same(type, &kNtIbm1047)) return kFormIbm1047;
  return kFormIso8859_1;
}

// Component 0 keeps the caller's octets under the caller's type; component 1, when there is one,
// holds the UTF-8 form. The type pointer is stored and not copied, so the OID must outlive the
// name and its duplicates. On failure past the argument checks, *out is null.
uint32_t gssp_import_name(uint32_t* minor, const kvgss_buffer_desc_struct* name, const kvgss_OID_desc_struct* type,
                          gssp_name** out) {
  if (!name) return Status(minor, kMinorImportName, kGssCallInaccessibleRead);
  if (!type) return Status(minor, kMinorImportName, kGssCallInaccessibleRead | kGssBadNameType);
  if (!out) return Status(minor, kMinorImportName, kGssCallInaccessibleWrite | kGssBadName);
  *out = nullptr;
  const uint32_t form = gssp_name_type_form(type);
  // A UTF-8 name already is what the mechanisms read, so it gets one component; other types get
  // two.
  const uint64_t count = form == kFormUtf8 && gssp_oid_same(type, &kNtUtf8) ? 1 : 2;

  auto* n = static_cast<gssp_name*>(std::calloc(1, sizeof(gssp_name)));
  auto* comps = static_cast<gssp_name_component*>(std::calloc(count, sizeof(gssp_name_component)));
  if (!n || !comps) {
    std::free(n);
    std::free(comps);
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  // The zeroed components are attached before anything is copied, so each later failure can hand
  // the half-built name to gssp_release_name, which needs both the count and the array.
  n->components = comps;
  n->count = count;
  comps[0].type = type;
  if (gssp_copy_buffer(nullptr, name, &comps[0].value) != kGssComplete) {
    gssp_release_name(nullptr, &n);
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  if (count == 2) {
    comps[1].type = &kNtUtf8;
    // An empty name skips the conversion and keeps the zeroed UTF-8 component, so a lookup by that
    // type still finds an entry, with length 0.
    if (name->length != 0 && name->value) {
      gssp_conversion c{form, kFormUtf8, 0};
      uint32_t conv_minor = 0;
      uint32_t major = gssp_utf_convert(&conv_minor, name, &comps[1].value, &c);
      if (major != kGssComplete) {
        gssp_release_name(nullptr, &n);
        // The converter's minor status is passed on as the real reason, while its major status is
        // replaced by kGssFailure.
        return Status(minor, conv_minor, kGssFailure);
      }
    }
  }
  *out = n;
  return Done(minor);
}

uint32_t gssp_duplicate_name(uint32_t* minor, const gssp_name* in, gssp_name** out) {
  if (!out) return Status(minor, kMinorDuplicateName, kGssCallInaccessibleWrite | kGssBadName);
  *out = nullptr;
  // Duplicating no name is a success that gives a null name.
  if (!in) return Done(minor);
  auto* n = static_cast<gssp_name*>(std::calloc(1, sizeof(gssp_name)));
  auto* comps = in->count ? static_cast<gssp_name_component*>(std::calloc(in->count, sizeof(gssp_name_component)))
                          : nullptr;
  if (!n || (in->count && !comps)) {
    std::free(n);
    std::free(comps);
    return Status(minor, kMinorNoMemory, kGssFailure);
  }
  for (uint64_t i = 0; i < in->count; ++i) {
    comps[i].type = in->components[i].type;
    if (gssp_copy_buffer(nullptr, &in->components[i].value, &comps[i].value) != kGssComplete) {
      // Only the first i components have been copied at this point, so only those are wiped; the
      // call also frees the array. The record has not been given the array yet and is freed by
      // itself.
      WipeComponents(comps, i);
      std::free(n);
      return Status(minor, kMinorNoMemory, kGssFailure);
    }
  }
  n->count = in->count;
  n->components = comps;
  *out = n;
  return Done(minor);
}

// Shows the name as it was imported, from component 0, not its UTF-8 form. Either output may be
// null if the caller doesn't want it. The returned type is a borrowed pointer, while the octets
// are a copy to be released.
uint32_t gssp_display_name(uint32_t* minor, const gssp_name* name, kvgss_buffer_desc_struct* out,
                           const kvgss_OID_desc_struct** out_type) {
  if (!name || name->count == 0 || !name->components)
    return Status(minor, kMinorDisplayName, kGssCallInaccessibleRead | kGssBadName);
  if (out) {
    if (uint32_t major = gssp_copy_buffer(minor, &name->components[0].value, out)) return major;
  }
  if (out_type) *out_type = name->components[0].type;
  return Done(minor);
}

// Gives a copy of the first component whose type matches. Asking an imported name for the UTF-8
// type finds component 0 if it was imported as UTF-8, and component 1 otherwise.
uint32_t gssp_lookup_oid_buffer(uint32_t* minor, const gssp_name* name, const kvgss_OID_desc_struct* type,
                                kvgss_buffer_desc_struct* out) {
  if (!name || !type) return Status(minor, kMinorBadArgument, kGssCallInaccessibleRead);
  if (!out) return Status(minor, kMinorBadArgument, kGssCallInaccessibleWrite);
  for (uint64_t i = 0; i < name->count && name->components; ++i) {
    const gssp_name_component& c = name->components[i];
    if (!c.type) return Status(minor, kMinorMechOid, kGssCallInaccessibleWrite);
    if (gssp_oid_same(c.type, type)) return gssp_copy_buffer(minor, &c.value, out);
  }
  return Status(minor, kMinorNameTypeMissing, kGssFailure);
}

uint32_t gssp_release_name(uint32_t* minor, gssp_name** name) {
  if (!name || !*name) return Done(minor);
  gssp_name* n = *name;
  // A count without an array must be refused before the wipe, which would index through the null
  // pointer. The record and the caller's pointer are left as they were.
  if (n->count && !n->components) return Status(minor, kMinorBadNameRecord, kGssBadName);
  WipeComponents(n->components, n->count);
  OPENSSL_cleanse(n, sizeof(*n));
  std::free(n);
  *name = nullptr;
  return Done(minor);
}

uint32_t gssp_compare_name(uint32_t* minor, const gssp_name*, const gssp_name*, int*) {
  return Status(minor, kMinorUnavailable, kGssUnavailable);
}

uint32_t gssp_export_name(uint32_t* minor, const gssp_name*, kvgss_buffer_desc_struct*) {
  return Status(minor, kMinorUnavailable, kGssUnavailable);
}

uint32_t gssp_canonicalize_name(uint32_t* minor, const gssp_name*, const kvgss_OID_desc_struct*, gssp_name** out) {
  // Clearing the output even though the operation is refused keeps the caller from using or
  // releasing a stale pointer.
  if (out) *out = nullptr;
  return Status(minor, kMinorUnavailable, kGssUnavailable);
}

}  // namespace kvgss
