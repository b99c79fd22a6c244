/*
 * Runs the driver's entry points end to end against scripted mechanisms that stand in for real
 * ones, so logon names, mechanism choice and token flow can be checked without a server. The
 * fixture installs the fakes and configures the library through the version call; a test then
 * offers mechanisms, which creates the connection record, sets user mechanism, character set or
 * gateway level, calls gss_init, steps gss_call and ends with gss_term. The fakes write what they
 * were given into globals, and the tests compare those globals with what the driver passed in.
 * Library configuration and these globals are process-wide, so the fixture resets them around its
 * tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvsso/korvsso.h"
#include "korvsso/korvsso_log.h"
#include "src/kvgss/api/kvgss_api.h"
#include "src/kvgss/core/records.h"
#include "src/kvgss/mech/mech_table.h"
#include "src/kvgss/mech/mech_test_util.h"
#include "src/kvgss/mech/registry.h"

namespace kvgss {
namespace {

using namespace std::string_literals;

// ---- A scripted mechanism ---------------------------------------------------------
std::string g_logon_name, g_target, g_mech_of_cred;
// Raised when a fake hands out a credential or context and lowered when it is released. The
// fixture's TearDown expects both at zero, so a handle lost or released twice by the entry points
// fails the test that did it.
int g_live_creds = 0, g_live_ctxs = 0;

// The fake's whole context: step is 0 until the first token has gone out and 1 from then on.
struct FakeCtx {
  int step;
};

std::string Utf8Of(void* name) {
  if (!name) return "<none>";
  kvgss_buffer_desc_struct b{};
  if (gssp_lookup_oid_buffer(nullptr, static_cast<gssp_name*>(name), gssp_nt_utf8(), &b)) {
    // UTF-8 names carry one component only.
    gssp_display_name(nullptr, static_cast<gssp_name*>(name), &b, nullptr);
  }
  // Built from pointer and length, not as a C string, because logon names can end in zero bytes
  // that the tests compare.
  std::string s(static_cast<const char*>(b.value ? b.value : ""), b.length);
  gssp_release_buffer(nullptr, &b);
  return s;
}

// Copies a string into a malloc'ed buffer that the receiver must release. At least one byte is
// allocated, so an empty string still gets a value that can be told from a null one.
kvgss_buffer_desc_struct Malloced(const std::string& s) {
  kvgss_buffer_desc_struct b{s.size(), std::malloc(s.size() ? s.size() : 1)};
  std::memcpy(b.value, s.data(), s.size());
  return b;
}

// One scripted mechanism per N, made of static functions so that they fit the C-style function
// table. Instantiations share no members but do share the recording globals above, so a test sees
// only the latest credential and target.
template <int N>
struct Fake {
  static const char* Name() { return (const char*[]){"KV2", "ldap", "KRB5", "KVNEGO", "JWT"}[N]; }
  // The prefix, not the name, ties a fake to registry records; the two differ for N = 1 (ldap,
  // ldapv3) and N = 2 (KRB5, SSPI).
  static const char* Prefix() { return (const char*[]){"KV2", "ldapv3", "SSPI", "KVNEGO", "JWT"}[N]; }
  static uint32_t Configure(uint32_t* minor, int, const kvgss_buf*, kvgss_buf*) {
    *minor = 0;
    return 0;
  }
  // Claims each registry record that carries this fake's prefix, so one fake can serve mechanisms
  // under other names. LegacyMechanismNames needs this: KRB5C is registered there with the prefix
  // SSPI and lands in Fake<2>.
  static uint32_t Indicate(uint32_t* minor, kvgss_OID_set* out) {
    gssp_create_empty_oid_set(minor, out);
    for (int32_t i = 0; i < kvgss_registry_count(); ++i)
      if (kvgss_registry_record(i)->prefix && std::strcmp(kvgss_registry_record(i)->prefix, Prefix()) == 0)
        gssp_add_oid_set_member(minor, &kvgss_registry_record(i)->oid, out);
    return 0;
  }
  // The name types decide whether a host-based target can be built. Leaving out the host service
  // for N = 4 is what makes the JWT case at the end of LogonNames run without a target.
  static uint32_t Names(uint32_t* minor, const kvgss_oid*, kvgss_OID_set* out) {
    gssp_create_empty_oid_set(minor, out);
    gssp_add_oid_set_member(minor, gssp_nt_default(), out);
    gssp_add_oid_set_member(minor, gssp_nt_utf8(), out);
    gssp_add_oid_set_member(minor, gssp_nt_utf16(), out);
    if (N != 4) gssp_add_oid_set_member(minor, gssp_nt_host_service(), out);  // JWT names no host
    return 0;
  }
  // Records the logon name and the mechanism asked for. The fake's own name is only the fallback:
  // if the first requested identifier matches a usable registry record, that record's name wins,
  // so a request for KV1 is seen as KV1 although the KV2 fake serves it.
  static uint32_t Acquire(uint32_t* minor, void* name, uint32_t, const kvgss_OID_set_desc_struct* mechs, int, void** cred,
                          kvgss_OID_set*, uint32_t*) {
    g_logon_name = Utf8Of(name);
    g_mech_of_cred = Name();
    for (int32_t i = 0; i < kvgss_registry_count(); ++i)
      if (kvgss_registry_record(i)->usable && mechs && mechs->count &&
          gssp_oid_same(&kvgss_registry_record(i)->oid, &mechs->elements[0]))
        g_mech_of_cred = kvgss_registry_record(i)->name;
    *cred = new int(N);
    ++g_live_creds;
    *minor = 0x23000190;
    // Success together with a nonzero minor. MechanismChoice expects gss_init to report minor 0
    // even so.
    return 0;
  }
  static uint32_t Release(uint32_t*, void** cred) {
    delete static_cast<int*>(*cred);
    *cred = nullptr;
    --g_live_creds;
    return 0;
  }
  // Plays a two-step exchange. The first call, with a null context, creates the context, notes the
  // target, ignores the input and returns HELLO with status 1, continue needed. The next call
  // completes only if the input is exactly SERVER.
  static uint32_t Init(uint32_t* minor, void*, void** ctx, void* target, const kvgss_oid*, uint32_t, uint32_t, void*,
                       const kvgss_buf* input, kvgss_OID*, kvgss_buf* output, uint32_t* ret_flags, uint32_t*) {
    if (!*ctx) {
      g_target = Utf8Of(target);
      *ctx = new FakeCtx{0};
      ++g_live_ctxs;
    }
    auto* c = static_cast<FakeCtx*>(*ctx);
    std::string in(static_cast<const char*>(input && input->value ? input->value : ""), input ? input->length : 0);
    if (c->step == 0) {
      *output = Malloced("HELLO");
      c->step = 1;
      return 1;
    }
    // A rejected token leaves the context allocated. Freeing it is up to the caller through
    // delete_sec_context, and the live-context count shows whether that happened.
    if (in != "SERVER") {
      *minor = 0xE3000001;
      return kGssDefectiveToken;
    }
    *output = {0, nullptr};
    if (ret_flags) *ret_flags = 0x3F;
    return 0;
  }
  static uint32_t Delete(uint32_t*, void** ctx, kvgss_buf*) {
    delete static_cast<FakeCtx*>(*ctx);
    *ctx = nullptr;
    --g_live_ctxs;
    return 0;
  }
  // No cryptography: a W is put in front, so "abc" becomes "Wabc". Unwrap demands that letter and
  // strips it, which shows that the wrapped buffer really made the round trip.
  static uint32_t Wrap(uint32_t*, void*, int conf, int, const kvgss_buf* in, int* conf_state, kvgss_buf* out) {
    *out = Malloced("W" + std::string(static_cast<const char*>(in->value), in->length));
    if (conf_state) *conf_state = conf;
    return 0;
  }
  static uint32_t Unwrap(uint32_t*, void*, const kvgss_buf* in, kvgss_buf* out, int* conf_state, int*) {
    std::string s(static_cast<const char*>(in->value), in->length);
    if (s.empty() || s[0] != 'W') return kGssDefectiveToken;
    *out = Malloced(s.substr(1));
    if (conf_state) *conf_state = 1;
    return 0;
  }
  // A policy record 8 and a negotiation-log record 20, as a negotiating
  // mechanism hands them out.
  static uint32_t Props(uint32_t*, void*, kvgss_buf* out, int) {
    // Both records begin with a two-byte type and a two-byte length, low byte first, and the
    // length covers the whole record. The first is 16 bytes. The second is 12: six header bytes
    // ending in the text size 3, then LOG, then three zero bytes of padding. The literal needs its
    // explicit size 6 because it contains zeros.
    std::string r(16, '\0');
    r[0] = 8, r[2] = 16, r[4] = 2;
    std::string log = std::string("\x14\0\x0c\0\x03\0", 6) + "LOG" + std::string(3, '\0');
    *out = Malloced(r + log);
    return 0;
  }
  // Clearing the table first leaves every slot not assigned here null, so the entry points meet a
  // mechanism without those optional functions. Each call rebuilds the same contents in the same
  // static object.
  static const kvgss_mech_function_table* Table() {
    static kvgss_mech_function_table t;
    std::memset(&t, 0, sizeof t);
    t.version = 1;
    t.configure = Configure;
    t.indicate_mechs = Indicate;
    t.inquire_names_for_mech = Names;
    t.acquire_cred = Acquire;
    t.release_cred = Release;
    t.init_sec_context = Init;
    t.delete_sec_context = Delete;
    t.wrap = Wrap;
    t.unwrap = Unwrap;
    t.inquire_properties_for_user = Props;
    return &t;
  }
};

// Each key is the fake's prefix followed by "_init". The count 5 passed along with this array in
// the tests must follow its length.
const kvgss_mech_initialiser kInits[] = {{"KV2_init", Fake<0>::Table},    {"ldapv3_init", Fake<1>::Table},
                                         {"SSPI_init", Fake<2>::Table},   {"KVNEGO_init", Fake<3>::Table},
                                         {"JWT_init", Fake<4>::Table}};

// Tests name mechanisms by index: 0 KV2, 1 ldap, 2 KRB5, 3 KVNEGO, 4 JWT, 5 SPNEGO. Index 5 has no
// fake behind it.
const char* kOids[] = {"1.3.6.1.4.1.1637.1.1012.1.1.9", "1.3.6.1.4.1.1637.1.1012.1.20", "1.2.840.113554.1.2.2",
                       "1.3.6.1.4.1.30517.4.302.1.3", "1.3.6.1.4.1.30517.4.302.1.4", "1.3.6.1.5.5.2"};

// An AuthMech parcel for a mechanism, with optional sub-records (type, flag).
std::vector<uint8_t> AuthMech(const char* dotted, std::vector<std::pair<uint16_t, uint32_t>> subs = {},
                              uint16_t flavor = 167) {
  // Layout, high byte first: flavor (2 bytes), total length (2), the value 1 (4), identifier
  // length (4), the identifier from offset 12, then the sub-records. Only the low byte of the
  // identifier length is filled, so the encoded identifier must stay under 256 bytes.
  int32_t len = 0;
  uint8_t* der = nullptr;
  gssp_oid_string_to_der(nullptr, 0, 0, dotted, &len, &der);
  std::vector<uint8_t> p = {static_cast<uint8_t>(flavor >> 8), static_cast<uint8_t>(flavor), 0, 0, 0, 0, 0, 1,
                            0, 0, 0, static_cast<uint8_t>(len)};
  p.reserve(p.size() + len);
  p.insert(p.end(), der, der + len);
  gssp_release_octets(der);
  // Each sub-record is 12 bytes: type, its own length 12, four zero bytes and the flag. For {16,
  // 1} that is 00 10 00 0C 00 00 00 00 00 00 00 01.
  for (auto [type, flag] : subs)
    p.insert(p.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 12, 0, 0, 0, 0,
                       static_cast<uint8_t>(flag >> 24), static_cast<uint8_t>(flag >> 16),
                       static_cast<uint8_t>(flag >> 8), static_cast<uint8_t>(flag)});
  // The total length counts header, identifier and sub-records, so it can be patched in only after
  // everything has been appended.
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  return p;
}

// Gives each test a freshly configured library and a null sec_. The first parcel appended creates
// the record; until then calls such as gss_set_user_mech_info are refused.
class KorvssoTest : public ::testing::Test {
 protected:
  // The library and the entry points each remember being configured, so both are reset. The fakes
  // must be installed before the version call, because that call is what configures the library
  // and looks up the initialisers.
  void SetUp() override {
    kvgss_testing_reset_library();
    korvsso_testing_reset();
    kvgss_set_initialisers_for_testing(kInits, 5);
    kvgss_version_desc_struct v{};
    uint32_t minor = 0;
    kvgss_buffer_desc_struct msgs{};
    ASSERT_EQ(do_gss_inquire_version_v2(0, &minor, &v, &msgs), 0u) << std::hex << minor;
    kvgss_release_buffer(nullptr, &msgs);
    EXPECT_EQ((std::vector<int>{v.MajorRelease, v.MinorRelease, v.MaintenanceRelease, v.EmergencyRelease}),
              (std::vector<int>{17, 20, 0, 101}));
    g_logon_name = g_target = g_mech_of_cred = "";
  }
  // The record is terminated before the counts are checked, since it may still hold a credential
  // and a context. The initialisers are then cleared so that the fakes do not reach tests outside
  // the fixture.
  void TearDown() override {
    if (sec_) {
      uint32_t minor = 0;
      gss_term(&sec_, 0, &minor);
    }
    EXPECT_EQ(g_live_creds, 0);
    EXPECT_EQ(g_live_ctxs, 0);
    kvgss_testing_reset_library();
    kvgss_set_initialisers_for_testing(nullptr, 0);
  }
  // Offers the given mechanisms (indexes into kOids), the first as default.
  void Offer(std::vector<int> mechs, int negomech = -1) {
    // Sub-record 16 marks the server's default mechanism and 112 its negotiating default.
    // Offer({0, 3}, 3) thus sends KV2 with {16, 1} and KVNEGO with {112, 0x100}.
    uint32_t minor = 0;
    for (size_t i = 0; i < mechs.size(); ++i) {
      std::vector<std::pair<uint16_t, uint32_t>> subs;
      if (i == 0) subs.push_back({16, 1});
      if (mechs[i] == negomech) subs.push_back({112, 0x100});
      auto p = AuthMech(kOids[mechs[i]], subs);
      // A failed ASSERT leaves only this helper; the calling test carries on with whatever was
      // offered so far.
      ASSERT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, p.data(), p.size()), 0u);
    }
  }
  // Logs on with trace and debug both on (flags 3) and without a sign-on string. The minor starts
  // as 0xFFFFFFFF, so a caller that reads 0 knows gss_init wrote it.
  uint32_t Init(const std::string& user, const std::string& password, const char* host = "db1",
                uint32_t* minor_out = nullptr) {
    uint32_t minor = 0xFFFFFFFF, max = 0;
    const uint32_t code = gss_init(&sec_, 3, &minor, &max, nullptr, host, user.size(), user.data(), password.size(),
                                   password.data(), 0, nullptr);
    if (minor_out) *minor_out = minor;
    return code;
  }
  security_struct* sec_ = nullptr;
};

TEST_F(KorvssoTest, FullScriptedExchange) {
  EXPECT_EQ(do_gss_inquire_version_v2(0, nullptr, nullptr, nullptr), kGssCallInaccessibleWrite);  // configured once
  Offer({0, 4});
  uint32_t minor = 0;
  ASSERT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, nullptr, nullptr, 0), 0u);
  ASSERT_EQ(gss_set_mech_char_set(&sec_, &minor, 191), 0u);
  ASSERT_EQ(gss_set_gtw_negomech_level(&sec_, 0), 0u);
  // The name buffer is sized from the quoted input: user 3 + password 6 + separator 2 + two
  // escapes = 13 bytes. The closing quote of the user and the opening quote of the password are
  // dropped, so the text fills 11 and two zero bytes remain.
  ASSERT_EQ(Init("\"u\"", "\"p@w/\""), 0u);
  EXPECT_EQ(g_mech_of_cred, "KV2");
  // The quotes the driver added come back as two zero bytes at the end.
  EXPECT_EQ(g_logon_name, "\"u@@p\\@w\\/\"\0\0"s);
  EXPECT_EQ(sec_->using_cache, 1u);

  // The first step has no peer token, so the input is empty. The target is checked after this call
  // because the fake learns it when its context is created, not at gss_init.
  kvgss_buffer_desc_struct in{0, nullptr}, out{};
  ASSERT_EQ(gss_call(&sec_, 0, &minor, &in, &out), 1u);
  EXPECT_EQ(g_target, "KORVELIN/db1");
  // The first token ends with the trailer naming KV2.
  ASSERT_EQ(out.length, 5u + 21u);
  EXPECT_EQ(std::memcmp(out.value, "HELLO", 5), 0);
  EXPECT_EQ(static_cast<uint8_t*>(out.value)[out.length - 1], 1);
  do_gss_release_buffer(&minor, &out);
  in = {6, const_cast<char*>("SERVER")};
  ASSERT_EQ(gss_call(&sec_, 0, &minor, &in, &out), 0u);
  do_gss_release_buffer(&minor, &out);
  EXPECT_EQ(gss_gen_cred_from_logon(&sec_), 0u);  // KV2 has no GenerateCredentialFromLogon

  kvgss_buffer_desc_struct name{};
  ASSERT_EQ(gss_get_actual_mech_name(&sec_, 0, &minor, &name), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(name.value), name.length), "KV2");
  do_gss_release_buffer(&minor, &name);

  kvgss_buffer_desc_struct msg{3, const_cast<char*>("abc")}, wrapped{}, back{};
  int conf = 0, qop = 0;
  // "abc" must come back unchanged after gaining and losing the fake's W. Both outputs are owned
  // by the test and released separately.
  ASSERT_EQ(korvsso_gss_wrap(&sec_, &minor, 1, 0, &msg, &conf, &wrapped), 0u);
  ASSERT_EQ(korvsso_gss_unwrap(&sec_, &minor, &wrapped, &back, &conf, &qop), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(back.value), back.length), "abc");
  do_gss_release_buffer(&minor, &wrapped);
  do_gss_release_buffer(&minor, &back);
  ASSERT_EQ(gss_term(&sec_, 0, &minor), 0u);
  EXPECT_EQ(sec_, nullptr);
}

// The first step runs without the debug flag and the second with it, and output is captured around
// the second only. The rejection makes gss_call fetch the mechanism's properties, find record 20
// and print its text.
TEST_F(KorvssoTest, AFailedStepLogsTheNegotiationLogRecord) {
  Offer({0});
  ASSERT_EQ(Init("\"u\"", "\"p\""), 0u);
  uint32_t minor = 0;
  kvgss_buffer_desc_struct in{0, nullptr}, out{};
  ASSERT_EQ(gss_call(&sec_, 0, &minor, &in, &out), 1u);
  do_gss_release_buffer(&minor, &out);
  in = {3, const_cast<char*>("BAD")};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(gss_call(&sec_, kKorvssoDebug, &minor, &in, &out), kGssDefectiveToken);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("gss_call() KVNEGOLOG: [LOG]"), std::string::npos) << log;
}

// After the rejected token the fake's context and credential are still alive, so gss_term has to
// free both, as TearDown's counts confirm. Terminating a null record succeeds, but a null minor
// pointer is refused even then.
TEST_F(KorvssoTest, TermAfterAFailedExchangeReleasesTheRecord) {
  Offer({0});
  ASSERT_EQ(Init("\"u\"", ""), 0u);  // no password: the credential is acquired without a name
  EXPECT_EQ(g_logon_name, "<none>");
  uint32_t minor = 0;
  kvgss_buffer_desc_struct in{0, nullptr}, out{};
  ASSERT_EQ(gss_call(&sec_, 0, &minor, &in, &out), 1u);
  do_gss_release_buffer(&minor, &out);
  in = {3, const_cast<char*>("BAD")};
  EXPECT_EQ(gss_call(&sec_, 0, &minor, &in, &out), kGssDefectiveToken);
  EXPECT_EQ(minor, 0xE3000001u);
  EXPECT_EQ(gss_term(&sec_, 0, &minor), 0u);
  EXPECT_EQ(sec_, nullptr);
  EXPECT_EQ(gss_term(&sec_, 0, &minor), 0u);  // a null record
  EXPECT_EQ(gss_term(&sec_, 0, nullptr), KORVSSO_INVALID_ARG);
}

TEST_F(KorvssoTest, AuthMechParcels) {
  uint32_t minor = 0;
  // The cases share one record and build on each other, so their order matters: the count of
  // common mechanisms goes 0, 0, 1, 1, 2. Parcels that add nothing still return 0.
  struct Case {
    const char* what;
    std::vector<uint8_t> parcel;
    uint32_t want;
    uint64_t common_after;
  } cases[] = {
      {"another flavor", AuthMech(kOids[0], {}, 166), 0, 0},
      {"not a local mechanism", AuthMech("1.2.3.4"), 0, 0},
      {"KV2", AuthMech(kOids[0]), 0, 1},
      {"KV2 again: no duplicate", AuthMech(kOids[0]), 0, 1},
      {"JWT flagged as server default", AuthMech(kOids[4], {{16, 0x01000000}}), 0, 2},
  };
  for (auto& c : cases) {
    EXPECT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, c.parcel.data(), c.parcel.size()), c.want) << c.what;
    // Even an ignored parcel leaves a record behind, which the next line dereferences.
    ASSERT_NE(sec_, nullptr);
    EXPECT_EQ(sec_->common_mechs->count, c.common_after) << c.what;
  }
  ASSERT_NE(sec_->server_default_mech, nullptr);
  EXPECT_EQ(std::string(sec_->server_default_mech_name, 8), "JWT     ");
  // The default points at the element inside the common set, not at a copy, so it is valid only as
  // long as that array stays in place.
  EXPECT_EQ(sec_->server_default_mech, &sec_->common_mechs->elements[1]);

  // Lengths from the peer are bounded by what arrived.
  auto p = AuthMech(kOids[1], {{16, 1}});
  // The parcel's length field claims one byte more than is passed in, and the whole parcel is
  // refused.
  EXPECT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, p.data(), p.size() - 1), KORVSSO_INVALID_ARG);
  auto bad_oid = AuthMech(kOids[1]);
  // Byte 11 is the low byte of the identifier length.
  bad_oid[11] = 200;  // identifier longer than the parcel
  EXPECT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, bad_oid.data(), bad_oid.size()), KORVSSO_INVALID_ARG);
  // A sub-record shorter than 12 bytes ends the walk: no default taken from it.
  auto short_sub = AuthMech(kOids[1], {{112, 1}});
  // The sub-record is the last 12 bytes, so the low byte of its length sits at size - 12 + 3 =
  // size - 9. It drops from 12 to 4.
  short_sub[short_sub.size() - 9] = 4;
  EXPECT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, short_sub.data(), short_sub.size()), 0u);
  EXPECT_EQ(sec_->server_default_negomech, nullptr);
  EXPECT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, nullptr, 0), KORVSSO_INVALID_ARG);
}

// A record is an eight-character name padded with blanks, then two marker characters; bytes past
// the tenth must be zero. Three mechanisms at 16 bytes give 48. A null record lists the five
// usable mechanisms, 50 bytes at size 10, and size 9 is refused for having no room for the
// markers.
TEST_F(KorvssoTest, AvailableMechanismRecords) {
  Offer({0, 4, 1});
  uint32_t minor = 0, length = 0;
  uint8_t* recs = nullptr;
  ASSERT_EQ(gss_get_available_mechs(&sec_, 0, &minor, &recs, &length, 16), 0u);
  ASSERT_EQ(length, 48u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recs), 10), "KV2     DN");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recs + 16), 10), "JWT      Y");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recs + 32), 10), "ldap     Y");
  for (int r = 0; r < 3; ++r)
    for (int i = 10; i < 16; ++i) EXPECT_EQ(recs[16 * r + i], 0) << r << "/" << i;
  std::free(recs);
  // Without a record: the available set (SPNEGO is not usable).
  security_struct* none = nullptr;
  ASSERT_EQ(gss_get_available_mechs(&none, 0, &minor, &recs, &length, 10), 0u);
  EXPECT_EQ(length, 50u);
  std::free(recs);
  EXPECT_EQ(gss_get_available_mechs(&sec_, 0, &minor, &recs, &length, 9), KORVSSO_INVALID_ARG);
}

TEST_F(KorvssoTest, MechanismChoice) {
  // offered and negomech are indexes into kOids, with -1 for no negotiating default; user_mech is
  // blank-padded to eight characters, or null for no choice. In the first case JWT is offered
  // first and so flagged as the server's default, yet KV2, the client's default, is chosen. With
  // user and password both empty the legacy rule applies and looks for KRB5 instead.
  struct Case {
    const char* what;
    std::vector<int> offered;
    int negomech;
    const char* user_mech;
    uint32_t level;
    const char* user;
    const char* password;
    uint32_t want;
    uint32_t minor;  // no layer call fails here: the entry-point codes leave it 0
    const char* chosen;
  } cases[] = {
      {"client default", {4, 0}, -1, nullptr, 0, "\"u\"", "\"p\"", 0, 0, "KV2"},
      {"user names JWT", {0, 4}, -1, "JWT     ", 0, "\"u\"", "\"p\"", 0, 0, "JWT"},
      {"user mech not offered", {0}, -1, "ldap    ", 0, "\"u\"", "\"p\"", KORVSSO_USERMECH_FAIL, 0, nullptr},
      {"negotiating mech without gateway support", {0, 3}, -1, "KVNEGO  ", 0, "\"u\"", "\"p\"",
       KORVSSO_SECPKGMATCH_FAIL, 0, nullptr},
      {"server's negotiating default at level 1", {0, 3}, 3, nullptr, 1, "\"u\"", "\"p\"", 0, 0, "KVNEGO"},
      {"level 0 ignores the negotiating default", {0, 3}, 3, nullptr, 0, "\"u\"", "\"p\"", 0, 0, "KV2"},
      // Negotiate (SPNEGO) is configured but never usable: neither the
      // gateway's negotiating default nor the user's naming brings it in.
      {"server's Negotiate default at level 1", {0, 2, 5}, 5, nullptr, 1, "\"u\"", "\"p\"", 0, 0, "KV2"},
      {"user names Negotiate", {0, 2, 5}, -1, "SPNEGO  ", 1, "\"u\"", "\"p\"", KORVSSO_USERMECH_FAIL, 0, nullptr},
      // Without KVNEGO on offer the gateway's own negotiating default is taken.
      {"server's KRB5 negotiating default at level 1", {0, 2}, 2, nullptr, 1, "\"u\"", "\"p\"", 0, 0, "KRB5"},
      {"legacy sign-on takes KRB5 beside Negotiate", {0, 5, 2}, -1, nullptr, 1, "", "", 0, 0, "KRB5"},
      {"legacy sign-on takes KRB5", {0, 2}, -1, nullptr, 0, "", "", 0, 0, "KRB5"},
      {"legacy sign-on without KRB5 or NTLM", {0}, -1, nullptr, 0, "", "", KORVSSO_SECPKGMATCH_FAIL, 0, nullptr},
      {"user without password is not legacy", {0}, -1, nullptr, 0, "\"u\"", "", 0, 0, "KV2"},
      {"client default not offered", {4}, -1, nullptr, 0, "\"u\"", "\"p\"", KORVSSO_SECPKGMATCH_FAIL, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Offer(c.offered, c.negomech);
    uint32_t minor = 0;
    ASSERT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, c.user_mech, nullptr, 0), 0u);
    gss_set_gtw_negomech_level(&sec_, c.level);
    uint32_t init_minor = 0;
    EXPECT_EQ(Init(c.user, c.password, "db1", &init_minor), c.want);
    EXPECT_EQ(init_minor, c.minor) << std::hex << init_minor;
    if (c.chosen) {
      EXPECT_EQ(g_mech_of_cred, c.chosen);
    }
    // Ending the record gives the next case an empty list of common mechanisms, and clearing the
    // name keeps a stale choice from satisfying it.
    gss_term(&sec_, 0, &minor);
    g_mech_of_cred = "";
  }
}

TEST_F(KorvssoTest, LogonNames) {
  // Expected names follow from the buffer size: the lengths as given, quotes included, plus
  // separators and escapes, with a zero byte for every quote dropped. A lone quote as user gives 1
  // + 3 + 2 = 6 bytes, of which "@@p" with its outer quotes fills 5. Unquoted input drops nothing
  // and has no trailing zeros.
  struct Case {
    const char* what;
    uint32_t char_set;
    std::string user, password, logon_data;
    std::string want;
  } cases[] = {
      {"quoted, with escapes", 191, "\"a\"", "\"x@y/z\\\"", "", "\"a@@x\\@y\\/z\\\\\"\0\0"s},
      {"unquoted", 191, "bob", "secret", "", "bob@@secret"},
      {"logon data follows a blank", 191, "\"u\"", "\"p\"", "x", "\"u@@p\" x\0\0"s},
      {"a lone quote is empty", 191, "\"", "\"p\"", "", "\"@@p\"\0"s},
      {"tab and newline", 0, "u", std::string("a\tb\n"), "", "u@@a\\tb\\n"},
      {"logon data alone", 191, "", "", "tok", "tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Offer({0});
    uint32_t minor = 0;
    ASSERT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, nullptr,
                                     reinterpret_cast<const uint8_t*>(c.logon_data.data()), c.logon_data.size()),
              0u);
    ASSERT_EQ(gss_set_mech_char_set(&sec_, &minor, c.char_set), 0u);
    // With neither user nor password, the logon data "tok" is enough for KV2 to be taken;
    // MechanismChoice shows the same offer refused when there is no logon data.
    ASSERT_EQ(Init(c.user, c.password), 0u);
    EXPECT_EQ(g_logon_name, c.want);
    gss_term(&sec_, 0, &minor);
  }
  // UTF-16: units, escapes as units; the mechanism reads it as UTF-8.
  Offer({0});
  uint32_t minor = 0;
  ASSERT_EQ(gss_set_mech_char_set(&sec_, &minor, 190), 0u);
  // Each field is three two-byte units, low byte first. Units needed are 3 + 3 + 2 separators + 1
  // escape = 9, and the text fills 7, which leaves two zero units.
  const std::string u16user("\"\0a\0\"\0", 6), u16pw("\"\0@\0\"\0", 6);
  ASSERT_EQ(Init(u16user, u16pw), 0u);
  EXPECT_EQ(g_logon_name, "\"a@@\\@\"\0\0"s);  // four zero bytes in UTF-16
  gss_term(&sec_, 0, &minor);

  // Legacy indirect sign-on: user@signon@@password, leading quotes dropped, one closing quote.
  Offer({0});
  uint32_t max = 0;
  // The user keeps both quotes, the sign-on becomes sys" and the password pw" before the extra
  // closing quote. That is 3 + 1 + 4 + 2 + 3 + 1 = 14 of 3 + 5 + 4 + 3 = 15 bytes.
  const std::string qu = "\"u\"", qp = "\"pw\"", st = "\"sys\"";
  ASSERT_EQ(gss_init(&sec_, 0, &minor, &max, nullptr, "h", qu.size(), qu.data(), qp.size(), qp.data(), st.size(),
                     st.data()),
            0u);
  // As long as the three fields and three separators: one zero byte left.
  EXPECT_EQ(g_logon_name, "\"u\"@sys\"@@pw\"\"\0"s);
  gss_term(&sec_, 0, &minor);

  // JWT accepts no host-based name: no target, and the logon goes on.
  Offer({4});
  // JWT has to be named here, because the client's default KV2 is not on offer and gss_init would
  // otherwise fail.
  ASSERT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, "JWT     ", nullptr, 0), 0u);
  ASSERT_EQ(Init("\"u\"", "\"p\"", "abc"), 0u);
  EXPECT_EQ(sec_->target_name, nullptr);
}

// support starts at 9 so that reading 1 proves it was written. The service mask needs a record,
// hence the Offer before it, and is set ahead of gss_init; afterwards the desired services hold no
// bit outside the mask. korvsso_find_oid returns a pointer into the set it searched, and a null
// identifier is a bad mechanism.
TEST_F(KorvssoTest, NegotiationSupportAndServiceMask) {
  uint32_t minor = 0, support = 9;
  ASSERT_EQ(gss_get_negomech_support(&sec_, 0, &minor, &support), 0u);  // no record: the available set
  EXPECT_EQ(support, 1u);                                                // KVNEGO negotiates
  Offer({0});
  ASSERT_EQ(gss_set_desired_services(&sec_, 0, nullptr, 0x3), 0u);
  ASSERT_EQ(Init("\"u\"", "\"p\""), 0u);
  EXPECT_EQ(sec_->mech_properties.desired_services & ~0x3u, 0u);
  EXPECT_EQ(sec_->mech_properties.desired_services, 0x2u);  // KV2: mutual authentication, no delegation
  kvgss_OID found = nullptr;
  EXPECT_EQ(korvsso_find_oid(sec_->common_mechs, &kvgss_registry_record(0)->oid, &found), 0u);
  EXPECT_EQ(found, &sec_->common_mechs->elements[0]);
  EXPECT_EQ(korvsso_find_oid(sec_->common_mechs, nullptr, &found), kGssBadMech);
}

TEST_F(KorvssoTest, LegacyMechanismNames) {
  // A configuration whose mechanisms carry the legacy names KV1 and KRB5C.
  kvgss_testing_reset_library();
  korvsso_testing_reset();
  kvgss_set_initialisers_for_testing(kInits, 5);
  using testing::Mech;
  auto img = testing::BuildImage(testing::SmallTree({Mech("KV1", "KV2", "1.2.3.1", true), Mech("KRB5C", "SSPI", "1.2.3.2", false)}));
  char path[] = "/tmp/kvgss_legacy_XXXXXX";
  // mkstemp creates the file and writes its final name into path; the descriptor is closed at once
  // because the file is reopened by name.
  close(mkstemp(path));
  {
    std::FILE* f = std::fopen(path, "wb");
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  // The variable is needed only while kvgss_configure reads the image, so it is unset and the file
  // removed straight after, keeping later tests on their usual configuration.
  setenv("KVGSS_BIN_FILE", path, 1);
  uint32_t minor = 0;
  ASSERT_EQ(kvgss_configure(&minor, 4, nullptr, nullptr), 0u) << std::hex << minor;
  unsetenv("KVGSS_BIN_FILE");
  unlink(path);
  for (const char* oid : {"1.2.3.1", "1.2.3.2"}) {
    auto p = AuthMech(oid);
    ASSERT_EQ(gss_append_common_mechs_list(&sec_, 0, &minor, p.data(), p.size()), 0u);
  }
  // The list reports the legacy mechanisms under their current names.
  uint8_t* recs = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(gss_get_available_mechs(&sec_, 0, &minor, &recs, &length, 16), 0u);
  ASSERT_EQ(length, 32u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recs), 8), "KV2     ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recs + 16), 8), "KRB5    ");
  std::free(recs);
  struct Case {
    const char* user_mech;
    const char* chosen;
  } cases[] = {{"KRB5    ", "KRB5C"}, {"KV2     ", "KV1"}};
  // Both rounds log on with the same record and no gss_term in between, so the second gss_init
  // must not lose the first credential; TearDown's count would show it.
  for (const auto& c : cases) {
    ASSERT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, c.user_mech, nullptr, 0), 0u);
    ASSERT_EQ(Init("\"u\"", "\"p\""), 0u) << c.user_mech;
    EXPECT_EQ(g_mech_of_cred, c.chosen);
    // After the logon the record holds the configured name, not the one the user gave, padded with
    // blanks: KV1 is compared as three letters plus 5 - 3 = 2 blanks.
    EXPECT_EQ(std::string(sec_->userlgn_mech_name, 5), std::string(c.chosen).substr(0, 5).append(5 - std::min<size_t>(5, std::strlen(c.chosen)), ' '));
  }
}

// Runs outside the fixture, so it resets both configured states itself, before and after. With
// null initialisers no fakes are installed, and the null message buffer is accepted.
TEST(KorvssoBuiltinTest, ConfiguresWithTheBuiltInKv2) {
  kvgss_testing_reset_library();
  korvsso_testing_reset();
  kvgss_set_initialisers_for_testing(nullptr, 0);
  uint32_t minor = 0;
  kvgss_version_desc_struct v{};
  ASSERT_EQ(do_gss_inquire_version_v2(0, &minor, &v, nullptr), 0u) << std::hex << minor;
  // KV2, Kerberos, LDAP, KVNEGO and JWT are the program's own.
  EXPECT_TRUE(kvgss_registry_record(0)->usable);
  EXPECT_TRUE(kvgss_registry_record(1)->usable);
  EXPECT_TRUE(kvgss_registry_record(3)->usable);
  EXPECT_TRUE(kvgss_registry_record(4)->usable);
  kvgss_testing_reset_library();
  korvsso_testing_reset();
}

TEST_F(KorvssoTest, LibraryConfiguredElsewhereFirstIsReady) {
  // The fixture configured through the entry point; now the library is
  // configured by another caller first and the entry point comes second.
  kvgss_testing_reset_library();
  korvsso_testing_reset();
  kvgss_set_initialisers_for_testing(kInits, 5);
  uint32_t minor = 0;
  // Only the library is configured at this point, while the entry points' own flag is still clear.
  // The version call must treat that as ready instead of failing on a second configuration.
  ASSERT_EQ(kvgss_configure(&minor, 1, nullptr, nullptr), 0u) << std::hex << minor;
  kvgss_version_desc_struct v{};
  kvgss_buffer_desc_struct msgs{};
  EXPECT_EQ(do_gss_inquire_version_v2(0, &minor, &v, &msgs), 0u) << std::hex << minor;
  kvgss_release_buffer(nullptr, &msgs);
  EXPECT_EQ(v.MajorRelease, 17);
}

TEST_F(KorvssoTest, ArgumentChecks) {
  uint32_t minor = 0;
  EXPECT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, nullptr, nullptr, 0), KORVSSO_INVALID_ARG);  // no record yet
  Offer({0});
  // 65536 bytes is one more than a 16-bit length can express. The refusal must also leave the
  // stored logon data empty.
  std::vector<uint8_t> big(65536, 'x');
  EXPECT_EQ(gss_set_user_mech_info(&sec_, 0, &minor, nullptr, big.data(), big.size()), KORVSSO_INVALID_ARG);
  EXPECT_EQ(sec_->userlgn_data.length, 0u);
  EXPECT_EQ(gss_set_mech_char_set(&sec_, &minor, 192), KORVSSO_NAMETYPE_FAIL);
  // 0x1BF is 447, which is 256 + 191: the bit above the low byte is ignored and 191 selects UTF-8.
  // By contrast 192 is refused as an unknown character set.
  ASSERT_EQ(gss_set_mech_char_set(&sec_, &minor, 0x1BF), 0u);
  EXPECT_EQ(sec_->desired_char_set, gssp_nt_utf8());
  kvgss_buffer_desc_struct in{0, nullptr}, out{};
  EXPECT_EQ(gss_call(nullptr, 0, &minor, &in, &out), KORVSSO_INVALID_ARG);
  EXPECT_EQ(gss_call(&sec_, 0, nullptr, &in, &out), KORVSSO_INVALID_ARG);
  EXPECT_EQ(korvsso_gss_wrap(nullptr, &minor, 1, 0, &in, nullptr, &out), KORVSSO_INVALID_ARG);
  uint32_t max = 0;
  EXPECT_EQ(gss_init(nullptr, 0, &minor, &max, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            KORVSSO_INVALID_ARG);
}


// A log line under an `if` leaves the `else` to that `if`.
TEST(KorvssoLogTest, ALogLineIsOneStatement) {
  // The macros test a variable named flags in the calling scope, so one must exist here. At 0, a
  // macro made of a bare `if` would capture each `else` and run it, giving else_runs = 2 instead
  // of 0.
  const uint32_t flags = 0;  // nothing is written
  int else_runs = 0;
  if (true)
    TRACE("not written");
  else
    ++else_runs;
  if (true)
    DEBUG("not written");
  else
    ++else_runs;
  EXPECT_EQ(else_runs, 0);
}

}  // namespace
}  // namespace kvgss
