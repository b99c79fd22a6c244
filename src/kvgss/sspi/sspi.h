// The security-provider interface the Kerberos/Negotiate mechanism is
// written against: credential handles, step-wise context establishment,
// context attributes and message protection over caller-described buffers,
// with provider status codes. The provider behind it is this program's own:
// by default one over the system's GSS-API (MIT Kerberos), in tests any
// other implementation set with `SetProviderForTesting`.
//
// Conventions a reader must know: packages are named "Kerberos" and
// "Negotiate"; the token, padding and data buffers a caller hands to the
// protection calls have their lengths (and, after a stream decryption, the
// data buffer its position) updated in place; expiry values are file-time
// counts (100-nanosecond units since 1601) and compare with `Now()`.
// Failures of the attribute queries are also kept as the thread's last
// error (`LastError`), which some callers report instead of the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvgss::sspi {

using Status = uint32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kContinueNeeded = 0x00090312;
inline constexpr Status kCompleteNeeded = 0x00090313;
inline constexpr Status kCompleteAndContinue = 0x00090314;
inline constexpr Status kInsufficientMemory = 0x80090300;
inline constexpr Status kInvalidHandle = 0x80090301;
inline constexpr Status kUnsupportedFunction = 0x80090302;
inline constexpr Status kTargetUnknown = 0x80090303;
inline constexpr Status kInternalError = 0x80090304;
inline constexpr Status kPackageNotFound = 0x80090305;
inline constexpr Status kInvalidToken = 0x80090308;
inline constexpr Status kQopNotSupported = 0x8009030A;
inline constexpr Status kLogonDenied = 0x8009030C;
inline constexpr Status kNoCredentials = 0x8009030E;
inline constexpr Status kMessageAltered = 0x8009030F;
inline constexpr Status kOutOfSequence = 0x80090310;
inline constexpr Status kNoAuthority = 0x80090311;  // no KDC could be reached
inline constexpr Status kBadPackageId = 0x80090316;
inline constexpr Status kContextExpired = 0x80090317;
inline constexpr Status kIncompleteMessage = 0x80090318;
inline constexpr Status kBufferTooSmall = 0x80090321;
inline constexpr Status kWrongPrincipal = 0x80090322;
inline constexpr Status kWrongCredentialHandle = 0x80090336;
inline constexpr Status kBadBindings = 0x80090346;

// Request and attribute flags of context establishment.
inline constexpr uint32_t kFlagDelegate = 0x1, kFlagMutualAuth = 0x2, kFlagReplayDetect = 0x4,
                          kFlagSequenceDetect = 0x8, kFlagConfidentiality = 0x10, kFlagIntegrity = 0x10000;

// These flags and the generic security services' request flags (delegation
// 1, mutual 2, replay 4, sequence 8, confidentiality 16, integrity 32), one
// to one both ways; other bits are dropped.
uint32_t FlagsFromGeneric(uint32_t generic);
uint32_t FlagsToGeneric(uint32_t flags);

// Quality of protection of a message wrapped for integrity only.
inline constexpr uint32_t kQopWrapNoEncrypt = 0x80000001;

// Credential use.
inline constexpr int kCredInbound = 1, kCredOutbound = 2, kCredBoth = 3;

enum BufferType : uint32_t { kBufferData = 1, kBufferToken = 2, kBufferPadding = 9, kBufferStream = 10 };

struct Buffer {
  uint32_t length;
  uint32_t type;
  uint8_t* data;
};

// Two pointer-sized words; both zero is no handle.
struct Handle {
  uintptr_t lower = 0, upper = 0;
  bool valid() const { return lower || upper; }
};

// An explicit identity for `AcquireCredentials`: user, domain and password
// as 8-bit text (flags kIdentityAnsi, lengths in bytes) or UTF-16 (flags
// kIdentityUnicode, lengths in characters). Absent fields are null with
// length 0.
inline constexpr uint32_t kIdentityAnsi = 1, kIdentityUnicode = 2;
struct AuthIdentity {
  uint32_t version = 0x200;
  uint32_t length = 72;
  const void* user = nullptr;
  uint32_t user_length = 0;
  const void* domain = nullptr;
  uint32_t domain_length = 0;
  const void* password = nullptr;
  uint32_t password_length = 0;
  uint32_t flags = 0;
  const char* package_list = nullptr;
  uint32_t package_list_length = 0;
};

struct Sizes {
  uint32_t max_token, max_signature, block_size, security_trailer;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual Status EnumeratePackages(std::vector<std::string>* names) = 0;
  virtual Status QueryPackageMaxToken(const std::string& package, uint32_t* max_token) = 0;
  // `package` null or unknown: kPackageNotFound. No identity: the running
  // user's own credential.
  virtual Status AcquireCredentials(const char* package, int use, const AuthIdentity* identity, Handle* cred,
                                    int64_t* expiry) = 0;
  virtual Status FreeCredentials(Handle* cred) = 0;
  virtual Status QueryCredentialsName(const Handle& cred, std::string* name) = 0;
  // One step: `context` null on the first; `input` null on the first.
  // `output` is one token buffer whose length is updated.
  virtual Status InitializeContext(const Handle& cred, const Handle* context, const char* target, uint32_t flags,
                                   const Buffer* input, Handle* new_context, Buffer* output, uint32_t* attributes,
                                   int64_t* expiry) = 0;
  virtual Status CompleteAuthToken(const Handle& context, Buffer* output) = 0;
  virtual Status DeleteContext(Handle* context) = 0;

  virtual Status QuerySizes(const Handle& context, Sizes* sizes) = 0;
  virtual Status QueryNativeNames(const Handle& context, std::string* client, std::string* server) = 0;
  virtual Status QueryLifespan(const Handle& context, int64_t* start, int64_t* expiry) = 0;
  virtual Status QueryPackageName(const Handle& context, std::string* package) = 0;
  virtual Status QueryFlags(const Handle& context, uint32_t* flags) = 0;
  // "domain\user" in UTF-16.
  virtual Status QueryUserName(const Handle& context, std::u16string* name) = 0;

  virtual Status Encrypt(const Handle& context, uint32_t qop, Buffer* buffers, uint32_t count) = 0;
  virtual Status Decrypt(const Handle& context, Buffer* buffers, uint32_t count, uint32_t* qop) = 0;
  virtual Status MakeSignature(const Handle& context, uint32_t qop, Buffer* buffers, uint32_t count) = 0;
  virtual Status VerifySignature(const Handle& context, Buffer* buffers, uint32_t count, uint32_t* qop) = 0;

  // File-time now, in the clock the expiry values use.
  virtual int64_t Now();
};

// The provider in use: the one set for testing, else the GSS-API one.
Provider& CurrentProvider();
// Null restores the default.
void SetProviderForTesting(Provider* provider);

// The latest time that the provider calls made on this thread may wait on
// the KDC (acquiring a credential, a context step), while the scope lives.
// A call still waiting then is left to end on its own, and the caller gets
// kNoAuthority at once. Scopes nest; the innermost counts.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::steady_clock::time_point deadline);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  static std::optional<std::chrono::steady_clock::time_point> Current();

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// How many calls that ran past their deadline are still running.
int AbandonedCallsRunning();

// The status of the last failed attribute query on this thread.
uint32_t LastError();
void SetLastError(uint32_t status);

// File time from seconds since 1970.
int64_t FileTimeFromUnix(int64_t seconds);

}  // namespace kvgss::sspi
