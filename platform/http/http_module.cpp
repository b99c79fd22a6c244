// The module behind kv::http::Send (http_client.h): the only code that links
// the HTTP library.
#include <httplib.h>
#include <openssl/crypto.h>

#include "platform/http/http_records.h"

extern "C" __attribute__((visibility("default"))) void kv_http_send(const kv::http::Request* request,
                                                                      kv::http::Response* response) {
  httplib::Client cli(request->origin);
  if (!cli.is_valid()) {
    response->failure = "invalid host or port";
    response->invalidOrigin = true;
    return;
  }
  cli.set_connection_timeout(request->connectTimeout);
  cli.set_read_timeout(request->readTimeout);
  cli.set_write_timeout(request->writeTimeout);
  cli.set_follow_location(false);
  cli.enable_server_certificate_verification(request->verifyCertificate);

  httplib::Request req;
  req.method = request->method;
  req.path = request->target;
  // Repeated header names are all kept.
  for (const auto& [k, v] : request->headers) req.headers.emplace(k, v);
  req.body = request->body;
  std::string received;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    // The bound is inclusive and tested before the block is added: with a bound of 100 and 80
    // bytes held, 20 more pass, while 30 more are refused whole. Returning false makes the library
    // abandon the request.
    if (request->maxBodyBytes && received.size() + n > request->maxBodyBytes) {
      response->bodyTooLong = true;
      return false;
    }
    received.append(data, n);
    return true;
  };
  auto res = cli.send(req);
  // Wiped before the outcome is looked at, so every return below has it done.
  OPENSSL_cleanse(req.body.data(), req.body.size());
  // Comes before the test of res: the abandoned request also counts as a library error, and would
  // otherwise be reported as a failure text instead of bodyTooLong.
  if (response->bodyTooLong) {
    OPENSSL_cleanse(received.data(), received.size());
    return;
  }
  if (!res) {
    response->failure = httplib::to_string(res.error());
    response->certificateRejected = res.error() == httplib::Error::SSLServerVerification;
    return;
  }
  response->status = res->status;
  response->reason = res->reason;
  response->body = std::move(received);
}
