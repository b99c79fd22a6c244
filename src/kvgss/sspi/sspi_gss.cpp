// The provider over the system's GSS-API: "Kerberos" is the krb5 mechanism,
// "Negotiate" SPNEGO. An explicit password credential is acquired with the
// password into the library's private memory cache, so the user's own
// ticket cache is neither read nor written; without an identity the running
// user's default credential is used, looked up when the first context step
// needs it (as a logged-on session's credential would be), so a missing
// ticket shows as "no credentials" at that step.
//
// Message protection maps onto the I/O-vector calls: the token buffer takes
// the wrap header with the trailer folded into it, the padding buffer the
// padding, and a stream buffer is handed over whole. Nothing here logs.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "src/kvgss/core/secret_memory.h"
#include "src/kvgss/sspi/sspi.h"

namespace kvgss::sspi {
namespace {

// The elements pointer in the library's OID type is not const, hence the cast; the bytes are only
// read. MechOf hands out the addresses of these two objects and credentials, contexts and running
// jobs store them, so they must keep static storage.
gss_OID_desc kSpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kKrb5Oid = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

// CredOf and CtxOf compare the upper word with these tags before they cast the lower word to a
// pointer, so a context handle passed as a credential, or an all-zero handle, gives null instead
// of a wrong cast.
constexpr uintptr_t kCredTag = 0x4B564352;  // marks our handles' upper word
constexpr uintptr_t kCtxTag = 0x4B564358;
// Reported by QueryPackageMaxToken and QuerySizes as a fixed figure. InitializeContext does not
// rely on it: it compares each real token with the length of the buffer it was given.
constexpr uint32_t kMaxToken = 48000;

// The GSS-API handles of a credential and of a context, released with their
// last owner: a call that ran past its deadline keeps what it uses until it
// ends (see Bounded below).
struct GssCred {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;  // none: the default credential
  GssCred() = default;
  GssCred(const GssCred&) = delete;
  GssCred& operator=(const GssCred&) = delete;
  ~GssCred() {
    OM_uint32 minor = 0;
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
  }
};
struct GssCtx {
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;
  GssCtx() = default;
  GssCtx(const GssCtx&) = delete;
  GssCtx& operator=(const GssCtx&) = delete;
  ~GssCtx() {
    OM_uint32 minor = 0;
    // With GSS_C_NO_BUFFER the library deletes the context without producing a token for the peer.
    if (ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    gss_release_name(&minor, &target);
  }
};

// What a credential handle's lower word points to. The handle owns this record until
// FreeCredentials, while the library's credential inside is shared, so freeing the record during a
// late call only drops one reference.
struct Cred {
  gss_OID mech;
  std::string package;
  std::shared_ptr<GssCred> gss = std::make_shared<GssCred>();
};

// Mechanism and package are copied from the credential at the first step, so later queries on the
// context need no credential handle. The record belongs to the context handle until DeleteContext.
struct Ctx {
  gss_OID mech;
  std::string package;
  std::shared_ptr<GssCtx> gss = std::make_shared<GssCtx>();
  bool lost = false;  // a step ran past its deadline: the handle is not ours to use
};

// Runs `call` within this thread's call deadline (CallDeadline): without one
// here and now, else on a thread of its own, waited for until the deadline.
// The call must own everything it touches (copies, shared handles), since a
// call still waiting on the KDC then is left to finish on its own. True when
// it ended in time.
std::atomic<int> g_abandoned{0};

bool Bounded(std::function<void()> call) {
  // Read on the calling thread, because the deadline belongs to that thread and would not be seen
  // from the one started below.
  const auto deadline = CallDeadline::Current();
  if (!deadline) {
    call();
    return true;
  }
  // Shared by the waiter and the started thread, since either may finish first: after a timeout
  // the waiter returns while the other thread still has to lock the mutex and set the flag.
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
  };
  auto d = std::make_shared<Done>();
  kv::platform::StartThread([d, call = std::move(call)] {
    call();
    // Both flags change only under this mutex. Either the waiter sees `done` and counts nothing,
    // or it has already set `abandoned` and raised the counter, and this thread lowers it again.
    // So each late call is counted once up and once down.
    std::lock_guard<std::mutex> lock(d->m);
    d->done = true;
    if (d->abandoned) --g_abandoned;
    d->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(d->m);
  // The predicate is tested even if the deadline has already passed, so an expired deadline still
  // starts the call but waits no further, and returns false unless the call has finished by then.
  if (d->cv.wait_until(lock, *deadline, [&] { return d->done; })) return true;
  d->abandoned = true;
  ++g_abandoned;
  return false;
}

// The match is exact and case-sensitive. A null name and an unknown name both give null, which the
// callers turn into kPackageNotFound.
gss_OID MechOf(const char* package) {
  if (!package) return nullptr;
  if (std::strcmp(package, "Kerberos") == 0) return &kKrb5Oid;
  if (std::strcmp(package, "Negotiate") == 0) return &kSpnegoOid;
  return nullptr;
}

// Lengths are compared first, so memcmp never reads past the shorter OID.
bool SameOid(gss_const_OID a, gss_const_OID b) {
  return a->length == b->length && std::memcmp(a->elements, b->elements, a->length) == 0;
}

Status FromGss(OM_uint32 major, OM_uint32 minor) {
  // The minor code goes first because it holds the Kerberos reason, where the major code is often
  // only a general failure. Kerberos error codes are signed, and the library passes them in an
  // unsigned type, so the cast brings back the value the case labels have.
  switch (static_cast<krb5_error_code>(minor)) {
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_CLIENT_REVOKED:
    case KRB5KDC_ERR_KEY_EXP: return kLogonDenied;
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN: return kTargetUnknown;
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND: return kNoCredentials;
    case KRB5KRB_AP_ERR_MODIFIED: return kMessageAltered;
    case KRB5KRB_AP_ERR_SKEW: return kContextExpired;
    // No KDC answers, or none is known for the realm: not a refused logon.
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE: return kNoAuthority;
    default: break;
  }
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH: return kPackageNotFound;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE: return kTargetUnknown;
    case GSS_S_BAD_BINDINGS: return kBadBindings;
    case GSS_S_BAD_SIG: return kMessageAltered;
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED: return kNoCredentials;
    case GSS_S_NO_CONTEXT: return kInvalidHandle;
    case GSS_S_DEFECTIVE_TOKEN: return kInvalidToken;
    case GSS_S_DEFECTIVE_CREDENTIAL: return kWrongCredentialHandle;
    case GSS_S_CONTEXT_EXPIRED: return kContextExpired;
    case GSS_S_BAD_QOP: return kQopNotSupported;
    case GSS_S_UNAVAILABLE: return kUnsupportedFunction;
    default: break;
  }
  // These are supplementary bits, which may be set together and lie outside the routine-error
  // field, so they are tested with a mask rather than in the switch. A routine error listed above
  // takes precedence over them.
  if (major & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN | GSS_S_UNSEQ_TOKEN | GSS_S_GAP_TOKEN)) return kOutOfSequence;
  return kInternalError;
}

// The system's flag values are the generic ones the flag mapping is written in.
static_assert(GSS_C_DELEG_FLAG == 1 && GSS_C_MUTUAL_FLAG == 2 && GSS_C_REPLAY_FLAG == 4 &&
              GSS_C_SEQUENCE_FLAG == 8 && GSS_C_CONF_FLAG == 16 && GSS_C_INTEG_FLAG == 32);

// The caller's buffers by type; of several of one type the last counts.
struct MessageBuffers {
  Buffer* token = nullptr;
  Buffer* data = nullptr;
  Buffer* padding = nullptr;
  Buffer* stream = nullptr;
};
// The results point into the caller's array, so a length written through them is the in-place
// update the interface promises. A type that does not occur stays null, and each caller checks for
// the ones it needs.
MessageBuffers FindBuffers(Buffer* b, uint32_t count) {
  MessageBuffers m;
  for (uint32_t i = 0; i < count; ++i) {
    if (b[i].type == kBufferToken) m.token = &b[i];
    if (b[i].type == kBufferData) m.data = &b[i];
    if (b[i].type == kBufferPadding) m.padding = &b[i];
    if (b[i].type == kBufferStream) m.stream = &b[i];
  }
  return m;
}

Cred* CredOf(const Handle& h) { return h.upper == kCredTag ? reinterpret_cast<Cred*>(h.lower) : nullptr; }
Ctx* CtxOf(const Handle& h) { return h.upper == kCtxTag ? reinterpret_cast<Ctx*>(h.lower) : nullptr; }

// UTF-16 (host order) to UTF-8; false on an invalid sequence.
bool Utf16ToUtf8(const uint16_t* s, size_t n, SecretString* out) {
  // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
  // pair needs four for two units. The output therefore need not grow while text that may be a
  // password is being written.
  out->reserve(3 * n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Joins a surrogate pair and steps over its second half. D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(char(c));
    } else if (c < 0x800) {
      // The shift binds tighter than the or. For U+00E9 the two bytes are 0xC0 | 3 = C3 and 0x80 |
      // 0x29 = A9.
      out->push_back(char(0xC0 | c >> 6));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(char(0xE0 | c >> 12));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else {
      out->push_back(char(0xF0 | c >> 18));
      out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// Has no error return, unlike the opposite conversion: the lead byte alone chooses the sequence
// length, continuation bytes are masked without a check, and a byte below 0xC0 stands for its own
// value. It is used for names the library has rendered as text.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t c = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < s.size() + 0) {
      c = (b & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      c = (b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      c = (b & 0x1F) << 6 | (s[i + 1] & 0x3F);
      n = 2;
    }
    if (c >= 0x10000) {
      // Splits a character beyond 16 bits into a pair: 0x1F600 less 0x10000 is 0xF600, whose upper
      // part 0x3D gives D83D and whose low ten bits 0x200 give DE00.
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
    i += n;
  }
  return out;
}

// An identity field as UTF-8.
bool Field(const AuthIdentity& id, const void* p, uint32_t n, SecretString* out) {
  out->clear();
  // An absent field is a success with empty output, so false means only that UTF-16 text was
  // malformed.
  if (!p || !n) return true;
  if (id.flags == kIdentityUnicode) return Utf16ToUtf8(static_cast<const uint16_t*>(p), n, out);
  // 8-bit text is taken over byte for byte, with no conversion from a code page.
  out->assign(static_cast<const char*>(p), n);
  return true;
}

void Wipe(SecretString* s) { s->wipe(); }

// The text is allocated by the library and must go back through gss_release_buffer, so it is
// copied out first. On failure `out` is left as it was.
bool DisplayName(gss_name_t name, std::string* out) {
  OM_uint32 minor = 0;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  if (GSS_ERROR(gss_display_name(&minor, name, &text, nullptr))) return false;
  out->assign(static_cast<const char*>(text.value), text.length);
  gss_release_buffer(&minor, &text);
  return true;
}

// Holds no data members: all state lives in the records behind the handles, so one instance can
// serve the whole process.
class GssApiProvider final : public Provider {
 public:
  Status EnumeratePackages(std::vector<std::string>* names) override {
    names->clear();
    OM_uint32 minor = 0;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    // Only mechanisms the installed library reports are listed, and those other than the two known
    // here are passed over. The set is the library's allocation and is released below.
    if (GSS_ERROR(gss_indicate_mechs(&minor, &mechs))) return kInternalError;
    for (size_t i = 0; i < mechs->count; ++i) {
      if (SameOid(&mechs->elements[i], &kKrb5Oid)) names->push_back("Kerberos");
      if (SameOid(&mechs->elements[i], &kSpnegoOid)) names->push_back("Negotiate");
    }
    gss_release_oid_set(&minor, &mechs);
    return kOk;
  }

  Status QueryPackageMaxToken(const std::string& package, uint32_t* max_token) override {
    if (!MechOf(package.c_str())) return kPackageNotFound;
    *max_token = kMaxToken;
    return kOk;
  }

  Status AcquireCredentials(const char* package, int use, const AuthIdentity* identity, Handle* handle,
                            int64_t* expiry) override {
    gss_OID mech = MechOf(package);
    if (!mech) return kPackageNotFound;
    // A value other than inbound or outbound, kCredBoth included, asks for both uses.
    const gss_cred_usage_t usage = use == kCredInbound ? GSS_C_ACCEPT : use == kCredOutbound ? GSS_C_INITIATE : GSS_C_BOTH;
    auto c = std::make_unique<Cred>();
    c->mech = mech;
    c->package = package;
    // The largest value stands for "does not expire". It is replaced only when the library reports
    // a finite lifetime below, so a default credential, which is not looked up here, keeps it.
    if (expiry) *expiry = std::numeric_limits<int64_t>::max();
    SecretString user, domain, password;
    if (identity) {
      if (identity->flags != kIdentityAnsi && identity->flags != kIdentityUnicode) return kInternalError;
      if (!Field(*identity, identity->user, identity->user_length, &user) ||
          !Field(*identity, identity->domain, identity->domain_length, &domain) ||
          !Field(*identity, identity->password, identity->password_length, &password)) {
        Wipe(&password);
        return kLogonDenied;
      }
    }
    // Without a user name the library is not asked at all: the credential stays
    // GSS_C_NO_CREDENTIAL, and domain and password have no effect.
    if (!user.empty()) {
      SecretString principal;
      // The exact final size, so the appends need not reallocate: "user1" and "EXAMPLE.COM" take 5
      // + 1 + 11 = 17 characters. Without a domain the library adds its default realm.
      principal.reserve(user.size() + 1 + domain.size());
      principal.append(user);
      if (!domain.empty()) principal.append("@").append(domain);
      // The call may ask the KDC: it owns its name, password and handle.
      struct Job {
        gss_name_t name = GSS_C_NO_NAME;
        SecretString password;
        gss_OID mech;
        gss_cred_usage_t usage;
        std::shared_ptr<GssCred> cred;
        OM_uint32 major = 0, minor = 0, lifetime = 0;
        // Runs on whichever thread drops the last reference, which after a timeout is the one that
        // made the call.
        ~Job() {
          OM_uint32 m = 0;
          gss_release_name(&m, &name);
        }
      };
      auto job = std::make_shared<Job>();
      gss_buffer_desc text{principal.size(), principal.data()};
      OM_uint32 minor = 0;
      // Parsing the name happens before the bounded call, so a malformed name is reported as a
      // refused logon without starting a thread.
      if (GSS_ERROR(gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &job->name))) {
        Wipe(&password);
        return kLogonDenied;
      }
      job->password = std::move(password);
      Wipe(&password);
      job->mech = mech;
      job->usage = usage;
      job->cred = c->gss;
      // Must be noted before the call, because the job wipes its password as soon as the library
      // returns and the error mapping below still needs to know.
      const bool with_password = !job->password.empty();
      const bool in_time = Bounded([job] {
        gss_OID_set_desc mechs{1, job->mech};
        if (!job->password.empty()) {
          gss_buffer_desc pw{job->password.size(), job->password.data()};
          job->major = gss_acquire_cred_with_password(&job->minor, job->name, &pw, GSS_C_INDEFINITE, &mechs,
                                                      job->usage, &job->cred->cred, nullptr, &job->lifetime);
        } else {
          job->major = gss_acquire_cred(&job->minor, job->name, GSS_C_INDEFINITE, &mechs, job->usage,
                                        &job->cred->cred, nullptr, &job->lifetime);
        }
        // Done inside the job, so the password is also wiped when the caller has stopped waiting.
        job->password.wipe();
      });
      // The job's results must not be read here, as the other thread may still be writing them.
      // The record `c` is dropped on return, and a credential that arrives late is released with
      // the job.
      if (!in_time) return kNoAuthority;
      if (GSS_ERROR(job->major)) {
        // The library reports a refused password as "no credentials" and
        // may lose the KDC's reason: for explicit credentials that is a
        // refused logon.
        const Status s = FromGss(job->major, job->minor);
        // With a password, a missing-cache error such as KRB5_CC_NOTFOUND becomes kLogonDenied.
        // Without one it stays kNoCredentials, since then the ticket really was not found.
        return with_password && s == kNoCredentials ? kLogonDenied : s;
      }
      // Seconds to 100-nanosecond units: a lifetime of 36000 seconds adds 360,000,000,000.
      if (expiry && job->lifetime != GSS_C_INDEFINITE) *expiry = Now() + int64_t(job->lifetime) * 10000000LL;
    }
    Wipe(&password);
    // From here the handle owns the record, and only FreeCredentials deletes it.
    handle->lower = reinterpret_cast<uintptr_t>(c.release());
    handle->upper = kCredTag;
    return kOk;
  }

  Status FreeCredentials(Handle* handle) override {
    Cred* c = CredOf(*handle);
    if (!c) return kInvalidHandle;
    // Only the handle passed in is cleared. Copies of it still carry the tag and must not be used
    // afterwards.
    delete c;
    *handle = {};
    return kOk;
  }

  Status QueryCredentialsName(const Handle& handle, std::string* name) override {
    Cred* c = CredOf(handle);
    if (!c) return kInvalidHandle;
    OM_uint32 minor = 0;
    gss_name_t n = GSS_C_NO_NAME;
    // For a credential acquired without an identity this asks about the default credential, so it
    // can fail here although AcquireCredentials succeeded.
    OM_uint32 major = gss_inquire_cred(&minor, c->gss->cred, &n, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) return FromGss(major, minor);
    const bool ok = DisplayName(n, name);
    gss_release_name(&minor, &n);
    return ok ? kOk : kInternalError;
  }

  Status InitializeContext(const Handle& cred, const Handle* context, const char* target, uint32_t flags,
                           const Buffer* input, Handle* new_context, Buffer* output, uint32_t* attributes,
                           int64_t* expiry) override {
    Cred* c = CredOf(cred);
    if (!c) return kWrongCredentialHandle;
    Ctx* x = context ? CtxOf(*context) : nullptr;
    // A handle that was given but is of the wrong kind, or whose last step timed out, is refused
    // rather than treated as a first step.
    if (context && (!x || x->lost)) return kInvalidHandle;
    if (!output || output->type != kBufferToken) return kInvalidToken;
    // Owns the new context until the step has succeeded. Each early return destroys it, so
    // `new_context` is written only on success. When a later step fails, the context stays with
    // the caller, who still has to delete it.
    std::unique_ptr<Ctx> fresh;
    OM_uint32 minor = 0;
    if (!x) {
      if (!target || !*target) return kTargetUnknown;
      fresh = std::make_unique<Ctx>();
      fresh->mech = c->mech;
      fresh->package = c->package;
      // The target arrives as service/host[@realm]: a Kerberos principal name.
      gss_buffer_desc text{std::strlen(target), const_cast<char*>(target)};
      if (GSS_ERROR(gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &fresh->gss->target)))
        return kTargetUnknown;
      x = fresh.get();
    }
    // The step may ask the KDC for a ticket: it owns its input copy and
    // shares the handles it works on.
    struct Job {
      std::shared_ptr<GssCred> cred;
      std::shared_ptr<GssCtx> ctx;
      gss_OID mech;
      OM_uint32 flags;
      std::vector<uint8_t> in;
      gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
      OM_uint32 major = 0, minor = 0, ret = 0, time_rec = 0;
      ~Job() {
        OM_uint32 m = 0;
        gss_release_buffer(&m, &out);
      }
    };
    auto job = std::make_shared<Job>();
    job->cred = c->gss;
    job->ctx = x->gss;
    job->mech = x->mech;
    job->flags = FlagsToGeneric(flags);
    // Copied because the caller may free its token as soon as this method returns, which can be
    // before a late step has read it.
    if (input && input->length) job->in.assign(input->data, input->data + input->length);
    const bool in_time = Bounded([job] {
      gss_buffer_desc in{job->in.size(), job->in.empty() ? nullptr : job->in.data()};
      // The context handle is read and written in place: the first step creates it and later ones
      // continue it. The zero asks for the default lifetime.
      job->major = gss_init_sec_context(&job->minor, job->cred->cred, &job->ctx->ctx, job->ctx->target, job->mech,
                                        job->flags, 0, GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &job->out,
                                        &job->ret, &job->time_rec);
    });
    // As in AcquireCredentials, the job's results are off limits now. Marking the context makes
    // further steps and the Established check refuse it, while the job's shared references keep
    // the library's handles alive until the step ends.
    if (!in_time) {
      // The step goes on without us; the context is no longer usable here.
      x->lost = true;
      return kNoAuthority;
    }
    // A fresh context that failed goes with `fresh` (its handles with their
    // last owner).
    if (GSS_ERROR(job->major)) return FromGss(job->major, job->minor);
    if (job->out.length > output->length) return kBufferTooSmall;
    // An empty token has a null value, which memcpy must not be given even for zero bytes.
    if (job->out.length) std::memcpy(output->data, job->out.value, job->out.length);
    // On entry the length is the buffer's capacity, on return the bytes to send. Zero means this
    // step has nothing for the peer.
    output->length = static_cast<uint32_t>(job->out.length);
    if (attributes) *attributes = FlagsFromGeneric(job->ret);
    if (expiry)
      *expiry = job->time_rec == GSS_C_INDEFINITE ? std::numeric_limits<int64_t>::max()
                                                  : Now() + int64_t(job->time_rec) * 10000000LL;
    if (fresh) {
      new_context->lower = reinterpret_cast<uintptr_t>(fresh.release());
      new_context->upper = kCtxTag;
    } else if (new_context) {
      *new_context = *context;
    }
    // The continue bit comes with a successful major code: the caller sends the token and calls
    // again with the peer's reply and the same context.
    return (job->major & GSS_S_CONTINUE_NEEDED) ? kContinueNeeded : kOk;
  }

  Status CompleteAuthToken(const Handle& context, Buffer*) override {
    // InitializeContext never asks for a completion step, so there is nothing to do beyond
    // checking the handle.
    return CtxOf(context) ? kOk : kInvalidHandle;
  }

  Status DeleteContext(Handle* context) override {
    // Uses CtxOf rather than Established, so a context that timed out can still be deleted.
    Ctx* x = CtxOf(*context);
    if (!x) return kInvalidHandle;
    delete x;
    *context = {};
    return kOk;
  }

  Status QuerySizes(const Handle& context, Sizes* sizes) override {
    Ctx* x = Established(context);
    if (!x) return Failed(kInvalidHandle);
    gss_iov_buffer_desc iov[4] = {};
    iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
    iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
    // A one-byte message is the probe. The length call fills in the other lengths without touching
    // any data.
    iov[1].buffer.length = 1;
    iov[2].type = GSS_IOV_BUFFER_TYPE_PADDING;
    iov[3].type = GSS_IOV_BUFFER_TYPE_TRAILER;
    OM_uint32 minor = 0;
    OM_uint32 major = gss_wrap_iov_length(&minor, x->gss->ctx, 1, GSS_C_QOP_DEFAULT, nullptr, iov, 4);
    if (GSS_ERROR(major)) return Failed(FromGss(major, minor));
    gss_iov_buffer_desc mic[2] = {};
    mic[0].type = GSS_IOV_BUFFER_TYPE_DATA;
    mic[1].type = GSS_IOV_BUFFER_TYPE_MIC_TOKEN;
    major = gss_get_mic_iov_length(&minor, x->gss->ctx, GSS_C_QOP_DEFAULT, mic, 2);
    if (GSS_ERROR(major)) return Failed(FromGss(major, minor));
    sizes->max_token = kMaxToken;
    sizes->max_signature = static_cast<uint32_t>(mic[1].buffer.length);
    // Header and trailer are added up because Encrypt gives the library no separate trailer, so
    // the token buffer has to hold both.
    sizes->security_trailer = static_cast<uint32_t>(iov[0].buffer.length + iov[3].buffer.length);
    // The padding after one byte of data, plus that byte, makes one block: 7 bytes of padding give
    // 8, none gives 1.
    sizes->block_size = std::max<uint32_t>(1, static_cast<uint32_t>(iov[2].buffer.length + 1));
    return kOk;
  }

  Status QueryNativeNames(const Handle& context, std::string* client, std::string* server) override {
    Ctx* x = Established(context);
    if (!x) return Failed(kInvalidHandle);
    OM_uint32 minor = 0;
    gss_name_t src = GSS_C_NO_NAME, dst = GSS_C_NO_NAME;
    OM_uint32 major = gss_inquire_context(&minor, x->gss->ctx, &src, &dst, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) return Failed(FromGss(major, minor));
    // If the client's name fails, the server's is not tried, but both library names are released
    // below either way.
    const bool ok = DisplayName(src, client) && DisplayName(dst, server);
    gss_release_name(&minor, &src);
    gss_release_name(&minor, &dst);
    return ok ? kOk : Failed(kInternalError);
  }

  Status QueryLifespan(const Handle& context, int64_t* start, int64_t* expiry) override {
    Ctx* x = Established(context);
    if (!x) return Failed(kInvalidHandle);
    OM_uint32 minor = 0, lifetime = 0;
    OM_uint32 major = gss_inquire_context(&minor, x->gss->ctx, nullptr, nullptr, &lifetime, nullptr, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) return Failed(FromGss(major, minor));
    // One reading serves both values, so their difference is exactly the remaining lifetime. The
    // start reported is the time of the query, not that of the context's creation.
    const int64_t now = Now();
    *start = now;
    *expiry = lifetime == GSS_C_INDEFINITE ? std::numeric_limits<int64_t>::max() : now + int64_t(lifetime) * 10000000LL;
    return kOk;
  }

  Status QueryPackageName(const Handle& context, std::string* package) override {
    // The name is in our own record, so this also answers for a context whose step timed out.
    Ctx* x = CtxOf(context);
    if (!x) return Failed(kInvalidHandle);
    *package = x->package;
    return kOk;
  }

  Status QueryFlags(const Handle& context, uint32_t* flags) override {
    Ctx* x = Established(context);
    if (!x) return Failed(kInvalidHandle);
    OM_uint32 minor = 0, f = 0;
    OM_uint32 major = gss_inquire_context(&minor, x->gss->ctx, nullptr, nullptr, nullptr, nullptr, &f, nullptr, nullptr);
    if (GSS_ERROR(major)) return Failed(FromGss(major, minor));
    *flags = FlagsFromGeneric(f);
    return kOk;
  }

  Status QueryUserName(const Handle& context, std::u16string* name) override {
    std::string client, server;
    // A nonzero status is a failure, which the called query has already stored as the last error.
    if (Status s = QueryNativeNames(context, &client, &server)) return s;
    // user@REALM becomes REALM\user.
    const size_t at = client.rfind('@');
    const std::string composed = at == std::string::npos ? "\\" + client : client.substr(at + 1) + "\\" + client.substr(0, at);
    *name = Utf8ToUtf16(composed);
    return kOk;
  }

  Status Encrypt(const Handle& context, uint32_t qop, Buffer* b, uint32_t count) override {
    Ctx* x = Established(context);
    if (!x) return kInvalidHandle;
    const MessageBuffers m = FindBuffers(b, count);
    Buffer *token = m.token, *data = m.data, *padding = m.padding;
    if (!token || !data) return kInvalidToken;
    const int conf = qop == kQopWrapNoEncrypt ? 0 : 1;
    if (qop != 0 && qop != kQopWrapNoEncrypt) return kQopNotSupported;
    gss_iov_buffer_desc iov[3] = {};
    iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
    iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
    iov[1].buffer = {data->length, data->data};
    iov[2].type = GSS_IOV_BUFFER_TYPE_PADDING;
    OM_uint32 minor = 0;
    // A first pass only computes lengths, so that the caller's buffers can be checked before the
    // second pass encrypts the data in place.
    OM_uint32 major = gss_wrap_iov_length(&minor, x->gss->ctx, conf, GSS_C_QOP_DEFAULT, nullptr, iov, 3);
    if (GSS_ERROR(major)) return FromGss(major, minor);
    const size_t pad = iov[2].buffer.length;
    // Returning here leaves data and lengths untouched, so the caller can try again with larger
    // buffers. A missing padding buffer matters only when the mechanism needs padding.
    if (iov[0].buffer.length > token->length || (pad && (!padding || pad > padding->length))) return kBufferTooSmall;
    iov[0].buffer.value = token->data;
    iov[2].buffer.value = padding ? padding->data : nullptr;
    int conf_state = 0;
    major = gss_wrap_iov(&minor, x->gss->ctx, conf, GSS_C_QOP_DEFAULT, &conf_state, iov, 3);
    if (GSS_ERROR(major)) return FromGss(major, minor);
    token->length = static_cast<uint32_t>(iov[0].buffer.length);
    if (padding) padding->length = static_cast<uint32_t>(iov[2].buffer.length);
    return kOk;
  }

  Status Decrypt(const Handle& context, Buffer* b, uint32_t count, uint32_t* qop) override {
    Ctx* x = Established(context);
    if (!x) return kInvalidHandle;
    const MessageBuffers m = FindBuffers(b, count);
    Buffer *token = m.token, *data = m.data, *padding = m.padding, *stream = m.stream;
    if (!data || (!token && !stream)) return kInvalidToken;
    gss_iov_buffer_desc iov[3] = {};
    uint32_t n = 0;
    // A stream takes precedence over a token buffer. The library finds header, data and trailer in
    // it by itself, so the data entry goes in empty and comes back pointing into the stream.
    if (stream) {
      iov[0].type = GSS_IOV_BUFFER_TYPE_STREAM;
      iov[0].buffer = {stream->length, stream->data};
      iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
      n = 2;
    } else {
      iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
      iov[0].buffer = {token->length, token->data};
      iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
      iov[1].buffer = {data->length, data->data};
      n = 2;
      if (padding && padding->length) {
        iov[2].type = GSS_IOV_BUFFER_TYPE_PADDING;
        iov[2].buffer = {padding->length, padding->data};
        n = 3;
      }
    }
    OM_uint32 minor = 0;
    int conf_state = 0;
    gss_qop_t qop_state = 0;
    OM_uint32 major = gss_unwrap_iov(&minor, x->gss->ctx, &conf_state, &qop_state, iov, int(n));
    if (GSS_ERROR(major)) return FromGss(major, minor);
    // GSS_ERROR does not cover these bits, so a replayed or reordered message would otherwise pass
    // as good. The data buffer's position and length are not updated in that case.
    if (major & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN | GSS_S_UNSEQ_TOKEN | GSS_S_GAP_TOKEN)) return kOutOfSequence;
    // For a stream this now points inside the stream buffer, which must therefore outlive the use
    // of the data.
    data->data = static_cast<uint8_t*>(iov[1].buffer.value);
    data->length = static_cast<uint32_t>(iov[1].buffer.length);
    // Tells the caller whether the message was encrypted or only protected for integrity.
    if (qop) *qop = conf_state ? 0 : kQopWrapNoEncrypt;
    return kOk;
  }

  Status MakeSignature(const Handle& context, uint32_t, Buffer* b, uint32_t count) override {
    Ctx* x = Established(context);
    if (!x) return kInvalidHandle;
    const MessageBuffers m = FindBuffers(b, count);
    Buffer *token = m.token, *data = m.data;
    if (!token || !data) return kInvalidToken;
    OM_uint32 minor = 0;
    gss_buffer_desc msg{data->length, data->data}, mic = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = gss_get_mic(&minor, x->gss->ctx, GSS_C_QOP_DEFAULT, &msg, &mic);
    if (GSS_ERROR(major)) return FromGss(major, minor);
    // The library allocates the signature itself, so its size is checked afterwards, and it has to
    // be released on both paths.
    if (mic.length > token->length) {
      gss_release_buffer(&minor, &mic);
      return kBufferTooSmall;
    }
    std::memcpy(token->data, mic.value, mic.length);
    token->length = static_cast<uint32_t>(mic.length);
    gss_release_buffer(&minor, &mic);
    return kOk;
  }

  Status VerifySignature(const Handle& context, Buffer* b, uint32_t count, uint32_t* qop) override {
    Ctx* x = Established(context);
    if (!x) return kInvalidHandle;
    const MessageBuffers m = FindBuffers(b, count);
    Buffer *token = m.token, *data = m.data;
    if (!token || !data) return kInvalidToken;
    OM_uint32 minor = 0;
    // The token length must be that of the signature received, not the capacity of the buffer.
    gss_buffer_desc msg{data->length, data->data}, mic{token->length, token->data};
    gss_qop_t q = 0;
    OM_uint32 major = gss_verify_mic(&minor, x->gss->ctx, &msg, &mic, &q);
    if (GSS_ERROR(major)) return FromGss(major, minor);
    // The signature itself was right, but the message is a repeat or out of order. That is
    // reported only through these bits.
    if (major & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN | GSS_S_UNSEQ_TOKEN | GSS_S_GAP_TOKEN)) return kOutOfSequence;
    if (qop) *qop = q;
    return kOk;
  }

 private:
  static Ctx* Established(const Handle& h) {
    Ctx* x = CtxOf(h);
    // Means that the first step has created a library handle and no step timed out, not that the
    // exchange is complete. A call made too early gets its error from the library.
    return x && !x->lost && x->gss->ctx != GSS_C_NO_CONTEXT ? x : nullptr;
  }
  // Used by the attribute queries, while the protection calls return their status directly.
  // Success does not reset the stored value, so it is meaningful only after a failed query.
  static Status Failed(Status s) {
    SetLastError(s);
    return s;
  }
};

}  // namespace

int AbandonedCallsRunning() { return g_abandoned.load(); }

Provider& GssProvider() {
  // Built on first use, and the language guarantees this happens once even when several threads
  // arrive together.
  static GssApiProvider provider;
  return provider;
}

}  // namespace kvgss::sspi
