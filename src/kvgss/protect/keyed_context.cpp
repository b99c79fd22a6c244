// The steps every keyed mechanism takes the same way around the shared
// layouts: building and reading message headers, choosing the layout a
// context agreed on, exporting the agreed secret and releasing a context.
// What the mechanisms check before and after these steps (and the minors
// they report) stays theirs.
#include <cstdlib>
#include <cstring>

#include "src/kvgss/alg/token_header.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss {

void message_header_build(bool sequenced, uint8_t type, uint8_t direction, uint32_t flags, bool conf, int qop,
                          uint64_t sequence, uint8_t* header) {
  const uint8_t protection = conf ? kProtectionEncrypted : 0;
  if (sequenced)
    token_header_build(kKindSequenced, type, 0, direction, flags, protection, static_cast<uint8_t>(qop), 0, sequence,
                       header);
  else
    token_header_build(kKindPlain, type == kTypeMic ? kTypeLegacyMic : kTypeLegacyWrap, 2, direction, 0, protection, 0,
                       0, 0, header);
}

uint8_t message_header_sender(const uint8_t* h) {
  if (h[1] == kTypeWrap || h[1] == kTypeMic) return (h[2] & kProtectionAcceptor) ? 1 : 0;
  return h[3];
}

int message_header_qop(const uint8_t* h) {
  if (h[1] == kTypeWrap || h[1] == kTypeMic) return h[3];
  return static_cast<int>(token_header_word(h));  // legacy: always 0 after the header check
}

uint32_t message_sequence_verdict(bool sequenced, uint64_t expected, const uint8_t* h, bool replay_detection,
                                  bool sequence_detection) {
  if (!sequenced) return kGssComplete;
  return token_sequence_status(expected, token_header_sequence(h), replay_detection, sequence_detection);
}

uint32_t wrap_message(shared_status_mapper map, uint32_t* minor, session_key* key, bool structured,
                      const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* output) {
  uint32_t major;
  if (structured) {
    kvgss_buffer_desc_struct tag{}, mac{}, body{};
    major = protect_message_structured(map, minor, key, input, header, &tag, &mac, &body);
    if (!major) major = encode_protected_message(minor, &body, header, &mac, &tag, output);
    gssp_release_buffer(nullptr, &tag);
    gssp_release_buffer(nullptr, &mac);
    gssp_release_buffer(nullptr, &body);
  } else {
    major = protect_message(map, minor, key, input, header, output);
  }
  if (major) gssp_release_buffer(nullptr, output);
  return major;
}

uint32_t read_message_header(uint32_t* minor, uint32_t short_minor, bool structured,
                             const kvgss_buffer_desc_struct* input, uint8_t* header, kvgss_buffer_desc_struct* body,
                             kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* tag) {
  if (structured) return decode_protected_message(minor, body, header, mac, tag, input) ? kGssFailure : 0;
  if (input->length < kTokenHeaderSize) {
    if (minor) *minor = short_minor;
    return kGssFailure;
  }
  std::memcpy(header, static_cast<const uint8_t*>(input->value) + input->length - kTokenHeaderSize, kTokenHeaderSize);
  return 0;
}

uint32_t unwrap_message(shared_status_mapper map, uint32_t* minor, session_key* key, bool structured,
                        const kvgss_buffer_desc_struct* input, const kvgss_buffer_desc_struct* body,
                        const uint8_t* header, const kvgss_buffer_desc_struct* tag,
                        const kvgss_buffer_desc_struct* mac, kvgss_buffer_desc_struct* output) {
  if (structured) return unprotect_message_structured(map, minor, key, body, header, tag, mac, output);
  return unprotect_message(map, minor, key, input, output);
}

uint32_t export_agreed_secret(uint32_t* minor, uint32_t no_memory, alg_dh_object* dh, uint32_t prime_length,
                              kvgss_buffer_desc_struct* token) {
  uint32_t len = prime_length, m = 0;
  auto* t = static_cast<uint8_t*>(std::calloc(1, 4 + len));
  if (!t) {
    if (minor) *minor = no_memory;
    return kGssFailure;
  }
  if (!alg_dh_get(dh, kDhWhichSecret, t + 4, &len, &m)) {
    std::free(t);
    if (minor) *minor = m;
    return kGssFailure;
  }
  t[0] = 2;
  t[2] = static_cast<uint8_t>(len);
  t[3] = static_cast<uint8_t>(len >> 8);
  token->value = t;
  token->length = 4 + len;
  return 0;
}

uint32_t release_context_parts(shared_status_mapper map, gssp_name** source, gssp_name** target, alg_dh_object* dh,
                               alg_qop_object** objects, session_key** keys, alg_qop* qops,
                               kvgss_buffer_desc_struct* user_properties) {
  uint32_t m = 0, failed = 0;
  if (gssp_release_name(&m, source)) failed = m;
  if (gssp_release_name(&m, target)) failed = m;
  if (dh && !alg_dh_free(dh, &m)) failed = m;
  for (int i = 0; i < 4; ++i) {
    session_key_release(map, nullptr, &keys[i]);
    if (objects[i] && !alg_qop_free(objects[i], &m)) failed = m;
  }
  std::free(qops);
  gssp_wipe_release_buffer(nullptr, user_properties);
  return failed;
}

}  // namespace kvgss
