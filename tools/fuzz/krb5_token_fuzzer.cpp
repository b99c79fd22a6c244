// Feeds arbitrary bytes to the Kerberos/Negotiate mechanism's readers of
// peer input: the server's context-token header and the protected-message
// walk (pieces, lengths, trailing words), in both message forms. A scripted
// provider stands in for Kerberos, so every length check before it runs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/kvgss/core/records.h"
#include "src/kvgss/krb5/krb5.h"
#include "src/kvgss/krb5/krb5_internal.h"
#include "src/kvgss/sspi/sspi.h"

using namespace kvgss;

namespace {

// Runs one input per call through either context establishment or unwrapping, chosen by the lowest
// bit of its first byte, with the remaining bytes as the peer's token. The provider keeps no state
// between calls: it hands out fixed handles and sizes, and passes message bodies through
// unchanged. The entry point installs it before using the mechanism's function table, then builds
// a context by hand in the state the chosen call expects.
class Provider final : public sspi::Provider {
 public:
  sspi::Status EnumeratePackages(std::vector<std::string>* n) override {
    *n = {"Kerberos"};
    return 0;
  }
  sspi::Status QueryPackageMaxToken(const std::string&, uint32_t* m) override {
    *m = 64;
    return 0;
  }
  sspi::Status AcquireCredentials(const char*, int, const sspi::AuthIdentity*, sspi::Handle* h, int64_t*) override {
    h->lower = 1;
    return 0;
  }
  sspi::Status FreeCredentials(sspi::Handle* h) override {
    *h = {};
    return 0;
  }
  sspi::Status QueryCredentialsName(const sspi::Handle&, std::string*) override { return 1; }
  sspi::Status InitializeContext(const sspi::Handle&, const sspi::Handle*, const char*, uint32_t, const sspi::Buffer* in,
                                 sspi::Handle* ctx, sspi::Buffer* out, uint32_t*, int64_t* e) override {
    ctx->lower = 2;
    // Only the length is set, and the bytes stay as the caller left them. A reply of 100 bytes
    // with room for 64 gives 64; with no reply the answer is 8 and the exchange continues.
    out->length = in ? std::min(in->length, out->length) : 8;
    *e = Now() + 1000000000;
    return in ? 0 : sspi::kContinueNeeded;
  }
  sspi::Status CompleteAuthToken(const sspi::Handle&, sspi::Buffer*) override { return 0; }
  sspi::Status DeleteContext(sspi::Handle* h) override {
    *h = {};
    return 0;
  }
  sspi::Status QuerySizes(const sspi::Handle&, sspi::Sizes* s) override {
    *s = {64, 28, 1, 60};
    return 0;
  }
  sspi::Status QueryNativeNames(const sspi::Handle&, std::string*, std::string*) override { return 1; }
  sspi::Status QueryLifespan(const sspi::Handle&, int64_t*, int64_t*) override { return 1; }
  sspi::Status QueryPackageName(const sspi::Handle&, std::string*) override { return 1; }
  sspi::Status QueryFlags(const sspi::Handle&, uint32_t*) override { return 1; }
  sspi::Status QueryUserName(const sspi::Handle&, std::u16string*) override { return 1; }
  // Identity "protection": the body comes back as it went in.
  sspi::Status Encrypt(const sspi::Handle&, uint32_t, sspi::Buffer* b, uint32_t n) override {
    // Buffers other than data shrink to nothing, so lengths of 60 and 100, the second being data,
    // become 0 and 100.
    for (uint32_t i = 0; i < n; ++i)
      if (b[i].type != sspi::kBufferData) b[i].length = 0;
    return 0;
  }
  sspi::Status Decrypt(const sspi::Handle&, sspi::Buffer* b, uint32_t n, uint32_t* qop) override {
    // In the stream form the second buffer becomes a view of the whole stream, sharing its memory;
    // other layouts are left as they are.
    if (n >= 2 && b[0].type == sspi::kBufferStream) b[1] = {b[0].length, sspi::kBufferData, b[0].data};
    *qop = 0;
    return 0;
  }
  sspi::Status MakeSignature(const sspi::Handle&, uint32_t, sspi::Buffer*, uint32_t) override { return 1; }
  sspi::Status VerifySignature(const sspi::Handle&, sspi::Buffer*, uint32_t, uint32_t*) override { return 0; }
};

Provider g_provider;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  sspi::SetProviderForTesting(&g_provider);
  const kvgss_mech_function_table* t = SSPI_init();
  // The copy leaves out the selector byte and gives the mechanism writable memory, since the
  // fuzzer's own data is const.
  std::vector<uint8_t> input(data + 1, data + size);
  kvgss_buffer_desc_struct in{input.size(), input.data()}, out{0, nullptr};
  uint32_t minor = 0;
  // Bit 1 varies the chosen path: a first byte of 3 establishes with logon data, 2 unwraps with
  // stream form 2, and 0 unwraps with stream form 1.
  if (data[0] & 1) {
    // A context whose server reply is the input.
    krb5::credential cred{};
    sspi::Handle cred_handle{1, 0};
    cred.handle = &cred_handle;
    cred.layout = 2;
    cred.package_name = const_cast<char*>("Kerberos");
    // The context and its handle live on the heap because they are handed to delete_sec_context
    // below, while the credential stays on the stack and must outlive that call.
    krb5::context* ctx = static_cast<krb5::context*>(std::calloc(1, sizeof(krb5::context)));
    ctx->handle = new sspi::Handle{2, 0};
    ctx->cred = &cred;
    ctx->layout = 2;
    ctx->state = krb5::kUnderWay;
    ctx->ignores_qop = 1;
    ctx->chunk_size = krb5::kChunkSize;
    ctx->chunk_limit = krb5::kChunkLimit;
    ctx->has_logon_data = data[0] & 2;
    // Both calls take the address of the context pointer and may change it, so the deletion goes
    // through c rather than ctx.
    void* c = ctx;
    t->init_sec_context(&minor, &cred, &c, nullptr, nullptr, 2, 0, nullptr, &in, nullptr, &out, nullptr, nullptr);
    gssp_release_buffer(nullptr, &out);
    t->delete_sec_context(&minor, &c, nullptr);
  } else {
    krb5::context ctx{};
    sspi::Handle handle{2, 0};
    ctx.handle = &handle;
    ctx.ignores_qop = 1;
    ctx.stream_form = (data[0] & 2) ? 2 : 1;
    ctx.chunk_size = krb5::kChunkSize;
    ctx.chunk_limit = krb5::kChunkLimit;
    int conf = 0, qop = 0;
    // Decryption here adds no bytes, so a successful unwrap longer than its token, say 41 bytes
    // from 40, is a length error and traps.
    if (t->unwrap(&minor, &ctx, &in, &out, &conf, &qop) == 0 && out.length > input.size()) __builtin_trap();
    gssp_release_buffer(nullptr, &out);
  }
  return 0;
}
