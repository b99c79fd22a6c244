// Bodies of function-table slots that several mechanisms answer the same
// way once they have made their own argument checks. `ok` is the calling
// mechanism's success minor; a failure passes on the minor of the routine
// that failed (or the mechanism's `no_memory`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/core/gss_types.h"

namespace kvgss {

// A new OID set of `oids` in this order into *set (not null); on failure
// the set is released.
uint32_t slot_oid_set(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* const* oids, size_t count,
                      kvgss_OID_set* set);

// The QOP level names of the mechanism's registry entry.
uint32_t slot_qop_level_from_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech,
                                  const kvgss_buffer_desc_struct* name, int32_t* level);
uint32_t slot_qop_level_to_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech, int32_t level,
                                kvgss_buffer_desc_struct* name);

// A copy of the context's stored user-property records into *records (not
// null; left empty when none are stored).
uint32_t slot_copy_user_properties(uint32_t* minor, uint32_t ok, uint32_t no_memory,
                                   const kvgss_buffer_desc_struct* stored, kvgss_buffer_desc_struct* records);

// Copies of a credential's name (when it has one) and mechanism set into
// *name and *mechs, each only when asked for. When the set cannot be copied
// the name copy is released again; either failure is kGssDefectiveCredential
// with the failing minor.
uint32_t slot_copy_cred_name_and_mechs(uint32_t* minor, uint32_t ok, const gssp_name* cred_name,
                                       const kvgss_OID_set_desc_struct* cred_mechs, void** name, kvgss_OID_set* mechs);

// A new name "<anonymous>" of type 1.3.6.1.5.6.3, the source and target a
// context reports when it keeps no names; null when it cannot be made.
gssp_name* slot_anonymous_name();

}  // namespace kvgss
