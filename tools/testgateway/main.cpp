// testgateway --listen HOST:PORT [--tls CERT KEY] [--sqlite FILE] [--attach SCHEMA=FILE]... [--database NAME] [--scenario FILE] [--users FILE]
// --database names the database the SQLite file's tables are listed and
// reached under (default "main").
// --users names a JSON object of users and passwords; without it any
// credential logs on.
// Prints "listening on HOST:PORT" once it accepts connections, then a line
// for each moment a scenario's tests wait for (GatewayOptions::onEvent);
// ends on SIGTERM.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_wire.h"

int main(int argc, char** argv) {
  // A large answer is made message by message in buffers of the response
  // limit's size: they are kept in the heap for the next message instead of
  // being mapped, faulted in and given back each time.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  testgateway::GatewayOptions o;
  o.scenario = testgateway::programScenario();
  std::string listen;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (a == "--tls" && i + 2 < argc) {
      o.certFile = argv[++i];
      o.keyFile = argv[++i];
    } else if (a == "--sqlite" && i + 1 < argc) {
      o.sqlitePath = argv[++i];
    } else if (a == "--attach" && i + 1 < argc) {
      std::string spec = argv[++i];
      auto eq = spec.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "testgateway: --attach wants SCHEMA=FILE\n");
        return 2;
      }
      o.attach.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
    } else if (a == "--database" && i + 1 < argc) {
      o.databaseName = argv[++i];
    } else if (a == "--scenario" && i + 1 < argc) {
      auto s = testgateway::loadScenario(argv[++i], o.scenario);
      if (!s.ok()) {
        std::fprintf(stderr, "testgateway: %s\n", s.error().Text().c_str());
        return 2;
      }
      o.scenario = *s;
    } else if (a == "--users" && i + 1 < argc) {
      auto u = testgateway::loadUsers(argv[++i]);
      if (!u.ok()) {
        std::fprintf(stderr, "testgateway: %s\n", u.error().Text().c_str());
        return 2;
      }
      o.scenario.logon.users = *u;
    } else {
      std::fprintf(stderr, "usage: testgateway --listen HOST:PORT [--tls CERT KEY] [--sqlite FILE] [--attach SCHEMA=FILE]... [--database NAME] [--scenario FILE] [--users FILE]\n");
      return 2;
    }
  }
  // A gateway serving plain TCP only must not announce HTTPS connections, or
  // a client in the default sslmode PREFER refuses the plain session.
  if (o.certFile.empty() && !o.scenario.gtwConfigBody)
    o.scenario.gtwConfigBody = testgateway::gtwConfigBody(1, {{2, {0x11, 0x00, 0x00, 0x0F}}, {12, {1}}});
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "testgateway: --listen HOST:PORT is required\n");
    return 2;
  }
  o.host = listen.substr(0, colon);
  if (o.host.size() > 2 && o.host.front() == '[') o.host = o.host.substr(1, o.host.size() - 2);
  o.port = uint16_t(std::stoi(listen.substr(colon + 1)));

  // The moments tests wait for go to standard output beside "listening on".
  o.onEvent = [](const std::string& what) {
    std::printf("%s\n", what.c_str());
    std::fflush(stdout);
  };

  // Block the stop signals in every thread; this one waits for them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto g = testgateway::TestGateway::Start(o);
  if (!g.ok()) {
    std::fprintf(stderr, "testgateway: %s\n", g.error().Text().c_str());
    return 1;
  }
  bool v6 = o.host.find(':') != std::string::npos;
  std::printf(v6 ? "listening on [%s]:%u\n" : "listening on %s:%u\n", o.host.c_str(), unsigned((*g)->Port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*g)->Stop();
  return 0;
}
