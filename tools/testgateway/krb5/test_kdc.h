// A throw-away Kerberos realm for tests: a KDC database, a keytab for the
// gateway's service principals and users with passwords, all in a temporary
// folder, and the KDC itself on a free loopback port. Start points this
// process's Kerberos environment (KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME,
// KRB5_KTNAME, KRB5RCACHETYPE) at them; the destructor stops the KDC and
// removes the folder.
//
// The KDC dies with the thread that called Start (call it on the test's
// main thread), so a test killed from outside leaves no KDC running; its
// folder is removed at exit, or by the next Start when the process was
// killed outright.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace testgateway {

class TestKdc {
 public:
  struct Options {
    std::string realm = "KV.TEST";
    std::vector<std::pair<std::string, std::string>> users;  // principal, password
    std::vector<std::string> services = {"KORVELIN/localhost", "KORVELIN/127.0.0.1"};
  };
  // An error (with the reason) when the KDC programs are missing or the
  // realm cannot be made.
  static kv::Result<std::unique_ptr<TestKdc>> Start(Options options);
  ~TestKdc();
  TestKdc(const TestKdc&) = delete;
  TestKdc& operator=(const TestKdc&) = delete;

  const std::string& realm() const { return realm_; }
  const std::string& dir() const { return dir_; }
  std::string keytab() const { return dir_ + "/gateway.keytab"; }
  std::string ccache() const { return dir_ + "/ccache"; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  TestKdc() = default;
  std::string realm_, dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Gets an initial ticket for the user into `ccache` (a FILE: cache), as a
// user's own sign-on would.
kv::Error storeInitialTicket(const std::string& principal, const std::string& password, const std::string& ccache);

}  // namespace testgateway
