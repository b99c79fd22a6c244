// Feeds arbitrary bytes to the DER token reader as a peer's token, and walks
// whatever tree it accepts with every look-up and field type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/kvgss/asn1/der.h"

using namespace kvgss;

// An accepted token is encoded again, then its root is opened as a sequence under its own tag and
// the elements are read by index. Nodes belong to the tree, which is freed once at the end, while
// encoded bytes and item values are freed here as they come.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvgss_buffer_desc_struct in{size, const_cast<uint8_t*>(data)};
  asn1_node* root = nullptr;
  if (der_parse(&root, &in) != kMinorOk) return 0;
  kvgss_buffer_desc_struct again{};
  if (asn1_encode(nullptr, root, &again) == kGssComplete) std::free(again.value);
  asn1_node* seq = nullptr;
  int32_t count = 0;
  uint32_t cls = 0;
  der_get_class(root, &cls);
  if (der_get_sequence(root, static_cast<int32_t>(root->tag), &seq, &count) == kMinorOk) {
    // Index -1 probes the readers just below the range, and the cap of 64 bounds the work: a count
    // of 2 gives -1, 0 and 1.
    for (int32_t i = -1; i < count && i < 64; ++i) {
      int32_t kind = 0, tag = 0;
      (void)der_read_header(seq, i, &kind, &tag);
      asn1_node* sub = nullptr;
      int32_t n = 0;
      (void)der_read_sequence(seq, i, &sub, &n);
      for (int32_t type = 0; type <= 9 && i >= 0; ++type) {
        union {
          int64_t i;
          kvgss_buffer_desc_struct buf;
          kvgss_OID_desc_struct oid;
          char* text;
        } v{};
        // The reader gets the type by pointer, so the frees below go by what t holds after the
        // call.
        int32_t t = type;
        if (der_read_item(seq, i, &t, &v) != kMinorOk) continue;
        if (t == kDerOctets) std::free(v.buf.value);
        if (t == kDerOid) std::free(v.oid.elements);
        if (t == kDerText) std::free(v.text);
      }
      if (i >= 0) {
        asn1_node* e = nullptr;
        while (der_get_sequence_of(seq, tag, &e, &n) == kMinorOk) {
        }
      }
    }
  }
  der_tree_free(&root);
  return 0;
}
