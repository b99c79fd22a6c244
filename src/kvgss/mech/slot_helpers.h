// Bodies of function-table slots that several mechanisms answer the same
// way once they have made their own argument checks. `ok` is the calling
// mechanism's success minor; a failure passes on the minor of the routine
// that failed (or the mechanism's `no_memory`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/kvgss/core/gss_types.h"
#include "src/kvgss/mech/mech_table.h"

namespace kvgss {

// What a slot answers for one fault: its minor and major status.
struct slot_refusal {
  uint32_t minor, major;
};

// A new OID set of `oids` in this order into *set (not null); on failure
// the set is released.
uint32_t slot_oid_set(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* const* oids, size_t count,
                      kvgss_OID_set* set);

// A new set holding only `oid` into *set; `no_set` without a set.
uint32_t slot_one_oid(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* oid, kvgss_OID_set* set,
                      slot_refusal no_set);

// The name types the keyed mechanisms take into *set: the five text forms
// of the library's names, and with `kv2_name` the KV2 user-name type
// 1.3.6.1.4.1.1637.1.1012.1.2.1 after them; `no_set` without a set.
uint32_t slot_keyed_name_types(uint32_t* minor, uint32_t ok, bool kv2_name, kvgss_OID_set* set, slot_refusal no_set);

// The time left of a context that never expires (indefinite), after the
// refusals for no context and no output.
uint32_t slot_indefinite_time(uint32_t* minor, uint32_t ok, const void* ctx, slot_refusal no_context, uint32_t* time,
                              slot_refusal no_time);

// The QOP level names of the mechanism's registry entry.
uint32_t slot_qop_level_from_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech,
                                  const kvgss_buffer_desc_struct* name, int32_t* level);
uint32_t slot_qop_level_to_name(uint32_t* minor, uint32_t ok, const kvgss_OID_desc_struct* mech, int32_t level,
                                kvgss_buffer_desc_struct* name);
// The same as slots of a mechanism whose success minor is `Ok`.
template <uint32_t Ok>
uint32_t slot_level_from_name(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct* name,
                              int32_t* level) {
  return slot_qop_level_from_name(minor, Ok, mech, name, level);
}
template <uint32_t Ok>
uint32_t slot_level_to_name(uint32_t* minor, const kvgss_OID_desc_struct* mech, int32_t level,
                            kvgss_buffer_desc_struct* name) {
  return slot_qop_level_to_name(minor, Ok, mech, level, name);
}

// A mechanism's status text into *text (not null), with the message
// context ended.
uint32_t slot_status_text(uint32_t* minor, uint32_t ok, uint32_t no_memory, const char* text_of_status,
                          uint32_t* message_context, kvgss_buffer_desc_struct* text);

// The display_status slot of a mechanism with OID `own` whose texts
// `text_of` gives ("?" for none): only its own codes of type 2, facility 3
// with the library bit (and, with `no_warnings`, not warnings) have a text.
// Refusals: `not_ours` (bad mechanism) and then as a bad status for another
// type, `not_a_text` for a code without text, `no_buffer` without *text.
struct slot_status_minors {
  uint32_t ok, no_memory, not_ours, not_a_text, no_buffer;
};
uint32_t slot_mech_status(uint32_t* minor, const slot_status_minors& m, const kvgss_OID_desc_struct* own,
                          const char* (*text_of)(uint32_t), bool no_warnings, uint32_t value, int type,
                          const kvgss_OID_desc_struct* mech, uint32_t* message_context,
                          kvgss_buffer_desc_struct* text);

// A copy of the context's stored user-property records into *records (not
// null; left empty when none are stored).
uint32_t slot_copy_user_properties(uint32_t* minor, uint32_t ok, uint32_t no_memory,
                                   const kvgss_buffer_desc_struct* stored, kvgss_buffer_desc_struct* records);
// The same after the refusals for no context (`stored` null) and no output.
uint32_t slot_user_properties(uint32_t* minor, uint32_t ok, uint32_t no_memory, const kvgss_buffer_desc_struct* stored,
                              slot_refusal no_context, kvgss_buffer_desc_struct* records, slot_refusal no_records);

// The outputs of an inquire_cred slot emptied before its checks: no name,
// lifetime `lifetime`, usage 0 and no mechanism set, each when asked for.
inline void slot_clear_cred_answers(void** name, uint32_t* lifetime, uint32_t lifetime_value, int* usage,
                                    kvgss_OID_set* mechs) {
  if (name) *name = nullptr;
  if (lifetime) *lifetime = lifetime_value;
  if (usage) *usage = 0;
  if (mechs) *mechs = nullptr;
}

// Copies of a credential's name (when it has one) and mechanism set into
// *name and *mechs, each only when asked for. When the set cannot be copied
// the name copy is released again; either failure is kGssDefectiveCredential
// with the failing minor.
uint32_t slot_copy_cred_name_and_mechs(uint32_t* minor, uint32_t ok, const gssp_name* cred_name,
                                       const kvgss_OID_set_desc_struct* cred_mechs, void** name, kvgss_OID_set* mechs);

// How a keyed mechanism (KV2, LDAP, JWT) answers the slots it makes no
// checks of its own for: its success and no-memory minors, its OID, whether
// it takes the KV2 user-name type, and its refusals for a missing context or
// output of the time and user-property queries and of the two OID sets.
struct keyed_simple_answers {
  uint32_t ok, no_memory;
  const kvgss_OID_desc_struct* (*oid)();
  bool kv2_name;
  slot_refusal time_no_context, time_no_output, props_no_context, props_no_output, no_mech_set, no_name_set;
};

// The message and context slots a keyed mechanism answers with its own
// checks; one left null stays empty in the table.
struct keyed_message_slots {
  decltype(kvgss_mech_function_table::delete_sec_context) delete_sec_context;
  decltype(kvgss_mech_function_table::export_sec_context) export_sec_context;
  decltype(kvgss_mech_function_table::inquire_context) inquire_context;
  decltype(kvgss_mech_function_table::wrap_size_limit) wrap_size_limit;
  decltype(kvgss_mech_function_table::wrap) wrap;
  decltype(kvgss_mech_function_table::unwrap) unwrap;
  decltype(kvgss_mech_function_table::get_mic) get_mic;
  decltype(kvgss_mech_function_table::verify_mic) verify_mic;
};
void slot_fill_keyed(kvgss_mech_function_table* t, const keyed_message_slots& s);

// A keyed mechanism's table, begun with kvgss_begin_mech_table, given its
// acceptor, configuration and status slots and the message slots `fill`
// sets. Returns the table.
kvgss_mech_function_table* slot_keyed_table(kvgss_mech_function_table* t,
                                            decltype(kvgss_mech_function_table::accept_sec_context) accept,
                                            decltype(kvgss_mech_function_table::configure) configure,
                                            decltype(kvgss_mech_function_table::display_status) display_status,
                                            void (*fill)(kvgss_mech_function_table*));

// A keyed mechanism's message and context slots in its table: its own
// ones, and the others answered as `A` says over contexts of type `Context`
// (which keep their user-property records in `user_properties`).
template <class Context, const keyed_simple_answers& A>
void slot_fill_keyed(kvgss_mech_function_table* t, const keyed_message_slots& own) {
  slot_fill_keyed(t, own);
  t->context_time = [](uint32_t* minor, void* ctx, uint32_t* time) {
    return slot_indefinite_time(minor, A.ok, ctx, A.time_no_context, time, A.time_no_output);
  };
  t->inquire_properties_for_user = [](uint32_t* minor, void* ctx, kvgss_buffer_desc_struct* records, int) {
    auto* c = static_cast<Context*>(ctx);
    return slot_user_properties(minor, A.ok, A.no_memory, c ? &c->user_properties : nullptr, A.props_no_context,
                                records, A.props_no_output);
  };
  t->indicate_mechs = [](uint32_t* minor, kvgss_OID_set* set) {
    return slot_one_oid(minor, A.ok, A.oid(), set, A.no_mech_set);
  };
  t->inquire_names_for_mech = [](uint32_t* minor, const kvgss_OID_desc_struct*, kvgss_OID_set* set) {
    return slot_keyed_name_types(minor, A.ok, A.kv2_name, set, A.no_name_set);
  };
  t->qop_level_from_name = slot_level_from_name<A.ok>;
  t->qop_level_to_name = slot_level_to_name<A.ok>;
}

// A new name "<anonymous>" of type 1.3.6.1.5.6.3, the source and target a
// context reports when it keeps no names; null when it cannot be made.
gssp_name* slot_anonymous_name();

}  // namespace kvgss
