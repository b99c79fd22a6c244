// Feeds arbitrary bytes to the security client's readers of peer input. The
// first byte selects the reader; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "korvsso/korvsso.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/qop.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"

using namespace kvgss;

// Hands the fuzz bytes to one of five readers, picked by the first byte modulo 5, and releases
// what a successful call returned. Configuration is loaded once per process; the readers that
// depend on it are skipped when that failed, while the others still run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = [] {
    uint32_t minor = 0;
    kvgss_version_desc_struct v{};
    return do_gss_inquire_version_v2(0, &minor, &v, nullptr) == 0;
  }();
  if (size < 1) return 0;
  const uint8_t which = data[0] % 5;
  kvgss_buffer_desc_struct in{size - 1, const_cast<uint8_t*>(data + 1)};
  uint32_t minor = 0;
  switch (which) {
    case 0: {
      uint32_t n = 0;
      alg_qop* recs = nullptr;
      if (qop_token_to_alg(&minor, &in, &n, &recs) == 0) std::free(recs);
      // The checked variant needs a mechanism to check against, so it runs when the registry holds
      // at least one record.
      if (configured && kvgss_registry_count() > 0 &&
          qop_token_to_alg_checked(&minor, &kvgss_registry_record(0)->oid, &in, &n, &recs) == 0)
        std::free(recs);
      break;
    }
    case 1: {
      alg_qop q{};
      q.head = {1, 2, 6, 256, 9, 4, 0, 0};
      q.key_exchange = 5;
      q.key_exchange_length = 2048;
      int32_t ok = 0;
      if (in.length) qop_check_offer(&minor, &q, &in, &ok);
      break;
    }
    case 2: {
      // The trailer calls take a modifiable descriptor, so they get a copy; the bytes themselves
      // are shared.
      kvgss_buffer_desc_struct copy = in;
      if (configured && gssp_validate_trailer(&minor, &copy) == 0) {
        int32_t index = -1;
        kvgss_OID_set set = nullptr;
        if (gssp_read_trailer(&minor, &copy, &index, &set, nullptr) == 0) gssp_release_oid_set(nullptr, &set);
      }
      break;
    }
    case 3: {
      char* text = nullptr;
      int cls = 0;
      // Bit 0x80 of the selector doubles as the flag: byte 3 gives 0, byte 0x80 (128 % 5 = 3)
      // gives nonzero. The mask keeps the length from turning negative as an int32_t.
      if (gssp_oid_der_to_string(&minor, data[0] & 0x80, &cls, static_cast<int32_t>(in.length & 0x7FFFFFFF),
                                 static_cast<const uint8_t*>(in.value), &text) == 0)
        gssp_release_octets(text);
      break;
    }
    default: {
      if (!configured) break;
      security_struct* s = nullptr;
      gss_append_common_mechs_list(&s, 0, &minor, static_cast<const uint8_t*>(in.value), in.length);
      // The second append meets a list that the first has already worked on, with identical
      // entries.
      gss_append_common_mechs_list(&s, 0, &minor, static_cast<const uint8_t*>(in.value), in.length);
      gss_term(&s, 0, &minor);
      break;
    }
  }
  return 0;
}
