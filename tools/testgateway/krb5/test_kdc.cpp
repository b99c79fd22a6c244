/*
 * Builds a Kerberos realm by running the system's krb5 programs as child processes. TestKdc::Start
 * clears folders left by dead processes, makes and registers a new one, and writes the
 * configuration and environment before running anything, because the programs find the realm
 * through them. The database and keytab tools go through Run, which waits for their exit; the KDC
 * goes through Spawn alone and stays in pid_ until the destructor. The set of folders is shared by
 * the process and guarded by g_dirs_lock. storeInitialTicket instead works inside the calling
 * process through GSS-API, with the environment Start has set.
 */
#include "tools/testgateway/krb5/test_kdc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace testgateway {
namespace {

constexpr const char* kKdb5Util = "/usr/sbin/kdb5_util";
constexpr const char* kKadmin = "/usr/sbin/kadmin.local";
constexpr const char* kKdc = "/usr/sbin/krb5kdc";

// Starts a program with its output in `log`. It is killed when the thread
// that started it ends, so a test process that dies (a ctest timeout,
// kill -9) takes its KDC with it; tests start the realm on their main thread.
kv::Result<pid_t> Spawn(const std::vector<std::string>& args, const std::string& log) {
  // Built before fork, because allocating memory in the child is not async-signal-safe. The
  // pointers borrow from args, which outlives the exec.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  // Carries the errno of a failed exec back to the parent. Both ends are close-on-exec, so a
  // successful exec closes the child's write end and the parent reads end of file.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return kv::Error(fmt::format("cannot start {}: {}", args[0], std::strerror(errno)));
  const pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return kv::Error(fmt::format("cannot start {}: {}", args[0], std::strerror(errno)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent ended before the signal was armed
    const int in = open("/dev/null", O_RDONLY);
    // Append mode lets the successive setup programs share one log.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // A failure here writes nothing to the pipe, so the caller gets a pid and learns of it from
    // exit status 127.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    const int err = errno;
    (void)!write(ready[1], &err, sizeof err);
    _exit(127);
  }
  // The parent's own write end has to go first, or the read below would never see end of file
  // after a successful exec.
  close(ready[1]);
  int err = 0;
  const ssize_t n = read(ready[0], &err, sizeof err);  // nothing: exec succeeded
  close(ready[0]);
  if (n == sizeof err) {
    // Collects the child that could not exec, so that no zombie is left.
    waitpid(pid, nullptr, 0);
    return kv::Error(fmt::format("cannot start {}: {}", args[0], std::strerror(err)));
  }
  return pid;
}

// The realm folders of this process, removed at exit if their TestKdc was
// never destroyed; a folder whose process died without that is removed by
// the next Start.
std::mutex g_dirs_lock;
// Created on first use and never deleted, so it still exists when RemoveLeftDirs runs at exit,
// whatever the order of static destruction.
std::set<std::string>* g_dirs = nullptr;
void RemoveLeftDirs() {
  std::lock_guard<std::mutex> lock(g_dirs_lock);
  if (!g_dirs) return;
  std::error_code ec;
  for (const auto& d : *g_dirs) std::filesystem::remove_all(d, ec);
  g_dirs->clear();
}
void Track(const std::string& dir, bool add) {
  std::lock_guard<std::mutex> lock(g_dirs_lock);
  // The exit handler is registered together with the set, hence once per process however many
  // realms are started.
  if (!g_dirs) {
    g_dirs = new std::set<std::string>();
    std::atexit(RemoveLeftDirs);
  }
  if (add) {
    g_dirs->insert(dir);
  } else {
    g_dirs->erase(dir);
  }
}

// A process's start time (clock ticks since boot), so that a reused
// process number is not taken for the owner of an old folder.
std::string StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold blanks or parentheses, so fields
  // are counted from the last one.
  const size_t close_paren = stat.rfind(')');
  // A process that does not exist gives an empty text, which never equals a start time read from
  // an owner file.
  if (close_paren == std::string::npos) return {};
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  // The first word after the name is field 3, the state; counting on to 22 leaves the start time
  // in `field`.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

constexpr const char* kDirPrefix = "kv-kdc-";

// Removes the realm folders of test processes that are gone.
void RemoveStaleDirs() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) continue;
    struct stat st;
    // lstat does not follow a symbolic link, so links, plain files and folders of other users are
    // all passed over.
    if (lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    std::ifstream owner(e.path() / "owner");
    long pid = 0;
    std::string started;
    if (!(owner >> pid >> started)) {
      // A folder still being set up has its owner file within moments.
      if (time(nullptr) - st.st_mtime < 60) continue;
    } else if (pid > 0 && StartTime(pid_t(pid)) == started) {
      continue;  // its process is alive
    }
    // Reached when the owner is gone or its number was reused. With "4711 98765" in the owner file
    // and a process 4711 that started at 120000, the folder goes.
    std::filesystem::remove_all(e.path(), ec);
  }
}

// Waits for the program to end. Death by a signal counts as a failure just as a non-zero exit
// status does.
kv::Error Run(const std::vector<std::string>& args, const std::string& log) {
  auto pid = Spawn(args, log);
  if (!pid.ok()) return pid.error();
  int status = 0;
  if (waitpid(*pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return kv::Error(fmt::format("{} failed (see {})", args[0], log));
  return {};
}

// Binds to port 0, reads back the number the system chose and gives it up again. Nothing reserves
// it afterwards, which is why Start can try more than once. Returns 0 on failure.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

kv::Result<std::unique_ptr<TestKdc>> TestKdc::Start(Options o) {
  // Checked before anything is created, so a machine without these programs gets its error with no
  // folder left behind.
  for (const char* p : {kKdb5Util, kKadmin, kKdc})
    if (access(p, X_OK) != 0) return kv::Error(fmt::format("{} is not installed (package krb5-kdc)", p));
  RemoveStaleDirs();
  std::unique_ptr<TestKdc> k(new TestKdc());
  std::string tmpl = std::string("/tmp/") + kDirPrefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) return kv::Error("cannot make a folder for the test realm");
  // Once dir_ is set, every error return below destroys k, and its destructor removes the folder.
  k->dir_ = tmpl;
  Track(k->dir_, true);
  std::ofstream(k->dir_ + "/owner") << getpid() << " " << StartTime(getpid()) << "\n";
  k->realm_ = o.realm;
  const std::string& d = k->dir_;
  // The configuration names the KDC's port; it is written again when a
  // port taken in the meantime makes the KDC give up at start.
  auto write_configs = [&](uint16_t port) {
    // Kept in step with the files, because the start loop probes port_ while the KDC listens where
    // the files say.
    k->port_ = port;
    std::ofstream c(d + "/krb5.conf");
    // The DNS and rdns settings keep service names as given, without a resolver. The limit of 1
    // makes the library try TCP first, which is also what Accepts probes.
    c << "[libdefaults]\n  default_realm = " << o.realm
      << "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n  dns_canonicalize_hostname = false\n"
         "  rdns = false\n  udp_preference_limit = 1\n  forwardable = true\n"
      << "[realms]\n  " << o.realm << " = {\n    kdc = 127.0.0.1:" << port << "\n  }\n";
    std::ofstream f(d + "/kdc.conf");
    f << "[kdcdefaults]\n  kdc_listen = 127.0.0.1:" << port << "\n  kdc_tcp_listen = 127.0.0.1:" << port
      << "\n[realms]\n  " << o.realm << " = {\n    database_name = " << d << "/principal\n    key_stash_file = " << d
      << "/stash\n    acl_file = " << d << "/kadm5.acl\n    kdc_listen = 127.0.0.1:" << port
      << "\n    kdc_tcp_listen = 127.0.0.1:" << port << "\n    max_life = 10h\n  }\n[logging]\n  kdc = FILE:" << d
      << "/kdc.log\n";
    return c.good() && f.good();
  };
  if (!write_configs(FreePort()) || !k->port_) return kv::Error("cannot write the test realm's configuration");
  // These must be set before the first Run, since Spawn hands its children this process's
  // environment. They hold for the whole process, and the destructor leaves them set.
  setenv("KRB5_CONFIG", (d + "/krb5.conf").c_str(), 1);
  setenv("KRB5_KDC_PROFILE", (d + "/kdc.conf").c_str(), 1);
  setenv("KRB5CCNAME", ("FILE:" + k->ccache()).c_str(), 1);
  setenv("KRB5_KTNAME", ("FILE:" + k->keytab()).c_str(), 1);
  setenv("KRB5RCACHETYPE", "none", 1);
  const std::string log = d + "/setup.log";
  // The master password only guards this throw-away database.
  if (auto e = Run({kKdb5Util, "-r", o.realm, "create", "-s", "-P", "test-master-key"}, log); !e.ok()) return e;
  for (const auto& [user, password] : o.users) {
    // kadmin splits its query at blanks.
    if (password.find_first_of(" \t\"'") != std::string::npos)
      return kv::Error(fmt::format("the test password of {} must not hold blanks or quotes", user));
    if (auto e = Run({kKadmin, "-r", o.realm, "-q", "addprinc -pw " + password + " " + user}, log); !e.ok()) return e;
  }
  for (const auto& s : o.services) {
    if (auto e = Run({kKadmin, "-r", o.realm, "-q", "addprinc -randkey " + s}, log); !e.ok()) return e;
    // ktadd needs the principal to exist, so it follows addprinc. Each service adds its keys to
    // the same keytab.
    if (auto e = Run({kKadmin, "-r", o.realm, "-q", "ktadd -k " + k->keytab() + " " + s}, log); !e.ok()) return e;
  }
  // The first attempt uses the port already written; the second and third write a new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt && !write_configs(FreePort())) break;
    // -n keeps the KDC in the foreground. Otherwise it would fork away, and pid_ and the death
    // signal would belong to a process that has already ended.
    auto pid = Spawn({kKdc, "-n", "-r", o.realm}, d + "/kdc.out");
    if (!pid.ok()) return pid.error();
    k->pid_ = *pid;
    // Waits up to 500 x 20 ms = 10 s for the port to accept.
    for (int i = 0; i < 500; ++i) {
      if (Accepts(k->port_)) return k;
      int status = 0;
      if (waitpid(k->pid_, &status, WNOHANG) == k->pid_) {
        // waitpid has already collected this process, so its number may be reused and the
        // destructor must not signal it.
        k->pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but not listening after the whole wait: no new port is tried, and destroying k
    // ends the process.
    if (k->pid_ > 0) return kv::Error("the KDC did not start listening");
  }
  return kv::Error(fmt::format("the KDC ended at start (see {}/kdc.out)", d));
}

TestKdc::~TestKdc() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // The KDC keeps its database and log in the folder, so its end is awaited before the folder is
    // removed.
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) {
    std::filesystem::remove_all(dir_, ec);
    Track(dir_, false);
  }
}

kv::Error storeInitialTicket(const std::string& principal, const std::string& password, const std::string& ccache) {
  OM_uint32 minor = 0;
  gss_buffer_desc n{principal.size(), const_cast<char*>(principal.data())};
  gss_name_t name = GSS_C_NO_NAME;
  if (GSS_ERROR(gss_import_name(&minor, &n, GSS_KRB5_NT_PRINCIPAL_NAME, &name))) return kv::Error("bad principal");
  gss_buffer_desc pw{password.size(), const_cast<char*>(password.data())};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_OID_set_desc mechs{1, const_cast<gss_OID>(gss_mech_krb5)};
  OM_uint32 major = gss_acquire_cred_with_password(&minor, name, &pw, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &cred,
                                                   nullptr, nullptr);
  // Released before the status is looked at, so that both outcomes free the name.
  gss_release_name(&minor, &name);
  if (GSS_ERROR(major)) return kv::Error("cannot get an initial ticket");
  std::string store = "FILE:" + ccache;
  gss_key_value_element_desc e{"ccache", store.c_str()};
  gss_key_value_set_desc set{1, &e};
  // The two ones ask to overwrite what the cache already holds and to make this its default
  // credential.
  major = gss_store_cred_into(&minor, cred, GSS_C_INITIATE, const_cast<gss_OID>(gss_mech_krb5), 1, 1, &set, nullptr,
                              nullptr);
  gss_release_cred(&minor, &cred);
  if (GSS_ERROR(major)) return kv::Error("cannot store the initial ticket");
  return {};
}

}  // namespace testgateway
