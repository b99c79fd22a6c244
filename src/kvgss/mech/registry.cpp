// Mechanism records from the configuration tree, their function tables from
// the built-in initialisers, the default mechanism and the available OIDs.
#include "src/kvgss/mech/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "src/kvgss/config/config_sources.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/core/status_util.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/status/status_text.h"

namespace kvgss {

using detail::Done;
using detail::Status;

namespace {

// One array, allocated once per configuration, holds the records, so pointers to them stay valid
// until kvgss_reset_registry. A default_index of -1 means none chosen, and available stays null
// until the OIDs are first collected.
struct Registry {
  int32_t count = 0;
  kvgss_mech_record* records = nullptr;
  int32_t default_index = -1;
  kvgss_OID_set available = nullptr;
};
Registry g_reg;

// The text collects in the trail, which kvgss_load_mechanisms takes and hands to its caller.
void Warn(uint32_t code) {
  kvgss_trail_append(std::string("ConfigureWarning: ") + gssp_library_status_text(code) + "\n");
}
// A warning: the mechanism goes on (major success).
uint32_t Warning(uint32_t* minor, uint32_t code) {
  Warn(code);
  return Status(minor, code, kGssComplete);
}
// A failure that ends configuration.
uint32_t Fails(uint32_t* minor, uint32_t code) {
  Warn(code);
  return Status(minor, code, kGssFailure);
}
// A warning that takes the mechanism out of service.
uint32_t Disable(uint32_t* minor, kvgss_mech_record* r, uint32_t code) {
  // ReadMechanism returns right after this with success, so the loop over mechanisms goes on. The
  // calls all come before the OID is stored, so a record disabled here keeps an empty OID.
  r->enabled = 0;
  r->usable = 0;
  return Warning(minor, code);
}

// Callback installed by kvgss_load_mechanisms. False means there is no such record; an existing
// but unusable mechanism gives true with available cleared.
bool LookupSlots(int32_t index, gssp_mech_slots* out) {
  if (index < 0 || index >= g_reg.count) return false;
  const kvgss_mech_record& r = g_reg.records[index];
  out->available = r.usable != 0;
  out->release_buffer = r.table.release_buffer;
  out->release_oid_set = r.table.release_oid_set;
  return true;
}

// Frees what the record owns. Names, paths and level names are borrowed from the configuration
// tree, so the tree must outlive the records. A half-read record is fine, because the array was
// zeroed and unset pointers are null.
void FreeRecord(kvgss_mech_record& r) {
  std::free(r.required_paths);
  config_tree_release(r.property_attrs);
  std::free(r.negotiated);
  for (uint32_t i = 0; i < r.mechqop_count; ++i) {
    std::free(r.mechqops[i].qop_name);
    config_tree_release(r.mechqops[i].attrs);
  }
  std::free(r.mechqops);
  gssp_release_oid_set(nullptr, &r.legacy_oids);
  for (auto*& l : r.levels) std::free(l);
  std::free(r.oid.elements);
  std::free(r.properties);
}

// An empty string passes as well, because no character fails the test.
bool IsDigits(const char* s) {
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The result is used directly as an index into the record's levels arrays and as qop_level, so the
// order of the names matters.
int LevelOf(const char* name) {
  static const char* kNames[] = {"Default", "Low", "Medium", "High"};
  for (int i = 0; i < 4; ++i)
    if (gssp_strcasecmp(name, kNames[i]) == 0) return i;
  return -1;
}

// The number of a vocabulary entry for attribute `name` of `attrs`.
bool LegalNumber(const char* name, const config_tree_attr* attrs, uint32_t n, const kvgss_vocabulary& v, int32_t* out) {
  const char* text = nullptr;
  // A missing attribute, a value outside the vocabulary and an entry that is not a 32-bit number
  // all give false, and out is then left alone.
  if (kvgss_legal_value_of(name, &text, attrs, n, v) != 0 || !gssp_is_number(text)) return false;
  *out = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  return true;
}

// The GlobalQOP element whose Value equals `name` ignoring case; -1 none,
// -2 an element without a readable Value.
int32_t FindGlobalQop(config_tree* t, const char* name) {
  const kvgss_global_state& g = kvgss_globals();
  for (uint32_t i = 0; i < g.global_qop_count; ++i) {
    const char* value = nullptr;
    // Elements are tried in order, so one without a Value gives -2 even if a later element would
    // have matched. Callers disable the mechanism on -2 but end configuration on -1.
    if (config_tree_attribute(t, g.global_qops[i].index, "Value", &value) != 0 || !value) return -2;
    if (gssp_strcasecmp(value, name) == 0) return g.global_qops[i].index;
  }
  return -1;
}

// Fills one zeroed record in numbered steps and has three outcomes: complete, disabled with a
// success result, or a failure that stops the whole configuration. Whatever was allocated before
// an early return stays in the record, where FreeRecord finds it.
uint32_t ReadMechanism(uint32_t* minor, config_tree* t, kvgss_mech_record* r, int32_t m) {
  r->element = m;
  const kvgss_global_state& g = kvgss_globals();
  // 1. Identity.
  struct Attr {
    const char* name;
    const char** into;
    uint32_t code;
  } identity[] = {{"Name", &r->name, 0xE10000AA},
                  {"LibraryName", &r->library_name, 0xE10000AB},
                  {"Prefix", &r->prefix, 0xE10000AC},
                  {"InterfaceType", &r->interface_type, 0xE10000AD},
                  {"ObjectId", &r->object_id, 0xE10000AE}};
  // The lookup result is ignored because the zeroed record already tells the outcome: a pointer
  // still null means the attribute is missing. Each attribute has its own code.
  for (const auto& a : identity) {
    config_tree_attribute(t, m, a.name, a.into);
    if (!*a.into) return Disable(minor, r, a.code);
  }
  config_tree_attribute(t, m, "Directory", &r->directory);
  r->directory_given = r->directory != nullptr;

  config_tree_child* kids = nullptr;
  uint32_t nkids = 0;
  if (config_tree_children(t, m, &nkids, &kids) != 0) return Fails(minor, kMinorNoMemory);
  // Releases the child list on every return path. Step 7 walks the same list again, so it has to
  // live until the function ends.
  struct KidsGuard {
    config_tree_child* k;
    ~KidsGuard() { config_tree_release(k); }
  } kids_guard{kids};

  // 2. Required libraries.
  std::vector<const char*> paths;
  for (uint32_t i = 0; i < nkids; ++i) {
    if (gssp_strcasecmp(kids[i].name, "RequiredLibrary") != 0) continue;
    const char* p = nullptr;
    config_tree_attribute(t, kids[i].index, "Path", &p);
    if (!p) {
      // A library entry without a Path costs a warning and is left out; the mechanism itself stays
      // in service.
      Warning(minor, 0xA10000D8);
      continue;
    }
    paths.push_back(p);
  }
  if (!paths.empty()) {
    r->required_paths = static_cast<const char**>(std::malloc(paths.size() * sizeof(char*)));
    if (!r->required_paths) return Fails(minor, kMinorNoMemory);
    // Copies the pointers, not the strings, which remain the tree's.
    std::memcpy(r->required_paths, paths.data(), paths.size() * sizeof(char*));
    r->required_count = static_cast<uint32_t>(paths.size());
  }

  // 3. Properties.
  int32_t props = -1;
  config_tree_find_child(t, m, "MechanismProperties", &props);
  if (props < 0) return Disable(minor, r, 0xE10000AF);
  r->properties_element = props;
  if (config_tree_attributes(t, props, &r->property_attr_count, &r->property_attrs) != 0)
    return Fails(minor, 0xE10000B0);
  if (kvgss_build_property_buffer(minor, r->property_attrs, r->property_attr_count, g.mechanism_properties.list,
                                  g.mechanism_properties.count, &r->properties, &r->property_length) != kGssComplete)
    return Fails(minor, *minor);

  // 4. MechQop entries.
  int32_t* qops = nullptr;
  uint32_t nqops = 0;
  if (config_tree_find_children(t, m, "MechQop", &qops, &nqops) != 0) return Fails(minor, kMinorNoMemory);
  struct QopsGuard {
    int32_t* q;
    ~QopsGuard() { config_tree_release(q); }
  } qops_guard{qops};
  // Counts the words of all MechQop elements, numeric ones included, so it is an upper bound. Two
  // words under Default, one under Medium and one under "0" reserve four entries, of which three
  // are filled.
  uint32_t total_words = 0;
  for (uint32_t i = 0; i < nqops; ++i) {
    uint32_t words = 0;
    if (config_tree_word_count(t, qops[i], &words) != 0) return Disable(minor, r, 0xE10000B3);
    total_words += words;
  }
  if (total_words) {
    r->mechqops = static_cast<kvgss_mechqop_entry*>(std::calloc(total_words, sizeof(kvgss_mechqop_entry)));
    if (!r->mechqops) return Fails(minor, kMinorNoMemory);
  }
  const char* legacy_name_src = nullptr;
  std::string legacy_name;
  int32_t legacy_element = -1;
  const char* legacy_value = nullptr;
  for (uint32_t i = 0; i < nqops; ++i) {
    const char* value = nullptr;
    config_tree_attribute(t, qops[i], "Value", &value);
    if (!value) return Disable(minor, r, 0xE10000B2);
    char** words = nullptr;
    uint32_t n = 0;
    if (config_tree_words(t, qops[i], &n, &words) != 0) return Fails(minor, kMinorNoMemory);
    if (!IsDigits(value)) {
      for (uint32_t k = 0; k < n; ++k) {
        // The count grows with each filled entry, so FreeRecord visits exactly the entries in use.
        kvgss_mechqop_entry& e = r->mechqops[r->mechqop_count++];
        e.element = qops[i];
        e.level_name = value;
        e.qop_name = words[k];
        // The entry now owns the word. Clearing the slot keeps config_tree_release_words from
        // freeing it a second time.
        words[k] = nullptr;
        e.global_qop = -1;
      }
    } else if (!r->has_legacy) {
      // The first MechQop with a numeric Value becomes the legacy QOP, and later numeric ones are
      // passed over.
      r->has_legacy = 1;
      legacy_element = qops[i];
      legacy_value = value;
      // Copied, because the word array is released at the end of this round while the name is
      // needed in step 5.
      legacy_name = n ? words[0] : "";
      legacy_name_src = legacy_name.c_str();
    }
    config_tree_release_words(words, n);
  }

  // 5. Legacy QOP.
  if (r->has_legacy) {
    int32_t gq = FindGlobalQop(t, legacy_name_src);
    if (gq == -2) return Disable(minor, r, 0xE10000B6);
    if (gq < 0) return Fails(minor, 0xE10000B7);
    config_tree_attr* attrs = nullptr;
    uint32_t n = 0;
    if (config_tree_attributes(t, gq, &n, &attrs) != 0) return Disable(minor, r, 0xE10000B8);
    struct AttrsGuard {
      config_tree_attr* a;
      ~AttrsGuard() { config_tree_release(a); }
    } ag{attrs};
    (void)legacy_element;
    r->legacy_number = static_cast<int32_t>(std::strtol(legacy_value, nullptr, 10));
    alg_qop_head& h = r->legacy_head;
    h.in_use = 1;
    // Builds a dotted identifier from the table below, in its order, with the legacy number last.
    // Values 2, 128, 1, 4 and 4 with Value "0" give 0.0.2.128.1.4.4.0. Reordering the rows would
    // therefore change the legacy OID.
    std::string id = "0.0.";
    struct Step {
      const char* attr;
      const kvgss_vocabulary* v;
      int32_t* into;
      uint32_t code;
    } steps[] = {{"ConfidentialityAlgorithm", &g.algorithm_name, &h.confidentiality, 0xE10000B9},
                 {"KeyLength", &g.key_length, &h.key_length, 0xE10000BA},
                 {"Mode", &g.mode, &h.mode, 0xE10000BB},
                 {"Padding", &g.padding, &h.padding, 0xE10000BC},
                 {"IntegrityAlgorithm", &g.algorithm_name, &h.integrity, 0xE10000BD}};
    for (const auto& s : steps) {
      if (!LegalNumber(s.attr, attrs, n, *s.v, s.into)) return Fails(minor, s.code);
      id += std::to_string(*s.into) + ".";
    }
    id += legacy_value;
    // The comparison includes equality so that the terminating zero copied next still fits.
    if (id.size() >= sizeof r->legacy_id) return Fails(minor, 0xE1000081);
    std::memcpy(r->legacy_id, id.c_str(), id.size() + 1);
    int32_t len = 0;
    uint8_t* der = nullptr;
    if (uint32_t major = gssp_oid_string_to_der(minor, 0, 0, r->legacy_id, &len, &der)) return major;
    kvgss_OID_desc_struct oid{static_cast<uint32_t>(len), der};
    uint32_t major = gssp_create_empty_oid_set(minor, &r->legacy_oids);
    if (!major) major = gssp_add_oid_set_member(minor, &oid, &r->legacy_oids);
    // Released before major is tested, so the octets are freed on failure as well as on success.
    gssp_release_octets(der);
    if (major) return major;
  }

  // 6. QOP levels, each checked against what this library can do.
  if (r->mechqop_count) {
    // One offer serves for checking all entries. The guard is set up after the call has succeeded
    // and releases the offer on each later return.
    kvgss_buffer_desc_struct offer{};
    if (uint32_t major = qop_build_offer(minor, &offer)) return major;
    struct OfferGuard {
      kvgss_buffer_desc_struct* o;
      ~OfferGuard() { gssp_release_buffer(nullptr, o); }
    } og{&offer};
    for (auto*& l : r->levels) {
      // Each level gets room for all entries, since they could all name the same level. That is
      // what keeps the append at the end of the loop below within bounds.
      l = static_cast<alg_qop*>(std::calloc(r->mechqop_count, sizeof(alg_qop)));
      if (!l) return Fails(minor, kMinorNoMemory);
    }
    for (uint32_t i = 0; i < r->mechqop_count; ++i) {
      kvgss_mechqop_entry& e = r->mechqops[i];
      int32_t gq = FindGlobalQop(t, e.qop_name);
      if (gq == -2) return Disable(minor, r, 0xE10000B6);
      if (gq < 0) return Fails(minor, 0xE10000B7);
      const int level = LevelOf(e.level_name);
      if (level < 0) return Fails(minor, 0xE10000B7);
      e.global_qop = gq;
      // The attribute list stays with the entry, so it outlives the release of the global QOP list
      // after reading.
      if (config_tree_attributes(t, gq, &e.attr_count, &e.attrs) != 0) return Disable(minor, r, 0xE10000B8);
      alg_qop q{};
      q.head.in_use = 1;
      q.qop_level = level;
      struct Step {
        const char* attr;
        const kvgss_vocabulary* v;
        int32_t* into;
        uint32_t code;
      } steps[] = {{"ConfidentialityAlgorithm", &g.algorithm_name, &q.head.confidentiality, 0xE10000B9},
                   {"KeyLength", &g.key_length, &q.head.key_length, 0xE10000BA},
                   {"Mode", &g.mode, &q.head.mode, 0xE10000BB},
                   {"Padding", &g.padding, &q.head.padding, 0xE10000BC},
                   {"IntegrityAlgorithm", &g.algorithm_name, &q.head.integrity, 0xE10000BD},
                   {"KeyExchangeAlgorithm", &g.algorithm_name, &q.key_exchange, 0xE10000E7},
                   {"KeyLengthP", &g.key_length_p, &q.key_exchange_length, 0xE10000E8}};
      for (const auto& s : steps)
        if (!LegalNumber(s.attr, e.attrs, e.attr_count, *s.v, s.into)) return Fails(minor, s.code);
      int32_t supported = 0;
      if (uint32_t major = qop_offer_supports(minor, &q, &offer, &supported)) return major;
      // The level is added to the code: Default gives 0xE10000DD, Low DE, Medium DF and High E0. A
      // single unsupported entry ends configuration.
      if (!supported) return Fails(minor, 0xE10000DD + static_cast<uint32_t>(level));
      // Entries keep their configuration order within a level.
      r->levels[level][r->level_count[level]++] = q;
    }
  }

  // 7. Negotiated mechanisms.
  std::vector<kvgss_negotiated_entry> negotiated;
  for (uint32_t i = 0; i < nkids; ++i) {
    if (gssp_strcasecmp(kids[i].name, "NegotiatedMechanism") != 0) continue;
    kvgss_negotiated_entry e{nullptr, 0};
    const char* enable = nullptr;
    config_tree_attribute(t, kids[i].index, "ObjectId", &e.object_id);
    config_tree_attribute(t, kids[i].index, "Enable", &enable);
    if (!e.object_id || !enable) Warning(minor, 0xA10000FF);
    // A missing Enable counts as enabled; a present one must be "yes" in any letter case. An entry
    // without an ObjectId is still kept, with a null pointer, after the warning.
    e.enabled = !enable || gssp_strcasecmp(enable, "yes") == 0;
    negotiated.push_back(e);
  }
  if (!negotiated.empty()) {
    r->negotiated = static_cast<kvgss_negotiated_entry*>(std::malloc(negotiated.size() * sizeof(kvgss_negotiated_entry)));
    if (!r->negotiated) return Fails(minor, kMinorNoMemory);
    std::memcpy(r->negotiated, negotiated.data(), negotiated.size() * sizeof(kvgss_negotiated_entry));
    r->negotiated_count = static_cast<uint32_t>(negotiated.size());
  }

  // 8. Finish.
  int32_t len = 0;
  uint8_t* der = nullptr;
  if (uint32_t major = gssp_oid_string_to_der(minor, 0, 0, r->object_id, &len, &der)) return major;
  r->oid = {static_cast<uint32_t>(len), der};
  const char* enabled = kvgss_find_property(r->property_attrs, r->property_attr_count, "MechanismEnabled");
  const char* is_default = kvgss_find_property(r->property_attrs, r->property_attr_count, "DefaultMechanism");
  // A mechanism without a MechanismEnabled property is off.
  r->enabled = enabled && gssp_strcasecmp(enabled, "yes") == 0;
  // Provisional: LoadTables clears this again for a mechanism that ends up without a function
  // table.
  r->usable = r->enabled;
  r->is_default = is_default && gssp_strcasecmp(is_default, "yes") == 0;
  std::memset(&r->table, 0, sizeof r->table);
  return Done(minor);
}

// Gives each enabled record its function table. Records are handled in order because a later one
// may take over the table of an earlier one. Afterwards usable means that the record is enabled
// and has a table.
void LoadTables() {
  for (int32_t i = 0; i < g_reg.count; ++i) {
    kvgss_mech_record& r = g_reg.records[i];
    // These two names stay enabled but become unusable here, a difference ChooseDefault depends
    // on. The name comparison is case-sensitive.
    if (!r.enabled || !r.name || std::strcmp(r.name, "SPNEGO") == 0 || std::strcmp(r.name, "PROXY") == 0) {
      r.usable = 0;
      continue;
    }
    std::string path = r.directory_given ? r.directory : kvgss_library_folder();
    // Directory is joined without a separator, so it must bring its own: "/opt/x/" and "kv2" give
    // /opt/x/libkv2.so. The path is used just for the trail message.
    path += std::string("lib") + r.library_name + ".so";
    bool shared = false;
    // Two records with the same library and prefix share one table, so the initialiser is not run
    // again for the second. An earlier record that failed to load is no source, and the lookup is
    // then repeated.
    for (int32_t k = 0; k < i && !shared; ++k) {
      const kvgss_mech_record& e = g_reg.records[k];
      if (e.usable && std::strcmp(e.library_name, r.library_name) == 0 && std::strcmp(e.prefix, r.prefix) == 0) {
        r.table = e.table;
        r.repackage_buffers = e.repackage_buffers;
        r.repackage_oid_sets = e.repackage_oid_sets;
        shared = true;
      }
    }
    if (shared) continue;
    r.usable = 0;
    char init[64];
    int n = std::snprintf(init, sizeof init, "%s_init", r.prefix);
    // The name must fit with its terminating zero, so a prefix may have at most 58 characters. A
    // cut name is not looked up, since it could match a different initialiser.
    if (n < 0 || n >= static_cast<int>(sizeof init)) {
      char line[160];
      std::snprintf(line, sizeof line, "%s: LoadLibrary failed, error %d (0x%x)\n", init, ENAMETOOLONG, ENAMETOOLONG);
      kvgss_trail_append(line);
      continue;
    }
    const kvgss_mech_function_table* table = kvgss_find_mech_init(init);
    if (!table) {
      // Libraries are never loaded by a name from the configuration.
      char line[512];
      std::snprintf(line, sizeof line, "%s: LoadLibrary failed, error %d (0x%x)\n", path.c_str(), ENOENT, ENOENT);
      kvgss_trail_append(line);
      continue;
    }
    // The table is copied as a whole below, which presumes the version 1 layout.
    if (table->version != 1) {
      kvgss_trail_append("Unsupported function table version for mechanism " + std::string(r.name) + "\n");
      continue;
    }
    r.table = *table;
    // A mechanism with its own release function hands out memory that must go back to it. These
    // flags tell the gssp_adopt functions to repackage its results.
    r.repackage_buffers = table->release_buffer != nullptr;
    r.repackage_oid_sets = table->release_oid_set != nullptr;
    r.usable = 1;
  }
}

// Fails if nothing is usable, if more than one enabled mechanism is marked as default, or if the
// chosen one is not usable. default_index must still be -1 on entry.
uint32_t ChooseDefault(uint32_t* minor) {
  bool any_usable = false;
  for (int32_t i = 0; i < g_reg.count; ++i) any_usable = any_usable || g_reg.records[i].usable;
  if (!any_usable) return Status(minor, 0xE1000096, kGssFailure);
  int marked = 0;
  for (int32_t i = 0; i < g_reg.count; ++i) {
    const kvgss_mech_record& r = g_reg.records[i];
    if (r.enabled && r.is_default) {
      if (g_reg.default_index == -1) g_reg.default_index = i;
      ++marked;
    }
  }
  if (marked > 1) return Status(minor, 0xE1000097, kGssFailure);
  // Without a mark the first enabled record is taken, usable or not. If that is SPNEGO, which
  // LoadTables made unusable, the last check fails even though a later record is usable.
  if (marked == 0)
    for (int32_t i = 0; i < g_reg.count && g_reg.default_index == -1; ++i)
      if (g_reg.records[i].enabled) g_reg.default_index = i;
  if (g_reg.default_index >= 0 && g_reg.records[g_reg.default_index].usable) return Done(minor);
  return Status(minor, 0xE1000098, kGssFailure);
}

}  // namespace

int32_t kvgss_registry_count() { return g_reg.count; }
kvgss_mech_record* kvgss_registry_record(int32_t i) {
  return i >= 0 && i < g_reg.count ? &g_reg.records[i] : nullptr;
}
int32_t kvgss_registry_default_index() { return g_reg.default_index; }
const kvgss_OID_set_desc_struct* kvgss_registry_available_oids() { return g_reg.available; }

// The order matters. The lookup callback goes first so that nothing reaches freed records through
// it, and the tree goes last because the records borrow strings from it. Assigning a fresh
// Registry puts default_index back to -1.
void kvgss_reset_registry() {
  gssp_set_mech_lookup(nullptr);
  for (int32_t i = 0; i < g_reg.count; ++i) FreeRecord(g_reg.records[i]);
  std::free(g_reg.records);
  gssp_release_oid_set(nullptr, &g_reg.available);
  g_reg = Registry{};
  kvgss_release_globals();
  kvgss_release_security_tree();
}

void kvgss_testing_reset_registry() {
  kvgss_reset_registry();
  kvgss_testing_reset_sources();
}

int32_t gssp_oid_mech_index(const kvgss_OID_desc_struct* oid) {
  // A null or empty OID asks for the default mechanism.
  if (!oid || oid->length == 0) {
    const int32_t d = g_reg.default_index;
    return d >= 0 && d < g_reg.count && g_reg.records[d].usable ? d : -1;
  }
  // The first record with this OID decides; if it is unusable the answer is -1 without looking at
  // later ones.
  for (int32_t i = 0; i < g_reg.count; ++i)
    if (gssp_oid_same(&g_reg.records[i].oid, oid)) return g_reg.records[i].usable ? i : -1;
  return -1;
}

// Accepts an optional sign and one to ten digits within the 32-bit range. "-2147483648" passes,
// "2147483648" does not, and neither does a lone "+".
bool gssp_is_number(const char* text) {
  if (!text) return false;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  size_t digits = 0;
  for (const char* q = p; *q; ++q, ++digits)
    if (*q < '0' || *q > '9') return false;
  // The limit also keeps strtoll from overflowing, but it counts leading zeros, so an eleven-digit
  // zero-padded number is refused.
  if (digits < 1 || digits > 10) return false;
  // A value beyond 32 bits would be cut when stored: not a number.
  const long long v = std::strtoll(text, nullptr, 10);
  return v >= INT32_MIN && v <= INT32_MAX;
}

// Works in two passes: the first collects the records and their total size, the second writes them
// into one buffer. A record is id (2 octets), size (2) and kind (4), then either a 4-octet value
// or a 2-octet length with the text. Numbers are in the machine's byte order.
uint32_t kvgss_build_property_buffer(uint32_t* minor, const config_tree_attr* attrs, uint32_t count,
                                     const config_tree_attr* vocabulary, uint32_t vocabulary_count, uint8_t** out,
                                     uint64_t* length) {
  *out = nullptr;
  *length = 0;
  struct Rec {
    uint16_t id;
    uint32_t kind;
    int32_t value;
    const char* text;
    size_t text_len;
    size_t size;
  };
  std::vector<Rec> recs;
  size_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* idtext = kvgss_find_property(vocabulary, vocabulary_count, attrs[i].name);
    // Attributes without a numeric id in the vocabulary are left out silently.
    if (!idtext || !gssp_is_number(idtext)) continue;
    Rec r{static_cast<uint16_t>(std::strtol(idtext, nullptr, 10)), 0, 0, nullptr, 0, 12};
    // A missing value is treated as empty text and still gets a record.
    const char* v = attrs[i].value ? attrs[i].value : "";
    if (gssp_strcasecmp(v, "yes") == 0 || gssp_strcasecmp(v, "no") == 0) {
      r.kind = kPropYesNo;
      r.value = gssp_strcasecmp(v, "yes") == 0;
    } else if (gssp_is_number(v)) {
      r.kind = kPropNumber;
      r.value = static_cast<int32_t>(std::strtol(v, nullptr, 10));
    } else {
      r.kind = kPropText;
      r.text = v;
      r.text_len = std::strlen(v);
      // Keeps the rounded size within its 16-bit field: 0xFFF0 characters give a record of 65532
      // octets.
      if (r.text_len > 0xFFF0) return Status(minor, 0xE1000120, kGssFailure);
      // Rounds up to a multiple of four so that the next record stays aligned. Five characters
      // need 15 octets and take 16.
      r.size = (10 + r.text_len + 3) / 4 * 4;
      if (r.size < 12) r.size = 12;
    }
    total += r.size;
    recs.push_back(r);
  }
  // With nothing recognised the result is success, a null buffer and length zero.
  if (total == 0) return Done(minor);
  // Zeroed memory gives the padding a fixed value. The text has no guaranteed terminator: two
  // characters fill a 12-octet record exactly, so readers must use the length.
  auto* buf = static_cast<uint8_t*>(std::calloc(1, total));
  if (!buf) return Status(minor, kMinorNoMemory, kGssFailure);
  uint8_t* p = buf;
  for (const Rec& r : recs) {
    const uint16_t size = static_cast<uint16_t>(r.size);
    std::memcpy(p, &r.id, 2);
    std::memcpy(p + 2, &size, 2);
    std::memcpy(p + 4, &r.kind, 4);
    if (r.kind == kPropText) {
      const uint16_t n = static_cast<uint16_t>(r.text_len);
      std::memcpy(p + 8, &n, 2);
      if (n) std::memcpy(p + 10, r.text, n);
    } else {
      std::memcpy(p + 8, &r.value, 4);
    }
    p += r.size;
  }
  *out = buf;
  *length = total;
  return Done(minor);
}

uint32_t kvgss_read_mechanisms(uint32_t* minor, config_tree* t, int32_t root) {
  int32_t mechs = -1;
  uint32_t major = kGssComplete;
  config_tree_child* kids = nullptr;
  uint32_t n = 0;
  if (config_tree_find_child(t, root, "Mechanisms", &mechs) != 0 || mechs < 0) {
    major = Fails(minor, 0xE10000A8);
  } else if (config_tree_children(t, mechs, &n, &kids) != 0) {
    major = Fails(minor, 0xE10000A9);
  } else if (n) {
    // ReadMechanism and FreeRecord both depend on this memory being zeroed.
    g_reg.records = static_cast<kvgss_mech_record*>(std::calloc(n, sizeof(kvgss_mech_record)));
    if (!g_reg.records) {
      major = Fails(minor, kMinorNoMemory);
    } else {
      // Set before reading starts, so that a reset after a failure halfway frees the records
      // already filled.
      g_reg.count = static_cast<int32_t>(n);
      for (uint32_t i = 0; i < n && major == kGssComplete; ++i) {
        g_reg.records[i].element = kids[i].index;
        g_reg.records[i].properties_element = -1;
        major = ReadMechanism(minor, t, &g_reg.records[i], kids[i].index);
      }
    }
  }
  if (major == kGssComplete) Done(minor);
  // Runs on success and failure alike. FindGlobalQop depends on this list, so it has no use once
  // the mechanisms are read.
  kvgss_release_global_qops();
  config_tree_release(kids);
  return major;
}

uint32_t kvgss_read_configuration(uint32_t* minor) {
  config_tree* t = kvgss_security_tree();
  if (!t) return Status(minor, 0x21000128, kGssFailure);
  int32_t root = -1;
  if (config_tree_root(t, &root) != 0) return Fails(minor, 0xE100009C);
  // The order is fixed: ReadMechanism looks values up in the vocabularies and names in the global
  // QOP list, so both must be loaded before it runs.
  if (uint32_t major = kvgss_read_legal_values(minor, t, root)) return major;
  if (uint32_t major = kvgss_read_global_qops(minor, t, root)) return major;
  return kvgss_read_mechanisms(minor, t, root);
}

const kvgss_mech_function_table* kvgss_find_mech_init(const char* name) {
  if (!name) return nullptr;
  uint32_t count = 0;
  const kvgss_mech_initialiser* table = kvgss_builtin_initialisers(&count);
  // The comparison is exact, and the matching initialiser is called right here to obtain its
  // table.
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(table[i].name, name) == 0) return table[i].init();
  return nullptr;
}

uint32_t kvgss_load_mechanisms(uint32_t* minor, std::string* trail, bool allow_env) {
  if (trail) trail->clear();
  // The alternative configuration is tried first, and any result other than complete falls back to
  // the regular one.
  if (kvgss_load_alt_config(minor, allow_env) != kGssComplete) {
    if (uint32_t major = kvgss_load_config(minor)) return major;
  }
  if (uint32_t major = kvgss_read_configuration(minor)) return major;
  uint32_t alg_minor = 0;
  if (!alg_initialize(&alg_minor)) return Status(minor, alg_minor, kGssFailure);
  LoadTables();
  gssp_set_mech_lookup(LookupSlots);
  // Taken before the default is chosen, so the caller gets the messages even if ChooseDefault
  // fails. An earlier failure returns with *trail empty.
  std::string lines = kvgss_trail_take();
  if (trail) *trail = lines;
  return ChooseDefault(minor);
}

uint32_t kvgss_collect_mech_oids(uint32_t* minor) {
  // The set is built once and then kept until the registry is reset.
  if (g_reg.available) return Done(minor);
  if (uint32_t major = gssp_create_empty_oid_set(minor, &g_reg.available)) return major;
  uint32_t last = Done(minor);
  for (int32_t i = 0; i < g_reg.count; ++i) {
    const kvgss_mech_record& r = g_reg.records[i];
    if (!r.usable || !r.table.indicate_mechs) continue;
    bool seen = false;
    // Records that share an indicate_mechs function would report the same OIDs, so the function is
    // called for the first usable one.
    for (int32_t k = 0; k < i && !seen; ++k)
      seen = g_reg.records[k].usable && g_reg.records[k].table.indicate_mechs == r.table.indicate_mechs;
    if (seen) continue;
    kvgss_OID_set set = nullptr;
    uint32_t mech_minor = 0;
    last = r.table.indicate_mechs(&mech_minor, &set);
    if (minor) *minor = mech_minor;
    // A failing mechanism is skipped, not fatal. Since last is overwritten each time, the
    // function's result is that of the last mechanism asked.
    if (last != kGssComplete || !set) continue;
    for (uint64_t k = 0; k < set->count; ++k) {
      // Drops OIDs that have no usable record in this registry, so a mechanism cannot advertise
      // more than was configured.
      if (gssp_oid_mech_index(&set->elements[k]) < 0) continue;
      if (uint32_t major = gssp_add_oid_set_member(minor, &set->elements[k], &g_reg.available)) {
        // The half-built set is given up, because the early return at the top would take it for
        // the finished one.
        gssp_release_oid_set(nullptr, &g_reg.available);
        if (r.table.release_oid_set) {
          r.table.release_oid_set(nullptr, &set);
        } else {
          gssp_release_oid_set(nullptr, &set);
        }
        return major;
      }
    }
    // The mechanism allocated the set, so its own release function is preferred and the library's
    // serves as the fallback.
    if (r.table.release_oid_set) {
      last = r.table.release_oid_set(&mech_minor, &set);
    } else {
      last = gssp_release_oid_set(minor, &set);
    }
  }
  return last;
}

uint32_t gssp_credential_mech_name(const kvgss_buffer_desc_struct*, kvgss_buffer_desc_struct*, uint32_t* minor) {
  return Status(minor, kMinorUnavailable, kGssUnavailable);
}

uint32_t gssp_adopt_mech_buffer(kvgss_buffer_desc_struct* buffer, int32_t index) {
  const kvgss_mech_record* r = kvgss_registry_record(index);
  // An unknown index, or a mechanism without its own release function, leaves the buffer as it is
  // and counts as success.
  if (!r || !r->repackage_buffers) return kGssComplete;
  uint32_t minor = 0;
  uint32_t major = gssp_repackage_buffer(&minor, buffer, index);
  if (major) std::printf("gssp_repackage_buffer returned %x.\n", major);
  return major;
}

uint32_t gssp_adopt_mech_oid_set(kvgss_OID_set* set, int32_t index) {
  const kvgss_mech_record* r = kvgss_registry_record(index);
  // Governed by a separate flag, so a mechanism may need its OID sets repackaged but not its
  // buffers, or the reverse.
  if (!r || !r->repackage_oid_sets) return kGssComplete;
  uint32_t minor = 0;
  uint32_t major = gssp_repackage_oid_set(&minor, set, index);
  if (major) std::printf("gssp_repackage_oid_set returned %x.\n", major);
  return major;
}

}  // namespace kvgss
