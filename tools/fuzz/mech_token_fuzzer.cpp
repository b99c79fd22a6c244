// Feeds arbitrary bytes to the readers of peer input of the LDAP, JWT and
// KVNEGO mechanisms (the server's context tokens, KVNEGO's tokens on either
// side) and to the logon-text and principal-list parsers. The first byte
// selects the reader; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvsso/korvsso.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/jwt/jwt.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/ldap/ldap.h"
#include "src/kvgss/logonstr/logon_string.h"
#include "src/kvgss/logonstr/principal_list.h"
#include "src/kvgss/mech/registry.h"

using namespace kvgss;

namespace {

// Drives each mechanism through its function table, as an application's calls would reach it. The
// first input byte modulo 6 picks a case: three initiators, one acceptor or two text parsers.
// Initiators go through Initiate, which makes a name and credential from a fixed logon text,
// obtains the first token and then passes the fuzz bytes as the peer's answer. Configuration is
// loaded once per process, before any table is looked up, and a mechanism without a usable record
// is skipped.
const kvgss_mech_function_table* Table(const kvgss_OID_desc_struct* oid) {
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(oid));
  return r && r->usable ? &r->table : nullptr;
}

// Runs the initiator's first step, then hands it the input (twice, so the
// later states read peer bytes too).
void Initiate(const kvgss_OID_desc_struct* oid, const char* logon, const kvgss_buffer_desc_struct& in) {
  const kvgss_mech_function_table* t = Table(oid);
  if (!t) return;
  uint32_t minor = 0;
  kvgss_buffer_desc_struct text{std::char_traits<char>::length(logon), const_cast<char*>(logon)};
  gssp_name* name = nullptr;
  if (gssp_import_name(&minor, &text, gssp_nt_default(), &name)) return;
  void* cred = nullptr;
  void* ctx = nullptr;
  // Cleanup is nested like acquisition: the credential is released inside this branch, while the
  // name is released on both outcomes.
  if (t->acquire_cred(&minor, name, 0, nullptr, 1, &cred, nullptr, nullptr) == 0) {
    kvgss_buffer_desc_struct none{}, out{};
    if (t->init_sec_context(&minor, cred, &ctx, nullptr, oid, 0, 0, nullptr, &none, nullptr, &out, nullptr,
                            nullptr) == kGssContinueNeeded) {
      for (int i = 0; i < 2; ++i) {
        gssp_release_buffer(nullptr, &out);
        // Results above kGssContinueNeeded are errors and end the loop; completion or another
        // continue lets the same bytes go in again.
        if (t->init_sec_context(&minor, cred, &ctx, nullptr, oid, 0, 0, nullptr, &in, nullptr, &out, nullptr,
                                nullptr) > kGssContinueNeeded)
          break;
      }
    }
    gssp_release_buffer(nullptr, &out);
    // A failed step may still have left a context behind, so the pointer decides, not the last
    // status.
    if (ctx) t->delete_sec_context(&minor, &ctx, nullptr);
    t->release_cred(&minor, &cred);
  }
  gssp_release_name(nullptr, &name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    uint32_t minor = 0;
    kvgss_version_desc_struct v{};
    return do_gss_inquire_version_v2(0, &minor, &v, nullptr) == 0;
  }();
  if (size < 1 || !configured) return 0;
  kvgss_buffer_desc_struct in{size - 1, const_cast<uint8_t*>(data + 1)};
  // A first byte of 7 gives 7 % 6 = 1, the JWT initiator.
  switch (data[0] % 6) {
    case 0:
      Initiate(ldap_oid(), "\"alice@@pw\"", in);
      break;
    case 1:
      Initiate(jwt_oid(), "token=a.b.c", in);
      break;
    case 2:
      Initiate(kvnego_oid(), "authcid=alice", in);
      break;
    case 3: {
      const kvgss_mech_function_table* t = Table(kvnego_oid());
      if (!t) break;
      void* ctx = nullptr;
      uint32_t minor = 0;
      kvgss_buffer_desc_struct out{};
      t->accept_sec_context(&minor, &ctx, nullptr, &in, nullptr, nullptr, nullptr, &out, nullptr, nullptr, nullptr);
      gssp_release_buffer(nullptr, &out);
      if (ctx) t->delete_sec_context(&minor, &ctx, nullptr);
      break;
    }
    case 4: {
      // The copy supplies the terminating NUL that the input lacks; a zero byte inside the input
      // ends the text early.
      std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
      char* o[11] = {};
      uint32_t status = 0;
      // Bit 0x40 varies the last argument without changing the reader: byte 4 selects this case
      // with 7, byte 0x40 (64 % 6 = 4) selects it with 2.
      parse_logon_string(&status, text.c_str(), &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9],
                         &o[10], (data[0] & 0x40) ? 2 : 7);
      for (char*& p : o) logon_string_release(&p);
      break;
    }
    default: {
      std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
      principal_list_free(principal_list_parse(text.c_str(), 7));
      principal_list_free(principal_list_parse_utf16(data + 1, size - 1, 7));
      break;
    }
  }
  return 0;
}
