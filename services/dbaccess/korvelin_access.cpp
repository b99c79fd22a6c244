// Opening the Korvelin database for one profile: two pools of the driver
// (catalog queries; user SQL with typed values), the log-on check with one
// access-token renewal, the configuration response, session reservation,
// and the mapping of driver error texts onto the layer's error values.
#include "services/dbaccess/korvelin_access.h"

#include <re2/re2.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "internal/config/registry.h"
#include "internal/config/user_files.h"
#include "korvelinsql/statements/elicit.h"
#include "platform/platform.h"
#include "services/logging/logging.h"
#include "services/tokenrefresher/tokenrefresher.h"
#include "util/kernel_utils.h"
#include "util/wiping.h"

namespace kv::dbaccess {

namespace {

// ProcessSQLDriverError maps only texts that hold this marker, trailing space included.
constexpr std::string_view kDriverMarker = "[Korvelin SQL Driver] ";
// The same five stars stand for any value, so the log does not give away a password's length.
constexpr std::string_view kMask = "*****";

// Bytes that are not valid UTF-8 are replaced in the output; the default handler would throw on
// them.
std::string JsonString(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The real form carries the password: it is built where every buffer let
// go of is wiped.
using WipedJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, WipedString, bool, std::int64_t,
                                       std::uint64_t, double, WipingAllocator>;

// Writes members in the order given; the masked form beside the real one.
class StringWriter {
 public:
  void Add(std::string_view name, std::string_view value) { AddMasked(name, value, name, value); }
  // Appends one member to both forms. Names are not compared with earlier ones, so a repeated name
  // is written a second time.
  void AddMasked(std::string_view name, std::string_view value, std::string_view maskedName,
                 std::string_view maskedValue) {
    // Both strings start as "{", so a length above 1 means a member is already there and a comma
    // is due. After host = db1 the text is {"host":"db1" and the next member starts with a comma.
    text_ += text_.size() > 1 ? "," : "";
    text_ += WipedJson(WipedString(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text_ += ':';
    text_ += WipedJson(WipedString(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    masked_ += masked_.size() > 1 ? "," : "";
    masked_ += JsonString(maskedName);
    masked_ += ':';
    masked_ += JsonString(maskedValue);
  }
  // Must be the last call and made once, as it closes text_ in place. The characters are copied to
  // out.text, which ConnectionString's destructor wipes.
  ConnectionString Done() {
    text_ += '}';
    ConnectionString out;
    out.text.assign(text_.data(), text_.size());
    out.masked = masked_ + "}";
    return out;
  }

 private:
  WipedString text_ = "{";
  std::string masked_ = "{";
};

// Decides only what the masked form shows; the real form gets the value either way. Case is
// ignored, so LogData counts as well.
bool IsSecretProperty(std::string_view name) {
  std::string n = ToLower(std::string(name));
  return n == "password" || n == "logdata";
}

}  // namespace

// Property names must match exactly, while the value is lowered because later code compares it
// with "jwt" and "krb5". The last match wins: logmech=LDAP followed by log_mech=JWT gives "jwt".
// Without a match the result is empty, which is treated as a log-on by user and password.
std::string LogonMechanism(const ConnectionSpecification& spec) {
  std::string mech;
  for (const auto& p : spec.ConnectionProperties)
    if (p.Name == "logmech" || p.Name == "log_mech") {
      log::Debugf("Checking for logmech, value = '{}'", p.Value);
      mech = ToLower(p.Value);
    }
  return mech;
}

// The text holds the password or the token, so it is overwritten before its memory is given back.
ConnectionString::~ConnectionString() { WipeString(text); }

// Builds the driver's JSON connection string and the masked form for the log. The mechanism must
// be in lower case, as LogonMechanism returns it. With jwt only the token is written; with krb5
// the structured pool gets no credentials, but the ad-hoc pool still gets user and password; any
// other mechanism gets user and password in both.
ConnectionString BuildConnectionString(bool adHoc, const ConnectionSpecification& spec, const std::string& password,
                                       const std::string& mechanism, const std::string& accessToken) {
  StringWriter w;
  w.Add("host", spec.DBAddress);
  if (mechanism == "jwt") {
    std::string logdata = "token=" + accessToken;
    // The log shows only the length, under another name: token abc makes "token=abc" and is logged
    // as "logdata length":"9".
    w.AddMasked("logdata", logdata, "logdata length", std::to_string(logdata.size()));
    // This local copy is wiped only after the writer has taken its own.
    WipeString(logdata);
  } else if (adHoc || mechanism != "krb5") {
    w.Add("user", spec.UserName);
    w.AddMasked("password", password, "password", kMask);
  }
  // Because of this setting an answer can start with a fake result set, which ReadConfigResponse
  // has to step over.
  w.Add("fake_result_sets", "true");
  if (adHoc) w.Add("korvelin_values", "true");
  if (!spec.PortNumber.empty()) w.Add("dbs_port", spec.PortNumber);
  if (!spec.DefaultDB.empty()) w.Add("database", spec.DefaultDB);
  // The profile's own properties come last and in their order. The log-on mechanism reaches the
  // driver this way too, since nothing above writes it.
  for (const auto& p : spec.ConnectionProperties) {
    if (p.Name.empty()) continue;
    w.AddMasked(p.Name, p.Value, p.Name, IsSecretProperty(p.Name) ? kMask : std::string_view(p.Value));
  }
  return w.Done();
}

// ---- error mapping --------------------------------------------------------

Error ProcessSQLDriverError(std::string_view text) {
  log::Debugf("Process SQLDriver Error, error = {}", text);
  // An ok Error from this function means that the text was not recognised, not that nothing
  // failed; callers go on with their own mapping.
  if (!Contains(text, kDriverMarker)) return {};
  // Keeps the driver's own words, which say what could not be reached.
  if (Contains(text, "] Failed to connect to")) return Error(std::string(text));
  // An answer refused for its size or for coming in the clear is the peer's
  // fault, and the user needs its own words: read as a lost connection (the
  // driver's later requests find the socket it closed) it would start a
  // reconnect, and a forged answer would pass for a dropped line.
  for (std::string_view fault : {"bytes exceeds the maximum of", "The answer to a protected request was not protected"})
    if (Contains(text, fault)) return {};
  // The leading "] " ties each phrase to the end of a bracketed prefix, so the same words
  // elsewhere in a message do not count as a lost connection.
  static constexpr std::string_view kLost[] = {
      "] Failure receiving Start Response message",    "] Failure sending Start Request message",
      "] Failure receiving Continue Response message", "] Failure sending Continue Request message",
      "] Failure receiving Logoff Response message",   "] Failure sending Logoff Request message",
      "] Connection is closed",                        "] Lost connection"};
  for (auto k : kLost)
    if (Contains(text, k)) return ErrConnectionLost();
  if (Contains(text, "] gss_init ERROR")) return ErrKGSSInit();
  return {};
}

// Drops the lines that are calling frames: "boom\n at db.Open conn.cpp:42" becomes "boom". A text
// without frames comes back with its length unchanged, and ProcessKorvelinError relies on that to
// see whether anything was removed.
std::string WithoutCallFrames(std::string_view text) {
  static const RE2 kFrame(R"( at [^ ]+ [^ ]+:(?:[0-9]+|0x[0-9a-fA-F]+))");
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // The <= lets a text that ends in a line break give one last empty line, which restores the
  // break. With < the text "a\n" would come back as "a" and look as if a frame had been removed.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // The first line stays even if it looks like a frame, so the message itself is not lost.
    if (start == 0 || !RE2::FullMatch(line, kFrame)) {
      if (start > 0) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

namespace {

// Turns a driver or database error into one of the layer's error values, trying the most specific
// reading first. An error that nothing matches is returned as it came.
Error MapKorvelinError(const Error& err) {
  std::string text = err.Text();
  // The leading .* is greedy, so the last error number on a line counts, and the message ends with
  // that line. "[Korvelin Database] [Error 3807] Object 'x'" gives 3807 and "Object 'x'".
  static const RE2 pattern(R"(.*\[Error ([0-9]+)\] (.*))");
  std::string number, message;
  if (RE2::PartialMatch(text, pattern, &number, &message)) {
    // These three numbers get fixed values that callers test with Is. ErrInvalidLogon, for one,
    // starts the token renewal in NewKorvelinDbAccess.
    if (number == "503") return ErrConnectionLost();
    if (number == "5510") return ErrSessionMode();
    if (number == "8017") return ErrInvalidLogon();
    // A driver failure can carry an error number too, so its text is checked before the error is
    // reported as the database's own.
    if (Error e = ProcessSQLDriverError(text); !e.ok()) return e;
    return NewDBError(message, number, text).AsError();
  }
  log::Debugf("Process Korvelin Error - doesn't match pattern, errstr = {}", text);
  if (Contains(text, kDriverMarker) && Contains(text, "] Failed to connect to")) return Error(text);
  if (Contains(text, kDriverMarker))
    if (Error e = ProcessSQLDriverError(text); !e.ok()) return e;
  // The pool's error is compared by its whole text, so a longer message that merely contains these
  // words is not taken for a closed pool.
  if (text == sql::ErrDatabaseClosed().Text()) return ErrConnectionClosed();
  return err;
}

}  // namespace

// Maps the error, then removes calling frames from what the user will read. An ok error stays ok.
Error ProcessKorvelinError(const Error& err) {
  if (err.ok()) return err;
  Error mapped = MapKorvelinError(err);
  std::string text = mapped.Text();
  std::string shown = WithoutCallFrames(text);
  // With no frames to remove, the mapped value itself is returned, so Is still recognises values
  // such as ErrConnectionLost. Only a text that was shortened is rebuilt, from its text and code.
  if (shown.size() == text.size()) return mapped;
  log::Debugf("Korvelin error with its calling frames: {}", text);
  return Error(std::move(shown), mapped.Code());
}

// Tests identity first, then maps the bare text again, so an error that kept only its words is
// still recognised: a text with "[Error 503] ..." counts as lost.
bool IsConnectionLost(const Error& err) {
  if (err.ok()) return false;
  if (err.Is(ErrConnectionLost()) || err.Is(ErrConnectionClosed())) return true;
  return ProcessKorvelinError(Error(err.Text())).Is(ErrConnectionLost());
}

// ---- the access object ----------------------------------------------------

kv::Result<std::unique_ptr<sql::Conn>> KorvelinDbAccess::GetKVConnection(const Context& ctx) {
  // An access object without a pool is reported as a closed connection, so callers need no case of
  // their own for it.
  auto db = Database();
  if (!db) return ErrConnectionClosed().Wrap("Unable to get database connection");
  return ReserveSession(ctx, *db, maxConnections_, ProcessKorvelinError, "Unable to get database connection");
}

// Works like GetKVConnection on the other pool, but passes an empty prefix, so errors come without
// added words.
kv::Result<std::unique_ptr<sql::Conn>> KorvelinDbAccess::GetKVAdHocConnection(const Context& ctx) {
  auto db = AdHocDatabase();
  if (!db) return ErrConnectionClosed();
  return ReserveSession(ctx, *db, maxConnections_, ProcessKorvelinError, "");
}

kv::Result<std::shared_ptr<StructuredSQLConnection>> KorvelinDbAccess::GetStructuredSQLConnection(
    const Context& ctx) {
  // The new connection is given shared ownership of this object, so the object must itself be held
  // by a shared_ptr, as NewKorvelinDbAccess creates it.
  return NewKorvelinStructuredSQLConnection(ctx, shared_from_this());
}

kv::Result<std::shared_ptr<AdHocSQLConnection>> KorvelinDbAccess::GetAdHocSQLConnection(const Context& ctx) {
  return NewKorvelinAdHocSQLConnection(ctx, shared_from_this());
}

namespace {

// Goes out at debug level, so it shows only where debug logging is on.
void LogConnectAudit(const std::string& hubUser, const std::string& mech, const std::string& details,
                     const std::string& subject) {
  log::Debugf("Audit Log: User: {}, Logmech: {}, Details: {}, Message: {}", hubUser, mech, details, subject);
}

// The database's configuration response: one text column of one row.
kv::Result<nlohmann::json> ReadConfigResponse(const Context& ctx, sql::DB& db) {
  auto rows = db.Query(ctx, "{fn korvelin_nativesql}{fn korvelin_provide(config_response)}");
  if (!rows.ok()) return rows.error();
  sql::Rows& r = **rows;
  // Without this step the fake result set's row would be read as the configuration text.
  if (IsFakeResultSet(r)) {
    if (auto f = ProcessFakeResultSet(r); !f.ok()) return f.error();
    auto more = r.NextResultSet();
    if (!more.ok()) return more.error();
    if (!*more) return ErrMissingResultSet();
  }
  auto more = r.Next();
  if (!more.ok()) return more.error();
  // Guards the access to column 0 below: no row and a row without columns are both a missing
  // result set.
  if (!*more || r.Row().empty()) return ErrMissingResultSet();
  std::string text;
  if (Error e = sql::Convert(r.Row()[0], text); !e.ok()) return e;
  // The text has been converted into its own string by now, so the rows can be closed before it is
  // parsed.
  r.Close();
  // With exceptions switched off, broken or empty text gives a discarded value, which becomes an
  // ordinary error.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Error("The configuration response is not JSON");
  if (!j.is_object()) return Error("The configuration response is not a JSON object");
  return j;
}

}  // namespace

// Opens one export file for the driver. The rule is applied again at each open, because folders
// may have changed since CheckFileEscapes looked at the request.
kv::Result<korvelinsql::OpenedExportFile> OpenExportFileBeneathRoot(const std::string& name, int flags, mode_t mode) {
  auto checked = config::CheckUserFileBeneath(name);
  if (!checked.ok())
    return Error(checked.error().Text() + config::WhereRelative(name, config::FromTheNotebook()))
        .Wrap("Escape function KORVELIN_WRITE_CSV refused");
  // Opens from the root with the relative part, not with the full path that was checked, so a
  // folder swapped for a link in between does not lead out of the root.
  auto fd = platform::OpenBeneath(checked->root, checked->relative, flags, mode);
  if (!fd.ok()) return fd.error();
  return korvelinsql::OpenedExportFile{*fd, checked->path};
}

// Opens both pools and returns an access object that has passed the log-on check. The order
// matters: the ad-hoc pool is opened after the ping, so it gets a renewed token, and the watcher
// starts last, when both pools are in place. A failure on the way returns an error and drops the
// half-built object.
kv::Result<std::shared_ptr<DatabaseAccess>> NewKorvelinDbAccess(const Context& ctx, const std::string& password,
                                                                const ConnectionSpecification& spec,
                                                                const KorvelinOpenOptions& options) {
  // A build without the driver says so instead of failing on its name.
  if (!sql::IsRegistered(options.driverName))
    return Error("Korvelin database access is not available in this build");
  // A file the database elicits keeps to the rule of the files a cell may
  // name, as every file the request names itself does.
  static std::once_flag fileRule;
  // The two hooks are settings of the driver as a whole, not of a connection, so the first open
  // installs them for all later ones.
  std::call_once(fileRule, [] {
    korvelinsql::setElicitedFileRule(
        [](const std::string& name) { return config::CheckUserFile(name, config::FromTheNotebook()); });
    korvelinsql::setExportFileOpener(OpenExportFileBeneathRoot);
  });
  auto& reg = config::Registry::Instance();
  // Step 1: the log-on facts.
  std::string mech = LogonMechanism(spec);
  bool hosted = reg.GetString("dockermode") == "zentrova";
  const char* hub = std::getenv("JUPYTERHUB_USER");
  // The variable may be unset, and a std::string must not be made from a null pointer.
  std::string hubUser = hub ? hub : "";
  std::string token = mech == "jwt" ? reg.GetString("accessToken") : "";
  // With jwt the connection string names no user, so the audit text names the hub user instead.
  std::string logonUser = mech == "jwt" ? hubUser : spec.UserName;
  std::string subject =
      fmt::format("Korvelin Connection to system '{}', as database user '{}'", spec.DBAddress, logonUser);
  // The limit holds for each pool separately: with 5, one profile can have up to ten sessions
  // open.
  int max = spec.MaxConnections == 0 ? kDefaultMaxConnections : spec.MaxConnections;

  // Steps 2-4: the structured pool and the access object that owns it.
  auto openStructured = [&]() -> kv::Result<std::shared_ptr<sql::DB>> {
    // cs lives only until the lambda returns, and then its text is wiped; the log gets the masked
    // form.
    auto cs = BuildConnectionString(false, spec, password, mech, token);
    log::Infof("connectionStr = {}", cs.masked);
    auto db = sql::DB::Open(options.driverName, cs.text);
    if (!db.ok()) return ProcessKorvelinError(db.error());
    log::Debugf("Have db pool");
    (*db)->SetMaxOpenConns(max);
    return db;
  };
  auto db = openStructured();
  if (!db.ok()) return db.error();
  auto access = std::make_shared<KorvelinDbAccess>(ctx, max);
  {
    std::lock_guard l(access->pools_->mu);
    access->pools_->database = *db;
  }

  // Step 5: the log-on check, renewing an expired token once.
  Error pingErr = (*db)->Ping(ctx);
  // An expired token reads as an invalid log-on (the database's 8017).
  if (!pingErr.ok() && mech == "jwt" && ProcessKorvelinError(pingErr).Is(ErrInvalidLogon())) {
    log::Infof("KorvelinDbAccess: JWT error : '{}', refresh and try again", pingErr.Text());
    // The caller's own refresh function takes precedence over the shared token refresher.
    auto refreshed = options.refreshToken ? options.refreshToken() : tokenrefresher::RefreshAccessToken();
    if (!refreshed.ok()) return refreshed.error().Wrap("JWT Refresh failed");
    token = *refreshed;
    // The old pool keeps the expired token in its connection string, so it is closed and replaced.
    // A failed close is only logged, since the pool is given up anyway.
    if (Error e = (*db)->Close(); !e.ok()) log::Debugf("KorvelinDbAccess: Close DB error:{}", e.Text());
    auto cs = BuildConnectionString(false, spec, password, mech, token);
    log::Infof("Retry connect after JWT refresh, connectionStr = {}", cs.masked);
    auto again = sql::DB::Open(options.driverName, cs.text);
    if (!again.ok()) return ProcessKorvelinError(again.error());
    (*again)->SetMaxOpenConns(max);
    {
      std::lock_guard l(access->pools_->mu);
      access->pools_->database = *again;
    }
    // The ping and the configuration query below go through db; without this line they would use
    // the pool just closed.
    db = again;
    pingErr = (*db)->Ping(ctx);
  }
  if (!pingErr.ok()) {
    // Mapped before it is wrapped, so the prefix is added and the caller can still test the value
    // with Is.
    Error mapped = ProcessKorvelinError(pingErr).Wrap("Ping failed");
    if (hosted) LogConnectAudit(hubUser, mech, "ERROR: " + mapped.Text(), subject);
    return mapped;
  }
  // Records the log-on alone: a later failure of the ad-hoc pool or the configuration response
  // still leaves this success in the audit log.
  if (hosted) LogConnectAudit(hubUser, mech, "SUCCESS: Connection Successful to database", subject);

  // Steps 7-8: the ad-hoc pool, pinged only when its sessions are reserved.
  auto acs = BuildConnectionString(true, spec, password, mech, token);
  log::Debugf("adHocConnectionStr = {}", acs.masked);
  auto adhoc = sql::DB::Open(options.driverName, acs.text);
  if (!adhoc.ok()) return ProcessKorvelinError(adhoc.error()).Wrap("Unable to open database");
  log::Debugf("Have adHocDB pool");
  (*adhoc)->SetMaxOpenConns(max);
  {
    std::lock_guard l(access->pools_->mu);
    access->pools_->adHocDatabase = *adhoc;
  }

  // Step 9: the configuration response gives the version.
  auto meta = ReadConfigResponse(ctx, **db);
  // Collects a failed query and a missing or non-text version in one error, so both take the same
  // way out below.
  Error metaErr = meta.ok() ? Error() : meta.error();
  if (meta.ok()) {
    auto v = meta->find("DatabaseVersion");
    if (v == meta->end() || !v->is_string())
      metaErr = Error("The configuration response has no text DatabaseVersion");
    else
      access->version_ = v->get<std::string>();
  }
  if (!metaErr.ok()) {
    if (Error e = (*db)->Close(); !e.ok())
      log::Errorf("Error closing after failing to get db metadata: {}\n", e.Text());
    return ProcessKorvelinError(metaErr).Wrap("Unable to close database");  // discarding access closes the rest
  }
  // Moved only now, because the version was read through meta above.
  access->metadata_ = std::move(*meta);

  // Step 10.
  access->StartWatcher();
  return std::shared_ptr<DatabaseAccess>(access);
}

}  // namespace kv::dbaccess
