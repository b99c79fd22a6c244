// Message protection after a Kerberos/Negotiate logon.
//
// A protected message is our 16-byte header, the provider's security
// trailer (T bytes), the message (D), the provider's padding (P) and two
// big-endian words T and P, or two zero words when the server reads the
// body as one stream. Messages longer than one piece are cut into pieces of
// 64512 bytes once pieces are in use; input made of several protected
// messages back to back is opened piece by piece. Every length a received
// message announces is checked against the bytes present before the
// provider sees it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/kvgss/core/records.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/krb5/krb5_internal.h"
#include "src/kvgss/protect/protect.h"

namespace kvgss::krb5 {
namespace {

// Minor status for a context whose ignores_qop is 0, the reverse of what the name suggests. Wrap,
// GetMic and WrapSizeLimit return it; Unwrap and VerifyMic do not look at that field.
constexpr uint32_t kMinorIgnoresQop = 0xE10000EC;
// Announced lengths count from the end of this header, so a whole message or token takes its
// announced length plus 16 bytes.
constexpr uint32_t kHeader = 16;

// Stores the minor code and hands back the major one, so that each exit is a single return
// statement. A null minor is allowed.
uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

// Covers a null context, a context without a handle and a handle that is not valid, so callers can
// dereference c->handle once this is true.
bool HasHandle(const context* c) { return c && c->handle && c->handle->valid(); }

// One protected message of `len` bytes at `data`, into a new buffer.
uint32_t WrapOne(uint32_t* minor, context* c, int conf, const uint8_t* data, uint32_t len,
                 kvgss_buffer_desc_struct* out) {
  // The buffer is laid out for the largest trailer and padding the provider may need, encrypted in
  // place, and then closed up to the sizes it really used.
  sspi::Provider& p = sspi::CurrentProvider();
  sspi::Sizes sizes{};
  if (p.QuerySizes(*c->handle, &sizes)) return St(minor, sspi::LastError(), kGssFailure);
  const uint64_t t = sizes.security_trailer, pad = sizes.block_size;
  // 24 is the 16-byte header plus the two closing words. The sum is taken in 64 bits and kept
  // within 32, so the length written into the header cannot overflow.
  const uint64_t total = t + pad + len + 24;
  if (total > 0xFFFFFFFFull) return St(minor, kSspiNoMemory, kGssFailure);
  auto* buf = static_cast<uint8_t*>(std::calloc(1, total));
  if (!buf) return St(minor, kSspiNoMemory, kGssFailure);
  // The message goes behind the full trailer space, because the trailer's real length is known
  // only after Encrypt.
  std::memcpy(buf + kHeader + t, data, len);
  sspi::Buffer b[3] = {{uint32_t(t), sspi::kBufferToken, buf + kHeader},
                       {len, sspi::kBufferData, buf + kHeader + t},
                       {uint32_t(pad), sspi::kBufferPadding, buf + kHeader + t + len}};
  const sspi::Status s = p.Encrypt(*c->handle, conf ? 0 : sspi::kQopWrapNoEncrypt, b, 3);
  if (s) {
    // The buffer holds a copy of the caller's message, so it is wiped before it is freed.
    protect_wipe(buf, total);
    std::free(buf);
    return St(minor, s, SSPI_major_status(s));
  }
  // The provider may shorten the trailer and the padding. Larger values than it was offered are
  // refused, since the moves and the closing words below rely on both staying within the
  // allocation.
  const uint32_t t2 = b[0].length, p2 = b[2].length;
  if (t2 > t || p2 > pad) {
    std::free(buf);
    return St(minor, kSspiWrap, kGssFailure);
  }
  // Data first, then padding: both move down, and the data must be in place before the padding
  // takes its new position. With t = 60 and t2 = 28 each moves 32 bytes towards the header. The
  // ranges may overlap, hence memmove.
  std::memmove(buf + kHeader + t2, b[1].data, len);
  std::memmove(buf + kHeader + t2 + len, b[2].data, p2);
  uint8_t* words = buf + kHeader + t2 + len + p2;
  PutU32(words, c->stream_form == 2 ? 0 : t2);
  PutU32(words + 4, c->stream_form == 2 ? 0 : p2);
  const uint8_t flags = (conf ? kSspiFlagConfidential : 0) | (c->delegate ? kSspiFlagDelegate : 0);
  // The announced length leaves out the header but includes the two closing words, so it is 16
  // less than out->length below.
  PutHeader(buf, kSspiWrapped, kSspiMessageStep, c->acceptor, t2 + len + p2 + 8, flags, 0);
  // Ownership passes to the caller here. The error exits above leave out untouched, which Wrap
  // relies on when it cleans up after a failed piece.
  out->value = buf;
  out->length = uint64_t(t2) + len + p2 + 24;
  return St(minor, 0, kGssComplete);
}

// One protected message of exactly `n` bytes.
uint32_t UnwrapOne(uint32_t* minor, context* c, const uint8_t* msg, uint64_t n, std::vector<uint8_t>* plain,
                   int* conf_state, int* qop_state) {
  // Unwrap passes only slices of at least 16 bytes, so the length field can be read before n is
  // compared.
  const uint32_t l = GetU32(msg + 4);
  if (n < kHeader || uint64_t(l) != n - kHeader) return St(minor, kSspiBadToken, kGssDefectiveToken);
  // The two words are the last 8 bytes: 16 + l - 8 gives offset l + 8. Even for l = 0 the reads
  // stay inside the 16 header bytes.
  const uint32_t t = GetU32(msg + l + 8), pd = GetU32(msg + l + 12);
  // This subtraction can wrap round when the words are too large. The range checks and the 64-bit
  // sum that follow catch it: with l = 100 and t = 0xFFFFFF00, t > l already refuses the message.
  const uint32_t d = l - 8 - t - pd;
  if (l < 8 || t > l || pd > l || d > l || uint64_t(t) + pd + d + 8 != l)
    return St(minor, kSspiBadToken, kGssDefectiveToken);
  sspi::Provider& p = sspi::CurrentProvider();
  std::vector<uint8_t> stream, token, data, padding;
  sspi::Buffer b[3];
  uint32_t count;
  if (c->stream_form == 2) {
    // In stream form the provider gets everything between header and closing words as one buffer
    // and has to find the parts itself. The data entry starts out empty and is read back after
    // Decrypt.
    stream.assign(msg + kHeader, msg + kHeader + (l - 8));
    b[0] = {uint32_t(stream.size()), sspi::kBufferStream, stream.data()};
    b[1] = {0, sspi::kBufferData, nullptr};
    count = 2;
  } else {
    // Copies keep the caller's const input out of the provider's reach, and they can be wiped
    // afterwards.
    token.assign(msg + kHeader, msg + kHeader + t);
    data.assign(msg + kHeader + t, msg + kHeader + t + d);
    padding.assign(msg + kHeader + t + d, msg + kHeader + t + d + pd);
    b[0] = {t, sspi::kBufferToken, token.data()};
    b[1] = {d, sspi::kBufferData, data.data()};
    b[2] = {pd, sspi::kBufferPadding, padding.data()};
    count = 3;
  }
  uint32_t qop = 0;
  const sspi::Status s = p.Decrypt(*c->handle, b, count, &qop);
  if (s == 0) {
    // The plaintext is taken from wherever b[1] points after the call. This must come before the
    // wipe below, as it may lie inside one of the working vectors.
    plain->assign(b[1].data, b[1].data + b[1].length);
    if (conf_state) *conf_state = qop == sspi::kQopWrapNoEncrypt ? 0 : 1;
    if (qop_state) *qop_state = 0;
  }
  // Runs after failure as well as success, since a failed Decrypt may have left partial plaintext
  // behind.
  for (auto* v : {&stream, &token, &data, &padding})
    if (!v->empty()) protect_wipe(v->data(), v->size());
  return St(minor, s, SSPI_major_status(s));
}

// Copies into malloc memory that the caller releases. An empty message still gets a one-byte
// block, so a null value can be told apart from an empty plaintext.
bool Give(std::vector<uint8_t>* bytes, kvgss_buffer_desc_struct* out) {
  void* p = std::malloc(bytes->empty() ? 1 : bytes->size());
  if (!p) return false;
  if (!bytes->empty()) std::memcpy(p, bytes->data(), bytes->size());
  out->value = p;
  out->length = bytes->size();
  return true;
}

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (!HasHandle(c)) return St(minor, kSspiUnwrap, kGssCallInaccessibleRead | kGssNoContext);
  if (!in || !in->value || !in->length) return St(minor, kSspiBadToken, kGssDefectiveToken);
  if (!out) return St(minor, kSspiUnwrap, kGssCallInaccessibleWrite | kGssFailure);
  *out = {0, nullptr};
  const auto* m = static_cast<const uint8_t*>(in->value);
  // Where each protected message starts; the sum is taken in 64 bits so a
  // length near 2^32 cannot wrap round to a short message.
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  // at never passes in->length, because a piece is added only if it fits in what remains; the
  // unsigned subtraction in the loop therefore cannot wrap.
  uint64_t at = 0;
  if (in->length < kHeader) return St(minor, kSspiUnwrap, kGssDefectiveToken);
  while (in->length - at >= kHeader) {
    const uint64_t n = uint64_t(GetU32(m + at + 4)) + kHeader;
    if (n > in->length - at) return St(minor, kSspiUnwrap, kGssDefectiveToken);
    pieces.emplace_back(at, n);
    at += n;
  }
  // One to fifteen bytes left over end the loop but are too few for a header. The whole input is
  // refused before any piece is decrypted.
  if (at != in->length) return St(minor, kSspiUnwrap, kGssDefectiveToken);
  std::vector<uint8_t> all, one;
  uint32_t major = kGssComplete;
  uint64_t total = 0;
  for (const auto& [start, n] : pieces) {
    one.clear();
    major = UnwrapOne(minor, c, m + start, n, &one, conf_state, qop_state);
    if (major) {
      // A failed piece discards the plaintext of the pieces before it, and out stays empty: the
      // caller gets the whole message or nothing.
      if (!all.empty()) protect_wipe(all.data(), all.size());
      return major;
    }
    // A message in one piece prints nothing. For several, each size goes to stdout, followed by
    // the total.
    if (pieces.size() > 1) {
      std::printf("\n*** Unwrapped %d bytes ***\n", int(one.size()));
      total += one.size();
    }
    all.insert(all.end(), one.begin(), one.end());
    if (!one.empty()) protect_wipe(one.data(), one.size());
  }
  if (pieces.size() > 1) {
    std::printf("\n*** Unwrapped %d bytes total ***\n", int(total));
    std::fflush(stdout);
    // A peer that sends pieces is taken to accept them, so later Wrap and WrapSizeLimit calls on
    // this context use pieces too.
    c->chunked = 1;
  }
  const bool ok = Give(&all, out);
  if (!all.empty()) protect_wipe(all.data(), all.size());
  if (!ok) return St(minor, kSspiNoMemory, kGssFailure);
  return major;
}

uint32_t GetMic(uint32_t* minor, void* ctx, int, const kvgss_buffer_desc_struct* msg, kvgss_buffer_desc_struct* token) {
  auto* c = static_cast<context*>(ctx);
  if (!HasHandle(c)) return St(minor, kSspiGetMic, kGssCallInaccessibleRead | kGssNoContext);
  if (!msg || (msg->length && !msg->value)) return St(minor, kSspiBadToken, kGssFailure);
  if (!c->ignores_qop) return St(minor, kMinorIgnoresQop, kGssFailure);
  sspi::Provider& p = sspi::CurrentProvider();
  sspi::Sizes sizes{};
  if (p.QuerySizes(*c->handle, &sizes)) return St(minor, sspi::LastError(), kGssFailure);
  if (!token) return St(minor, kSspiNullOutput, kGssFailure);
  *token = {0, nullptr};
  if (msg->length > 0xFFFFFFFFull) return St(minor, kSspiBadToken, kGssFailure);
  // Room for the largest signature the provider may make; the length it reports back decides how
  // much of it counts.
  auto* buf = static_cast<uint8_t*>(std::calloc(1, uint64_t(sizes.max_signature) + kHeader));
  if (!buf) return St(minor, kSspiNoMemory, kGssFailure);
  std::vector<uint8_t> copy;
  if (msg->length) copy.assign(static_cast<const uint8_t*>(msg->value), static_cast<const uint8_t*>(msg->value) + msg->length);
  sspi::Buffer b[2] = {{uint32_t(copy.size()), sspi::kBufferData, copy.data()},
                       {sizes.max_signature, sspi::kBufferToken, buf + kHeader}};
  const sspi::Status s = p.MakeSignature(*c->handle, 0, b, 2);
  // Two failures share this exit: a provider error keeps its own code, while a signature longer
  // than the space offered becomes kSspiGetMic.
  if (s || b[1].length > sizes.max_signature) {
    std::free(buf);
    return St(minor, s ? s : kSspiGetMic, s ? SSPI_major_status(s) : kGssFailure);
  }
  PutHeader(buf, kSspiMic, kSspiMessageStep, c->acceptor, b[1].length, c->delegate ? kSspiFlagDelegate : 0, 0);
  token->value = buf;
  token->length = uint64_t(b[1].length) + kHeader;
  return St(minor, s, SSPI_major_status(s));
}

uint32_t VerifyMic(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* msg,
                   const kvgss_buffer_desc_struct* token, int* qop_state) {
  auto* c = static_cast<context*>(ctx);
  if (!HasHandle(c)) return St(minor, kSspiVerifyMic, kGssCallInaccessibleRead | kGssNoContext);
  if (!msg || (msg->length && !msg->value)) return St(minor, kSspiBadToken, kGssFailure);
  if (!token || !token->value || !token->length) return St(minor, kSspiBadToken, kGssDefectiveToken);
  const auto* t = static_cast<const uint8_t*>(token->value);
  // A signature length beyond the token's bytes is refused, never read.
  if (token->length < kHeader || GetU32(t + 4) > token->length - kHeader)
    return St(minor, kSspiBadToken, kGssDefectiveToken);
  if (msg->length > 0xFFFFFFFFull) return St(minor, kSspiBadToken, kGssFailure);
  // The signature is cut to the announced length, which was checked above, and both inputs are
  // copied before the provider gets them.
  std::vector<uint8_t> data, sig(t + kHeader, t + kHeader + GetU32(t + 4));
  if (msg->length) data.assign(static_cast<const uint8_t*>(msg->value), static_cast<const uint8_t*>(msg->value) + msg->length);
  sspi::Buffer b[2] = {{uint32_t(data.size()), sspi::kBufferData, data.data()},
                       {uint32_t(sig.size()), sspi::kBufferToken, sig.data()}};
  uint32_t qop = 0;
  const sspi::Status s = sspi::CurrentProvider().VerifySignature(*c->handle, b, 2, &qop);
  const uint32_t major = SSPI_major_status(s);
  // The caller's qop_state is written only when the signature verified.
  if (!major && qop_state) *qop_state = int(qop);
  return St(minor, s, major);
}

uint32_t WrapSizeLimit(uint32_t* minor, void* ctx, int conf, int, uint32_t size, uint32_t* max) {
  auto* c = static_cast<context*>(ctx);
  if (!c) return St(minor, kSspiWrapSizeLimit, kGssCallInaccessibleRead | kGssNoContext);
  if (!c->ignores_qop) return St(minor, kMinorIgnoresQop, kGssFailure);
  if (!max) return St(minor, kSspiNoOutputAccess, kGssCallInaccessibleWrite);
  sspi::Sizes sizes{};
  sspi::Handle none;
  // A context without a handle is still asked about, with an empty handle, so the provider decides
  // the outcome. The query runs in piece mode too, where its sizes go unused but its failure still
  // counts.
  if (sspi::CurrentProvider().QuerySizes(c->handle ? *c->handle : none, &sizes))
    return St(minor, sspi::LastError(), kGssFailure);
  if (!c->chunked) {
    // For conf with a block size of 16 and a trailer of 60 the overhead is 100, so a limit of 1000
    // leaves 900. A size below the overhead gives 0 instead of wrapping.
    const uint64_t overhead = uint64_t(sizes.block_size) + sizes.security_trailer + (conf ? 24 : 16);
    *max = size >= overhead ? uint32_t(size - overhead) : 0;
  } else {
    // Needs chunk_limit greater than chunk_size. With 64585 and 64512 each piece costs 73 bytes: a
    // size of 3 * 64585 + 100 holds three full pieces and a last one of 27, while a remainder of
    // 73 or less adds nothing.
    const uint32_t l = c->chunk_limit, ch = c->chunk_size, per_piece = l - ch;
    if (size < per_piece - 1) {
      *max = 0;
    } else {
      const uint32_t rest = size % l;
      *max = (size / l) * ch + (rest > per_piece ? rest - per_piece : 0);
    }
  }
  return St(minor, kSspiOk, kGssComplete);
}

}  // namespace

void PutU32(uint8_t* p, uint32_t v) {
  // Most significant byte first, whatever the host's byte order: i = 0 shifts by 24, i = 3 by 0.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void PutHeader(uint8_t* at, uint8_t type, uint8_t step, uint8_t acceptor, uint32_t length, uint8_t flags,
               uint32_t caps) {
  // Clearing first leaves bytes 13 to 15 zero, which no field below covers. caps starts at the odd
  // offset 9, so it is written bytewise.
  std::memset(at, 0, kHeader);
  at[0] = kSspiHeaderVersion;
  at[1] = type;
  at[2] = step;
  at[3] = acceptor;
  PutU32(at + 4, length);
  at[8] = flags;
  PutU32(at + 9, caps);
}

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<context*>(ctx);
  if (!HasHandle(c)) return St(minor, kSspiWrap, kGssCallInaccessibleRead | kGssNoContext);
  if (!c->ignores_qop) return St(minor, kMinorIgnoresQop, kGssFailure);
  if (!in || !in->value || !in->length) return St(minor, kSspiNoInputAccess, kGssCallInaccessibleRead | kGssFailure);
  if (!out) return St(minor, kSspiNoOutputAccess, kGssCallInaccessibleWrite | kGssFailure);
  *out = {0, nullptr};
  const auto* data = static_cast<const uint8_t*>(in->value);
  // A message that fits in one piece has the same form in both modes. Without pieces the only
  // bound on length is the 32-bit length field.
  if (!c->chunked || in->length <= c->chunk_size) {
    if (in->length > 0xFFFFFFFFull) return St(minor, kSspiNoInputAccess, kGssFailure);
    const uint32_t major = WrapOne(minor, c, conf, data, uint32_t(in->length), out);
    if (!major && conf_state) *conf_state = conf;
    return major;
  }
  std::vector<kvgss_buffer_desc_struct> pieces;
  // Frees the finished pieces; each exit after this point has to call it, because the vector does
  // not own their memory.
  auto release = [&] {
    for (auto& b : pieces) gssp_release_buffer(nullptr, &b);
  };
  uint64_t total = 0;
  // Needs a chunk_size above 0 to advance. 64513 bytes become one piece of 64512 and one of 1,
  // each with its own header and closing words.
  for (uint64_t at = 0; at < in->length; at += c->chunk_size) {
    const uint32_t n = uint32_t(std::min<uint64_t>(c->chunk_size, in->length - at));
    kvgss_buffer_desc_struct piece{0, nullptr};
    if (uint32_t major = WrapOne(minor, c, conf, data + at, n, &piece)) {
      release();
      return major;
    }
    pieces.push_back(piece);
    total += piece.length;
  }
  auto* buf = static_cast<uint8_t*>(std::malloc(total));
  if (!buf) {
    release();
    return St(minor, kSspiNoMemory, kGssFailure);
  }
  // The pieces are joined in order with nothing between them; Unwrap finds the borders again from
  // the length in each header.
  uint64_t at = 0;
  for (const auto& b : pieces) {
    std::memcpy(buf + at, b.value, b.length);
    at += b.length;
  }
  release();
  out->value = buf;
  out->length = total;
  if (conf_state) *conf_state = conf;
  return St(minor, 0, kGssComplete);
}

// Apart from Wrap these functions are local to this file, so the mechanism table is the way to
// reach them.
void FillMessageSlots(kvgss_mech_function_table* t) {
  t->wrap_size_limit = WrapSizeLimit;
  t->wrap = Wrap;
  t->unwrap = Unwrap;
  t->get_mic = GetMic;
  t->verify_mic = VerifyMic;
}

}  // namespace kvgss::krb5
