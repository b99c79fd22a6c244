#include "korvelinsql/logon/security_client.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace korvelinsql {

namespace {
std::atomic<SecurityClient*> g_client{nullptr};

// A C-allocator copy the security client may read; freed by the holder.
struct CBuffer {
  kvgss_buffer_desc_struct desc{0, nullptr};
  explicit CBuffer(ByteView b) {
    if (b.empty()) return;
    desc.value = std::malloc(b.size());
    if (!desc.value) return;
    std::memcpy(desc.value, b.data(), b.size());
    desc.length = b.size();
  }
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;
  ~CBuffer() { std::free(desc.value); }
};

// Appends the client's output and hands the buffer back to it.
void takeOutput(SecurityClient& client, kvgss_buffer_desc_struct& out, Bytes& into) {
  const auto* p = static_cast<const uint8_t*>(out.value);
  if (p) into.insert(into.end(), p, p + out.length);
  uint32_t minor = 0;
  client.releaseBuffer(&minor, &out);
}
}  // namespace

SecurityClient* defaultSecurityClient() {
  SecurityClient* c = g_client.load();
  return c ? c : &korvssoSecurityClient();
}
void setDefaultSecurityClient(SecurityClient* client) { g_client.store(client); }

SecuritySession::~SecuritySession() {
  // Safety net for a connection dropped without Close: the record must not leak.
  uint32_t minor = 0;
  term(0, minor);
}

uint32_t SecuritySession::appendCommonMechsList(uint64_t flags, uint32_t& minor, ByteView parcel) {
  CBuffer copy(parcel);
  if (!parcel.empty() && !copy.desc.value) return 1200;
  return client_.appendCommonMechsList(&record_, uint32_t(flags), &minor,
                                       static_cast<const uint8_t*>(copy.desc.value), parcel.size());
}

uint32_t SecuritySession::wrap(uint32_t& minor, bool confidentiality, uint32_t qop, ByteView input,
                               bool& confApplied, Bytes& output) {
  // The client only reads its input (a whole request, up to megabytes of
  // rows): it reads it where it lies. Whoever made a request that holds
  // credentials wipes it.
  const kvgss_buffer_desc_struct in{input.size(), input.empty() ? nullptr : const_cast<uint8_t*>(input.data())};
  kvgss_buffer_desc_struct out{0, nullptr};
  int state = 0;
  uint32_t major = client_.wrap(&record_, &minor, confidentiality ? 1 : 0, int(qop), &in, &state, &out);
  confApplied = state != 0;
  takeOutput(client_, out, output);
  return major;
}

uint32_t SecuritySession::unwrap(uint32_t& minor, ByteView input, const std::function<void(ByteView)>& take,
                                 bool& confApplied, uint32_t& qopApplied) {
  // A received message is only read by unwrap and holds nothing of ours to
  // wipe: the client reads it where it lies (a large result is many of
  // them), and its plaintext is read where the client made it.
  const kvgss_buffer_desc_struct in{input.size(), input.empty() ? nullptr : const_cast<uint8_t*>(input.data())};
  kvgss_buffer_desc_struct out{0, nullptr};
  int state = 0, qop = 0;
  uint32_t major = client_.unwrap(&record_, &minor, &in, &out, &state, &qop);
  confApplied = state != 0;
  qopApplied = uint32_t(qop);
  if (major == 0) take(out.value ? ByteView(static_cast<const uint8_t*>(out.value), out.length) : ByteView());
  uint32_t released = 0;
  client_.releaseBuffer(&released, &out);
  return major;
}

uint32_t SecuritySession::term(uint32_t flags, uint32_t& minor) {
  if (!record_) return 0;
  uint32_t major = client_.gssTerm(&record_, flags, &minor);
  // gss_term frees the record whatever it reports; never hand it in twice.
  record_ = nullptr;
  return major;
}

SecuritySession* securitySession(KorvelinConnection& conn) {
  return dynamic_cast<SecuritySession*>(conn.m_pSecurity.get());
}

}  // namespace korvelinsql
