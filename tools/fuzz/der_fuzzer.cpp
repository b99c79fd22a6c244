// Feeds arbitrary bytes to the security client's DER reader as a peer's
// token, walks what it decoded with every look-up, and re-encodes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/kvgss/asn1/asn1.h"
#include "src/kvgss/asn1/der.h"
#include "src/kvgss/core/records.h"

using namespace kvgss;

namespace {
void Walk(asn1_node* node, int depth) {
  if (depth > 40) return;
  uint32_t count = 0;
  asn1_node* seq = nullptr;
  if (der_read_sequence(node, -1, &seq, &count) != kMinorOk) return;
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    int32_t kind = 0, tag = 0;
    if (der_read_header(node, static_cast<int32_t>(i), &kind, &tag) != kMinorOk) continue;
    for (int type = 1; type <= 8; ++type) {
      union {
        int64_t i64;
        kvgss_buffer_desc_struct buf;
        kvgss_OID_desc_struct oid;
        char* text;
      } v{};
      int t = type;
      if (der_read_item(node, static_cast<int32_t>(i), &t, &v) == kMinorOk) {
        if (type == kDerBuffer) gssp_release_buffer(nullptr, &v.buf);
        if (type == kDerOid) std::free(v.oid.elements);
        if (type == kDerText) std::free(v.text);
      }
    }
    asn1_node* child = nullptr;
    uint32_t n = 0;
    if (der_read_sequence(node, static_cast<int32_t>(i), &child, &n) == kMinorOk) Walk(child, depth + 1);
    (void)der_get_sequence_of(node, tag, &child, &n);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvgss_buffer_desc_struct in{size, const_cast<uint8_t*>(data)};
  asn1_node* root = nullptr;
  if (der_parse(&root, &in) != kMinorOk) return 0;
  Walk(root, 0);
  int64_t v = 0;
  (void)der_get_field(root, 1, kDerInt64, &v);
  kvgss_buffer_desc_struct out{};
  if (asn1_encode(nullptr, root, &out) == kGssComplete) gssp_release_buffer(nullptr, &out);
  der_tree_free(&root);
  return 0;
}
