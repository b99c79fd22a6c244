/*
 * Drives the accepting side of a negotiated logon and supplies the candidate mechanisms that the
 * negotiation can call back into. KvnegoAcceptor::step passes a token to the library's accept
 * call, which reaches the function tables installed here; their slots forward to a Candidate
 * object that wraps a gateway acceptor, or to the library for KV2. The tables are shared by the
 * whole process, so a candidate's first call finds its session through the thread-local t_session,
 * which is set only while a step runs. Create must therefore have installed the tables before a
 * first step, and the whole accept call must stay on the calling thread.
 */
#include "tools/testgateway/kvnego/kvnego_acceptor.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <type_traits>

#include "src/kvgss/core/records.h"
#include "src/kvgss/kv2/kv2.h"
#include "src/kvgss/kvnego/kvnego.h"
#include "src/kvgss/mech/access.h"
#include "src/kvgss/mech/registry.h"
#include "src/kvgss/mech/trailer.h"
#include "tools/testgateway/jwt/jwt_acceptor.h"
#include "tools/testgateway/krb5/krb5_acceptor.h"
#include "tools/testgateway/kv2/mech_calls.h"
#include "tools/testgateway/ldap/ldap_acceptor.h"

namespace testgateway {

using namespace kvgss;

namespace {

// MechContext keeps a reference to this object, so it has to outlive every acceptor; a
// function-local static does.
const MechCalls& Kvnego() {
  static const MechCalls calls{kvnego_oid(), "KVNEGO", KVNEGO_status_text};
  return calls;
}

// The session whose KVNEGO step runs on this thread: a candidate's first
// accept call brings no session of its own, so it reads this one's options.
thread_local const KvnegoAcceptor* t_session = nullptr;

// The minor statuses of this side's candidate acceptors, which KVNEGO records
// in the candidate's entry and reports to the client.
constexpr uint32_t kMinorNotAccepted = 0xE5000001, kMinorRefused = 0xE5000002, kMinorFailed = 0xE5000003;

uint32_t St(uint32_t* minor, uint32_t code, uint32_t major) {
  if (minor) *minor = code;
  return major;
}

enum class Kind { Jwt, Ldap, Krb5, Kv2 };
// Indexed by the value of Kind, so both lists must keep the same order. The spellings are also the
// ones accepted in Options::mechs and returned by settled().
constexpr const char* kNames[] = {"JWT", "LDAP", "KRB5", "KV2"};
const char* nameOf(Kind k) { return kNames[static_cast<int>(k)]; }

// Null when the library knows no mechanism of that name; installCandidates and
// KvnegoAcceptor::step both skip such a candidate. LDAP is looked up in lower case, unlike its
// name in the options.
const kvgss_OID_desc_struct* oidOf(Kind k) {
  if (k == Kind::Kv2) return kv2_oid();
  const kvgss_OID_desc_struct* oid = nullptr;
  uint32_t m = 0;
  const char* registered = k == Kind::Ldap ? "ldap" : nameOf(k);
  return gssp_mechstr_to_oid(&m, registered, &oid) == kGssComplete ? oid : nullptr;
}

// Both conditions must hold: with mechs {"KV2", "LDAP"} and one known user, LDAP is accepted and
// KV2 is not; with no users, both are.
bool accepts(const KvnegoAcceptor& s, Kind k) {
  const auto& m = s.options().mechs;
  if (std::find(m.begin(), m.end(), nameOf(k)) == m.end()) return false;
  // KV2 proves no password: a gateway that knows its users cannot let it in.
  return k != Kind::Kv2 || s.options().users.empty();
}

// Hands out a copy made by the library, so the caller can release it like any other library
// buffer. Without an output descriptor the bytes are dropped and the call still succeeds.
uint32_t giveBuffer(uint32_t* minor, const Bytes& bytes, kvgss_buffer_desc_struct* out) {
  if (!out) return kGssComplete;
  kvgss_buffer_desc_struct in{bytes.size(), const_cast<uint8_t*>(bytes.data())};
  return gssp_copy_buffer(minor, &in, out);
}

// A missing descriptor and one without a value both read as empty bytes, so the callers need no
// null check of their own.
Bytes bytesOf(const kvgss_buffer_desc_struct* b) {
  if (!b || !b->value) return {};
  const auto* p = static_cast<const uint8_t*>(b->value);
  return Bytes(p, p + b->length);
}

// One candidate context of this side's own acceptors. KVNEGO hands a
// candidate the peer's last token for it on every step until a newer one
// comes; a token already answered is not stepped again.
class Candidate {
 public:
  // Delete destroys contexts through this base type, so the destructor must be virtual.
  virtual ~Candidate() = default;
  // The result has three outcomes: an error, a reply (which may be empty), or no value when the
  // token was already answered. For tokens A, A, B the acceptor runs for the first A and for B,
  // and the second A gives no value. stepped_ is needed because an empty first token would
  // otherwise equal the initial last_ and be skipped.
  kv::Result<std::optional<Bytes>> step(const Bytes& token) {
    if (stepped_ && token == last_) return std::optional<Bytes>();
    stepped_ = true;
    last_ = token;
    auto r = doStep(token);
    if (!r.ok()) return r.error();
    return std::optional<Bytes>(std::move(*r));
  }
  virtual bool established() const = 0;
  virtual kv::Result<Bytes> wrap(const Bytes& plain, bool conf, int qop) = 0;
  virtual kv::Result<UnwrapResult> unwrap(const Bytes& message) = 0;

 protected:
  virtual kv::Result<Bytes> doStep(const Bytes& token) = 0;

 private:
  bool stepped_ = false;
  Bytes last_;
};

// Adapts one gateway acceptor type to the Candidate interface, so that the slots below can work on
// any of them without knowing which one a context holds.
template <class A>
class Held : public Candidate {
 public:
  explicit Held(std::unique_ptr<A> a) : a_(std::move(a)) {}
  bool established() const override { return a_->established(); }
  kv::Result<Bytes> wrap(const Bytes& plain, bool conf, int qop) override {
    // Krb5Acceptor::wrap takes no qop. The branch is chosen at compile time, so the call with
    // three arguments is not compiled for that type.
    if constexpr (std::is_same_v<A, Krb5Acceptor>) {
      (void)qop;
      return a_->wrap(plain, conf);
    } else {
      return a_->wrap(plain, conf, qop);
    }
  }
  kv::Result<UnwrapResult> unwrap(const Bytes& message) override { return a_->unwrap(message); }

 protected:
  kv::Result<Bytes> doStep(const Bytes& token) override { return a_->step(token); }
  std::unique_ptr<A> a_;
};

// Kerberos proves the user by the ticket; a gateway with users takes only
// principals whose user part is one of them.
class Krb5Candidate final : public Held<Krb5Acceptor> {
 public:
  Krb5Candidate(std::unique_ptr<Krb5Acceptor> a, std::map<std::string, std::string> users)
      : Held(std::move(a)), users_(std::move(users)) {}

 protected:
  // The user check waits until the acceptor is established, because only then is the client's
  // principal used. For "alice@REALM", find gives 5 and "alice" is looked up; without an '@', find
  // gives npos and the whole name is used. Only the name counts, not the password stored with it,
  // and an empty user map skips the check. The kRefused code lets Accept report a refused logon
  // instead of a failed step.
  kv::Result<Bytes> doStep(const Bytes& token) override {
    auto r = a_->step(token);
    if (r.ok() && a_->established() && !users_.empty() &&
        !users_.count(a_->client().substr(0, a_->client().find('@'))))
      return kv::Error("The UserId, Password or Account is invalid.", KvnegoAcceptor::kRefused);
    return r;
  }

 private:
  std::map<std::string, std::string> users_;
};

kv::Result<std::unique_ptr<Candidate>> makeCandidate(Kind k, const KvnegoAcceptor::Options& o) {
  // Takes the Result of any Create call and finds the acceptor type from its unique_ptr, so one
  // lambda serves both JWT and LDAP. Kerberos needs its own subclass and is built by hand below.
  auto held = [](auto made) -> kv::Result<std::unique_ptr<Candidate>> {
    if (!made.ok()) return made.error();
    using A = typename std::decay_t<decltype(*made)>::element_type;
    return std::unique_ptr<Candidate>(new Held<A>(std::move(*made)));
  };
  switch (k) {
    case Kind::Jwt: {
      JwtAcceptor::Options j;
      j.key = o.jwtKey;
      j.trailer = false;  // KVNEGO carries a candidate's tokens without one
      return held(JwtAcceptor::Create(std::move(j)));
    }
    case Kind::Ldap: {
      LdapAcceptor::Options l;
      l.trailer = false;
      // The user map is captured by value, since the check runs in later steps and must not depend
      // on the options reference. An unknown user and a wrong password give the same answer, and
      // with an empty map every logon is turned down.
      l.check = [users = o.users](const std::string& user, const std::string& password) {
        auto it = users.find(user);
        return it != users.end() && it->second == password;
      };
      return held(LdapAcceptor::Create(std::move(l)));
    }
    case Kind::Krb5: {
      Krb5Acceptor::Options r;
      r.trailer = false;
      auto made = Krb5Acceptor::Create(r);
      if (!made.ok()) return made.error();
      return std::unique_ptr<Candidate>(new Krb5Candidate(std::move(*made), o.users));
    }
    // KV2 contexts are the library's own and are not Candidate objects; AcceptKv2 creates them.
    case Kind::Kv2:
      break;
  }
  return kv::Error("no acceptor of its own for this candidate");
}

// Null for a status that is not one of this side's three; DisplayKv2 uses that to decide who words
// a status.
const char* statusText(uint32_t value) {
  switch (value) {
    case kMinorNotAccepted: return "The test gateway does not accept this mechanism.";
    case kMinorRefused: return "The UserId, Password or Account is invalid.";
    case kMinorFailed: return "The logon step failed at the test gateway.";
    default: return nullptr;
  }
}

uint32_t DisplayOwn(uint32_t* minor, uint32_t value, kvgss_buffer_desc_struct* text, uint32_t* message_context) {
  const char* t = statusText(value);
  if (!t || !text) return St(minor, 0, kGssBadStatus);
  // Zero tells the caller that the text is complete and no further call is needed for this status.
  if (message_context) *message_context = 0;
  return gssp_buffer_from_string(minor, text, t);
}

// ---- The slots of this side's JWT, LDAP and Kerberos acceptors -------------

template <Kind K>
uint32_t Accept(uint32_t* minor, void** ctx, void*, const kvgss_buffer_desc_struct* input, void*, void**,
                kvgss_OID* mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags, uint32_t*, void**) {
  if (mech) *mech = const_cast<kvgss_OID>(oidOf(K));
  if (!ctx) return St(minor, kMinorFailed, kGssFailure);
  auto* c = static_cast<Candidate*>(*ctx);
  // A null context marks the candidate's first call, the only one that needs t_session. Later
  // calls carry the Candidate, so the choice made here holds for the rest of the logon.
  if (!c) {
    if (!t_session || !accepts(*t_session, K)) return St(minor, kMinorNotAccepted, kGssUnavailable);
    auto made = makeCandidate(K, t_session->options());
    if (!made.ok()) return St(minor, kMinorFailed, kGssFailure);
    // Ownership moves to the caller's context slot before the step runs, so a candidate whose step
    // fails is still freed by Delete.
    c = made->release();
    *ctx = c;
  }
  auto r = c->step(bytesOf(input));
  // The acceptor's own text and code end here: KVNEGO sees only whether the user was refused or
  // the step failed in another way.
  if (!r.ok()) return St(minor, r.error().Code() == KvnegoAcceptor::kRefused ? kMinorRefused : kMinorFailed, kGssFailure);
  // No value means the token was answered before, so the output is left untouched and only the
  // state is reported again.
  if (*r)
    if (uint32_t major = giveBuffer(minor, **r, output)) return major;
  if (ret_flags) *ret_flags = 48;  // confidentiality and integrity
  return St(minor, 0, c->established() ? kGssComplete : kGssContinueNeeded);
}

// The output is cleared because these candidates have no closing token to send. Nulling the
// context makes a second call harmless, as deleting a null pointer does nothing.
uint32_t Delete(uint32_t* minor, void** ctx, kvgss_buffer_desc_struct* output) {
  if (output) *output = {};
  if (ctx) {
    delete static_cast<Candidate*>(*ctx);
    *ctx = nullptr;
  }
  return St(minor, 0, kGssComplete);
}

uint32_t Wrap(uint32_t* minor, void* ctx, int conf, int qop, const kvgss_buffer_desc_struct* in, int* conf_state,
              kvgss_buffer_desc_struct* out) {
  auto* c = static_cast<Candidate*>(ctx);
  // Messages can be protected only after the candidate's logon is complete; a null or unfinished
  // context is refused here and likewise in Unwrap.
  if (!c || !c->established()) return St(minor, kMinorFailed, kGssFailure);
  auto r = c->wrap(bytesOf(in), conf != 0, qop);
  // Unlike in Accept, the acceptor's own error code is passed on as the minor status.
  if (!r.ok()) return St(minor, uint32_t(r.error().Code()), kGssFailure);
  if (conf_state) *conf_state = conf;
  return giveBuffer(minor, *r, out);
}

uint32_t Unwrap(uint32_t* minor, void* ctx, const kvgss_buffer_desc_struct* in, kvgss_buffer_desc_struct* out,
                int* conf_state, int* qop_state) {
  auto* c = static_cast<Candidate*>(ctx);
  if (!c || !c->established()) return St(minor, kMinorFailed, kGssFailure);
  auto r = c->unwrap(bytesOf(in));
  if (!r.ok()) return St(minor, uint32_t(r.error().Code()), kGssFailure);
  if (conf_state) *conf_state = r->confidential ? 1 : 0;
  if (qop_state) *qop_state = r->qop;
  if (uint32_t major = giveBuffer(minor, r->plain, out)) return major;
  // A nonzero verdict still comes with the plain bytes: 2 for a duplicate is below 0x10000, which
  // MechCalls::unwrap counts as success.
  return r->verdict;  // the sequence verdict, as supplementary bits
}

uint32_t Display(uint32_t* minor, uint32_t value, int, const kvgss_OID_desc_struct*, uint32_t* message_context,
                 kvgss_buffer_desc_struct* text) {
  return DisplayOwn(minor, value, text, message_context);
}

template <Kind K>
const kvgss_mech_function_table* ownTable() {
  // One table per Kind, because the accept slot has no argument that says which candidate is
  // meant; the template parameter carries it. The other slots are the same for every kind.
  static const kvgss_mech_function_table t = [] {
    kvgss_mech_function_table x{};
    x.accept_sec_context = Accept<K>;
    x.delete_sec_context = Delete;
    x.wrap = Wrap;
    x.unwrap = Unwrap;
    x.display_status = Display;
    return x;
  }();
  return &t;
}

// ---- KV2: the library's own acceptor, for the sessions that accept it -------

const kvgss_mech_function_table* libraryKv2() {
  // Null when KV2 cannot be used. The functions below dereference the result unchecked and rely on
  // installCandidates having tested it first.
  kvgss_mech_record* r = kvgss_registry_record(gssp_oid_mech_index(kv2_oid()));
  return r && r->usable ? &r->table : nullptr;
}

uint32_t AcceptKv2(uint32_t* minor, void** ctx, void* cred, const kvgss_buffer_desc_struct* input, void* bindings,
                   void** source, kvgss_OID* mech, kvgss_buffer_desc_struct* output, uint32_t* ret_flags,
                   uint32_t* time_rec, void** delegated) {
  // Only the first call, with its context still null, is checked against the session. A context
  // that already exists goes straight to the library.
  if (ctx && !*ctx && (!t_session || !accepts(*t_session, Kind::Kv2)))
    return St(minor, kMinorNotAccepted, kGssUnavailable);
  const uint32_t major = libraryKv2()->accept_sec_context(minor, ctx, cred, input, bindings, source, mech, output,
                                                          ret_flags, time_rec, delegated);
  // Fills in the mechanism if the library left it null, so the caller can still see which
  // candidate answered.
  if (mech && !*mech) *mech = const_cast<kvgss_OID>(kv2_oid());
  return major;
}

uint32_t DisplayKv2(uint32_t* minor, uint32_t value, int type, const kvgss_OID_desc_struct* mech,
                    uint32_t* message_context, kvgss_buffer_desc_struct* text) {
  if (statusText(value)) return DisplayOwn(minor, value, text, message_context);
  return libraryKv2()->display_status(minor, value, type, mech, message_context, text);
}

const kvgss_mech_function_table* kv2Table() {
  static const kvgss_mech_function_table t = [] {
    // Starts from a copy of the library's table, so KV2 keeps its other slots while the two
    // replacements leave the library's own table unchanged.
    kvgss_mech_function_table x = *libraryKv2();
    x.accept_sec_context = AcceptKv2;
    x.display_status = DisplayKv2;
    return x;
  }();
  return &t;
}

// Handed to KVNEGO once per process; the tables decide per session.
kv::Error installCandidates() {
  // The outcome is kept: if KV2 was unavailable on the first call, every later call returns the
  // same error without trying again.
  static std::once_flag once;
  static kv::Error failed;
  std::call_once(once, [] {
    if (!libraryKv2()) {
      failed = kv::Error("KV2 is not available in the security library");
      return;
    }
    // kv2Table() dereferences the library's table, so this list must come after the null test
    // above. The tables are static, so their addresses stay valid for the whole process.
    const std::pair<Kind, const kvgss_mech_function_table*> tables[] = {
        {Kind::Jwt, ownTable<Kind::Jwt>()},
        {Kind::Ldap, ownTable<Kind::Ldap>()},
        {Kind::Krb5, ownTable<Kind::Krb5>()},
        {Kind::Kv2, kv2Table()},
    };
    for (const auto& [kind, table] : tables) {
      const kvgss_OID_desc_struct* oid = oidOf(kind);
      // A candidate the configuration left out of the negotiation is simply not offered.
      if (oid) kvnego_set_acceptor_table(oid, table);
    }
  });
  return failed;
}

}  // namespace

kv::Result<Bytes> kvnegoAuthMechBody() {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  if (!Kvnego().table()) return kv::Error("KVNEGO is not available in the security library");
  return authMechBody(kvnego_oid(), false);
}

kv::Result<std::unique_ptr<KvnegoAcceptor>> KvnegoAcceptor::Create(Options options) {
  if (kv::Error e = ensureSecurityLibrary(); !e.ok()) return e;
  if (!Kvnego().table()) return kv::Error("KVNEGO is not available in the security library");
  // Names are compared exactly, so "krb5" is rejected here; otherwise it would match no candidate
  // in accepts() and just never be offered.
  for (const auto& m : options.mechs)
    if (std::find(std::begin(kNames), std::end(kNames), m) == std::end(kNames))
      return kv::Error(fmt::format("KVNEGO acceptor: unknown candidate \"{}\"", m));
  if (kv::Error e = installCandidates(); !e.ok()) return e;
  return std::unique_ptr<KvnegoAcceptor>(new KvnegoAcceptor(std::move(options)));
}

KvnegoAcceptor::KvnegoAcceptor(Options o) : MechContext(Kvnego()), options_(std::move(o)) {}

// The context exists only once an accept call has stored one, and it must be freed by the same
// table that made it. The null output says that no closing token is wanted.
KvnegoAcceptor::~KvnegoAcceptor() {
  uint32_t minor = 0;
  if (ctx_ && Kvnego().table()) Kvnego().table()->delete_sec_context(&minor, &ctx_, nullptr);
}

kv::Result<Bytes> KvnegoAcceptor::step(const Bytes& token) {
  // beginStep removes the trailer through the descriptor and needs writable bytes, so it works on
  // a copy of the caller's token.
  Bytes input = token;
  kvgss_buffer_desc_struct in{input.size(), input.data()};
  if (auto e = beginStep(in, false)) return *e;
  const kvgss_mech_function_table* t = Kvnego().table();
  uint32_t minor = 0;
  kvgss_buffer_desc_struct out{};
  kvgss_OID actual = nullptr;
  // Makes this session visible to the candidate slots during the accept call. The destructor
  // clears the pointer on every way out, so a later call on this thread cannot read the options of
  // a session that is gone.
  struct Serving {
    explicit Serving(const KvnegoAcceptor* s) { t_session = s; }
    ~Serving() { t_session = nullptr; }
  } serving(this);
  const uint32_t major =
      t->accept_sec_context(&minor, &ctx_, nullptr, &in, nullptr, nullptr, &actual, &out, nullptr, nullptr, nullptr);
  // Taken before the status is looked at, so the library's buffer is released on the error returns
  // as well.
  Bytes reply = out.value ? takeBuffer(&out) : Bytes{};
  // No candidate that this side runs let the user in.
  if (major > kGssContinueNeeded && minor == kNegoNoMechs)
    return kv::Error("The UserId, Password or Account is invalid.", kRefused);
  if (major > kGssContinueNeeded) return Kvnego().fail("context step", major, minor);
  established_ = major == kGssComplete;
  // The mechanism is compared only on completion, so settled_ stays empty while the negotiation
  // goes on. Candidates without an OID are passed over.
  if (established_ && actual)
    for (Kind k : {Kind::Jwt, Kind::Ldap, Kind::Krb5, Kind::Kv2})
      if (const auto* oid = oidOf(k); oid && gssp_oid_same(oid, actual)) settled_ = nameOf(k);
  return reply;
}

}  // namespace testgateway
