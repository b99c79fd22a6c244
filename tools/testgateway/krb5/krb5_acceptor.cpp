/*
 * Plays the accepting side of a Kerberos logon over GSS-API, with each token framed by a 16-byte
 * header. step() feeds context tokens to accept() until the context is complete and takes the
 * client's logon data in a step of its own, which may also bring the last context token. Wrapping,
 * unwrapping and both MIC calls work on the same ctx_ and refuse to run until established_ is set.
 * The reply flags go to the client in the context replies and also select the message form here,
 * in both directions, so they must stay the same for the whole session.
 */
#include "tools/testgateway/krb5/krb5_acceptor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstring>

#include <fmt/format.h>

#include "src/kvgss/core/records.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace testgateway {

namespace {

constexpr size_t kHeader = 16;

// Both helpers use big-endian order whatever the host's own: 272 is stored as 00 00 01 10 and
// reads back as 272.
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The server's header: version 2, the type, the step, byte 3 = 1 (sent
// by the acceptor), the length, flags and the capability word.
void Header(uint8_t* h, uint8_t type, uint8_t step, uint32_t length, uint8_t flags, uint32_t caps) {
  // Cleared first because bytes 13 to 15 are not set below and have to go out as zero.
  std::memset(h, 0, kHeader);
  h[0] = 2;
  h[1] = type;
  h[2] = step;
  h[3] = 1;
  Put32(h + 4, length);
  h[8] = flags;
  Put32(h + 9, caps);
}

// A major of zero means one of our own checks failed, and the text stands alone. Otherwise the GSS
// code is added, with the mechanism's wording for the minor code if the library can supply it.
kv::Error Fail(const std::string& what, OM_uint32 major = 0, OM_uint32 minor = 0) {
  std::string text = what;
  if (major) {
    text += fmt::format(" (GSS major 0x{:08X}", major);
    OM_uint32 m = 0, ctx = 0;
    gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
    if (!GSS_ERROR(gss_display_status(&m, minor, GSS_C_MECH_CODE, GSS_C_NO_OID, &ctx, &msg)))
      text += ": " + std::string(static_cast<const char*>(msg.value), msg.length);
    gss_release_buffer(&m, &msg);
    text += ")";
  }
  return kv::Error(text).Wrap("Kerberos acceptor");
}

const kvgss::kvgss_OID_desc_struct* Krb5Oid() {
  const kvgss::kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  return kvgss::gssp_mechstr_to_oid(&m, "KRB5", &oid) == kvgss::kGssComplete ? oid : nullptr;
}

}  // namespace

kv::Result<Bytes> krb5AuthMechBody() {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  const auto* oid = Krb5Oid();
  if (!oid) return kv::Error("KRB5 is not available in the security library");
  return authMechBody(oid, false);
}

kv::Result<std::unique_ptr<Krb5Acceptor>> Krb5Acceptor::Create(Options options) {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  return std::unique_ptr<Krb5Acceptor>(new Krb5Acceptor(options));
}

Krb5Acceptor::~Krb5Acceptor() {
  OM_uint32 minor = 0;
  auto ctx = static_cast<gss_ctx_id_t>(ctx_);
  if (ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
}

// Passes one client token to the library and returns its answer behind our header. Called for the
// first token, for later ones, and by readLogonData for a token that follows the logon data.
kv::Result<Bytes> Krb5Acceptor::accept(const uint8_t* token, size_t length, bool firstReply) {
  OM_uint32 minor = 0, flags = 0;
  gss_buffer_desc in{length, const_cast<uint8_t*>(token)}, out = GSS_C_EMPTY_BUFFER;
  gss_name_t source = GSS_C_NO_NAME;
  auto ctx = static_cast<gss_ctx_id_t>(ctx_);
  // The default acceptor credential: any key of the keytab.
  OM_uint32 major = gss_accept_sec_context(&minor, &ctx, GSS_C_NO_CREDENTIAL, &in, GSS_C_NO_CHANNEL_BINDINGS, &source,
                                           nullptr, &out, &flags, nullptr, nullptr);
  // Stored before the result is tested, because the call can set or clear the handle even when it
  // fails, and the destructor must see what it left.
  ctx_ = ctx;
  if (GSS_ERROR(major)) {
    gss_release_buffer(&minor, &out);
    return Fail("the client's token was refused", major, minor);
  }
  // While the library still asks for more tokens the context is unfinished; the client's name is
  // recorded once it is complete.
  if (!(major & GSS_S_CONTINUE_NEEDED)) {
    established_ = true;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (!GSS_ERROR(gss_display_name(&minor, source, &text, nullptr)))
      client_.assign(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&minor, &text);
  }
  gss_release_name(&minor, &source);
  // The library may have nothing to send, for instance at the end; the reply is then the bare
  // header with length 0.
  Bytes reply(kHeader, 0);
  reply.insert(reply.end(), static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  // The first reply is marked step 1 and carries the capability word; later ones are step 2 with a
  // zero word.
  Header(reply.data(), 1, firstReply ? 1 : 2, uint32_t(reply.size() - kHeader), options_.replyFlags,
         firstReply ? options_.caps : 0);
  return reply;
}

kv::Result<Bytes> Krb5Acceptor::readLogonData(const uint8_t* body, size_t length) {
  // Either the protected logon data alone (it starts with our version
  // byte 2) or its 32-bit length, the data and a last provider token.
  size_t p = length;
  const uint8_t* data = body;
  const uint8_t* rest = nullptr;
  size_t restLength = 0;
  // The first byte tells the forms apart: bare data starts with 2, while a big-endian length below
  // 16777216 starts with 0. A 100-byte body with length 60 has its data at 4 to 63 and leaves 36
  // bytes for the provider token.
  if (length >= 4 && body[0] == 0) {
    p = U32(body);
    if (p > length - 4) return Fail("the logon data does not fit its token");
    data = body + 4;
    rest = data + p;
    restLength = length - 4 - p;
  }
  // The trailing token must be accepted first, since unwrap() needs the finished context. The
  // reply accept() builds for it is not sent; if the context is still incomplete afterwards, the
  // next check refuses the data.
  if (restLength) {
    if (established_) return Fail("a context token after the context was complete");
    auto r = accept(rest, restLength, false);
    if (!r.ok()) return r.error();
  }
  if (!established_) return Fail("logon data before the context was complete");
  auto u = unwrap(Bytes(data, data + p));
  if (!u.ok()) return u.error().Wrap("opening the logon data");
  // A message that was merely integrity-protected unwraps without error too, so encryption has to
  // be tested separately.
  if (!u->confidential) return Fail("the logon data was not encrypted");
  logonData_.assign(u->plain.begin(), u->plain.end());
  sawLogonData_ = true;
  return Bytes{};
}

kv::Result<Bytes> Krb5Acceptor::step(const Bytes& token) {
  // No context yet means this is the first token, the one that may end in the library's trailer
  // and must state the client's capability word.
  if (ctx_ == nullptr && !established_) {
    Bytes input = token;
    kvgss::kvgss_buffer_desc_struct in{input.size(), input.data()};
    uint32_t minor = 0;
    int32_t index = -1;
    int present = 0;
    if (options_.trailer && (kvgss::gssp_read_trailer(&minor, &in, &index, nullptr, &present) ||
                             index != kvgss::gssp_oid_mech_index(Krb5Oid())))
      return Fail("the first token does not name KRB5");
    const uint8_t* t = input.data();
    // The size test comes first so the header reads stay in bounds. The stated length is compared
    // with the descriptor as the trailer reader left it, not with token.size().
    if (in.length < kHeader || t[0] != 2 || t[1] != 1 || t[2] != 1 || U32(t + 9) != kvgss::kSspiCanSendLogonData ||
        U32(t + 4) != in.length - kHeader)
      return Fail("the first context token has no valid header");
    return accept(t + kHeader, in.length - kHeader, true);
  }
  if (token.size() < kHeader || token[0] != 2 || token[1] != 1 || U32(&token[4]) != token.size() - kHeader)
    return Fail("a context token without a valid header");
  // Tested before the check on established_, because logon data is expected after the context is
  // complete, whereas another plain context token is an error then.
  if (token[2] == kvgss::kSspiLogonDataStep) return readLogonData(token.data() + kHeader, token.size() - kHeader);
  if (token[2] != 2) return Fail("a context token with an unexpected step");
  if (established_) return Fail("a context token after the context was complete");
  return accept(token.data() + kHeader, token.size() - kHeader, false);
}

kv::Result<Bytes> Krb5Acceptor::wrapOne(const uint8_t* data, size_t length, bool confidential) {
  auto ctx = static_cast<gss_ctx_id_t>(ctx_);
  OM_uint32 minor = 0;
  const bool stream = options_.replyFlags & 0x01;
  if (stream) {
    // The client reads the body as one stream: an ordinary wrap token.
    gss_buffer_desc in{length, const_cast<uint8_t*>(data)}, out = GSS_C_EMPTY_BUFFER;
    int conf = 0;
    OM_uint32 major = gss_wrap(&minor, ctx, confidential, GSS_C_QOP_DEFAULT, &in, &conf, &out);
    if (GSS_ERROR(major)) return Fail("wrap", major, minor);
    Bytes m(kHeader, 0);
    m.insert(m.end(), static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
    gss_release_buffer(&minor, &out);
    // The stream form has no separate trailer or padding, but the eight bytes for their lengths
    // are still there as zeros and count in the header's length; unwrapOne expects the same.
    m.resize(m.size() + 8, 0);
    Header(m.data(), 3, 255, uint32_t(m.size() - kHeader), confidential ? 0x04 : 0, 0);
    return m;
  }
  gss_iov_buffer_desc iov[3] = {};
  // The library encrypts the data buffer in place, so it works on a copy and the caller's bytes
  // stay as they were. The other two buffers are allocated by the library.
  Bytes body(data, data + length);
  iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER | GSS_IOV_BUFFER_FLAG_ALLOCATE;
  iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
  iov[1].buffer = {body.size(), body.data()};
  iov[2].type = GSS_IOV_BUFFER_TYPE_PADDING | GSS_IOV_BUFFER_FLAG_ALLOCATE;
  int conf = 0;
  OM_uint32 major = gss_wrap_iov(&minor, ctx, confidential, GSS_C_QOP_DEFAULT, &conf, iov, 3);
  if (GSS_ERROR(major)) return Fail("wrap", major, minor);
  const size_t t = iov[0].buffer.length, p = iov[2].buffer.length;
  // The layout is header, GSS token, data, padding, then the two lengths. A 60-byte token, 100
  // data bytes and no padding make 16 + 60 + 100 + 8 = 184 bytes, with 168 in the header. The
  // pieces are copied out before the library's buffers are released.
  Bytes m(kHeader, 0);
  m.insert(m.end(), static_cast<uint8_t*>(iov[0].buffer.value), static_cast<uint8_t*>(iov[0].buffer.value) + t);
  m.insert(m.end(), body.begin(), body.end());
  if (p) m.insert(m.end(), static_cast<uint8_t*>(iov[2].buffer.value), static_cast<uint8_t*>(iov[2].buffer.value) + p);
  gss_release_iov_buffer(&minor, iov, 3);
  m.resize(m.size() + 8, 0);
  Put32(&m[m.size() - 8], uint32_t(t));
  Put32(&m[m.size() - 4], uint32_t(p));
  Header(m.data(), 3, 255, uint32_t(m.size() - kHeader), confidential ? 0x04 : 0, 0);
  return m;
}

kv::Result<Bytes> Krb5Acceptor::wrap(const Bytes& plain, bool confidential) {
  if (!established_) return Fail("wrap before the context is complete");
  // With flag 0x20 a long text is sent as several complete messages in a row: 2500 bytes at a
  // pieceSize of 1000 become 1000, 1000 and 500. An empty text takes this branch and still yields
  // one message. pieceSize must be above zero for the loop below to advance.
  if (!(options_.replyFlags & 0x20) || plain.size() <= options_.pieceSize)
    return wrapOne(plain.data(), plain.size(), confidential);
  Bytes all;
  for (size_t at = 0; at < plain.size(); at += options_.pieceSize) {
    auto one = wrapOne(plain.data() + at, std::min<size_t>(options_.pieceSize, plain.size() - at), confidential);
    if (!one.ok()) return one.error();
    all.insert(all.end(), one->begin(), one->end());
  }
  return all;
}

kv::Result<UnwrapResult> Krb5Acceptor::unwrapOne(const uint8_t* m, size_t n) {
  // Read before n is tested, so the caller must supply at least kHeader readable bytes, as the
  // loop in unwrap() does.
  const uint32_t l = U32(m + 4);
  // Since n is at least 24 and l must equal n - 16, l is at least 8 and the subtractions of 8
  // below cannot wrap.
  if (n < kHeader + 8 || m[0] != 2 || m[1] != 3 || m[2] != 255 || l != n - kHeader)
    return Fail("a protected message without a valid header");
  const uint32_t t = U32(m + kHeader + l - 8), p = U32(m + kHeader + l - 4);
  auto ctx = static_cast<gss_ctx_id_t>(ctx_);
  OM_uint32 minor = 0, major;
  int conf = 0;
  UnwrapResult r;
  if (options_.replyFlags & 0x01) {
    if (t || p) return Fail("a stream-form message with trailer or padding lengths");
    gss_buffer_desc in{l - 8, const_cast<uint8_t*>(m + kHeader)}, out = GSS_C_EMPTY_BUFFER;
    major = gss_unwrap(&minor, ctx, &in, &out, &conf, nullptr);
    if (GSS_ERROR(major)) return Fail("unwrap", major, minor);
    r.plain.assign(static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
    gss_release_buffer(&minor, &out);
  } else {
    // Added in 64 bits, because in 32 bits t = 0xFFFFFFFF and p = 1 would come to 0 and pass.
    if (uint64_t(t) + p + 8 > l) return Fail("trailer and padding longer than the message");
    // Undoes the layout of wrapOne: with l = 168, t = 60 and p = 0, the data is the 100 bytes
    // between the token and the two lengths.
    Bytes token(m + kHeader, m + kHeader + t), data(m + kHeader + t, m + kHeader + l - 8 - p),
        pad(m + kHeader + l - 8 - p, m + kHeader + l - 8);
    gss_iov_buffer_desc iov[3] = {};
    iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
    iov[0].buffer = {token.size(), token.data()};
    iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
    iov[1].buffer = {data.size(), data.data()};
    iov[2].type = GSS_IOV_BUFFER_TYPE_PADDING;
    iov[2].buffer = {pad.size(), pad.data()};
    major = gss_unwrap_iov(&minor, ctx, &conf, nullptr, iov, pad.empty() ? 2 : 3);
    if (GSS_ERROR(major)) return Fail("unwrap", major, minor);
    r.plain.assign(static_cast<uint8_t*>(iov[1].buffer.value),
                   static_cast<uint8_t*>(iov[1].buffer.value) + iov[1].buffer.length);
  }
  r.confidential = conf != 0;
  // The library's finding is what r.confidential reports; a header that claims otherwise, in
  // either direction, makes the message invalid.
  if ((m[8] & 0x04) != (conf ? 0x04 : 0)) return Fail("the header's confidentiality flag does not match the message");
  return r;
}

kv::Result<UnwrapResult> Krb5Acceptor::unwrap(const Bytes& message) {
  if (!established_) return Fail("unwrap before the context is complete");
  UnwrapResult all;
  size_t at = 0;
  while (message.size() - at >= kHeader) {
    // Widened before the addition so a length close to the 32-bit limit cannot wrap. n is at least
    // 16, so each round moves forward.
    const uint64_t n = uint64_t(U32(&message[at + 4])) + kHeader;
    if (n > message.size() - at) return Fail("a protected message longer than its input");
    auto one = unwrapOne(message.data() + at, n);
    if (!one.ok()) return one.error();
    all.plain.insert(all.plain.end(), one->plain.begin(), one->plain.end());
    all.confidential = one->confidential;
    at += n;
  }
  // Catches a tail too short to hold a header. Empty input would leave at equal to the size, so it
  // is refused by name.
  if (at != message.size() || message.empty()) return Fail("bytes left over after the last protected message");
  return all;
}

// Returns the framed checksum without the message, which the other side must already have.
kv::Result<Bytes> Krb5Acceptor::mic(const Bytes& message) {
  if (!established_) return Fail("a MIC before the context is complete");
  OM_uint32 minor = 0;
  gss_buffer_desc in{message.size(), const_cast<uint8_t*>(message.data())}, out = GSS_C_EMPTY_BUFFER;
  OM_uint32 major = gss_get_mic(&minor, static_cast<gss_ctx_id_t>(ctx_), GSS_C_QOP_DEFAULT, &in, &out);
  if (GSS_ERROR(major)) return Fail("get_mic", major, minor);
  Bytes t(kHeader, 0);
  t.insert(t.end(), static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
  gss_release_buffer(&minor, &out);
  Header(t.data(), 4, 255, uint32_t(t.size() - kHeader), 0, 0);
  return t;
}

// Expects the frame that mic() writes, type 4 with the length of what follows, and checks it
// against a message supplied separately. An empty error means the checksum matched.
kv::Error Krb5Acceptor::verifyMic(const Bytes& message, const Bytes& token) {
  if (!established_) return Fail("a MIC before the context is complete");
  if (token.size() < kHeader || token[0] != 2 || token[1] != 4 || U32(&token[4]) != token.size() - kHeader)
    return Fail("a MIC without a valid header");
  OM_uint32 minor = 0;
  gss_buffer_desc in{message.size(), const_cast<uint8_t*>(message.data())},
      mic{token.size() - kHeader, const_cast<uint8_t*>(token.data() + kHeader)};
  OM_uint32 major = gss_verify_mic(&minor, static_cast<gss_ctx_id_t>(ctx_), &in, &mic, nullptr);
  if (GSS_ERROR(major)) return Fail("verify_mic", major, minor);
  return {};
}

}  // namespace testgateway
