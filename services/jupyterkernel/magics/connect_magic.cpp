/*
 * Carries out the connect magic: checks the parameters, asks the connection services for the
 * profile's connection, prompts for missing credentials when allowed, and prints a confirmation.
 * The services sit behind a mutex and can be replaced while the program runs. The user and
 * database of a new connection go into the config registry under keys made from the profile name,
 * and a later connect reads the user back from there. Row limit and warning settings are stored
 * last, so a failed connect leaves the previous ones in force.
 */
#include "services/jupyterkernel/magics/connect_magic.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "services/jupyterkernel/cell_execution.h"
#include "services/jupyterkernel/input_prompt.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics {

namespace {

// Stands in until the connection registry is set.
class NoConnectServices : public ConnectServices {
 public:
  Error ValidateConnectionProperties(const std::string&, const std::string&) override {
    return Error();
  }
  ConnectionAnswer HandleConnectionRequest(const ConnectionRequest&) override {
    ConnectionAnswer a;
    // This text is neither of the two that make connectHandler prompt, so the magic fails at once
    // with it.
    a.error = Error("Unable to connect: connection profiles are not available in this build");
    return a;
  }
  Error SetQueryBand(const std::string&) override { return Error(); }
  std::string CurrentDatabase() override { return ""; }
};

struct Services {
  std::mutex mu;
  std::shared_ptr<ConnectServices> s = std::make_shared<NoConnectServices>();
};
// Built on the first call, so other static objects may use it whatever the order of
// initialization.
Services& S() {
  static Services s;
  return s;
}

// A signed base-10 64-bit integer, as the whole text.
Result<int64_t> parseRowCount(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so a plus is removed by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Without this test "+-1" would lose its plus and then parse as -1.
  if (digits.starts_with('-') && text.starts_with('+')) {
    return Error::Format("parsing \"{}\": invalid syntax", text);
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // For example 99999999999999999999, which is above the 64-bit maximum of 9223372036854775807.
  if (ec == std::errc::result_out_of_range) {
    return Error::Format("parsing \"{}\": value out of range", text);
  }
  // from_chars stops at the first character it can't use. For "12a" it reads 12 and end points at
  // the a, so the whole text is refused.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return Error::Format("parsing \"{}\": invalid syntax", text);
  }
  return value;
}

// Points the output at the cell's capture on every way out of the handler.
struct RedirOnReturn {
  ~RedirOnReturn() { RedirStdio(); }
};

// Presence is what counts: nopwprompt set to false forbids prompts as well, and just a null value
// or a missing key allows them.
bool promptsForbidden(const MsgReceipt& r) {
  const json& md = r.msg.metadata;
  return md.is_object() && md.contains("nopwprompt") && !md["nopwprompt"].is_null();
}

}  // namespace

void SetConnectServices(std::shared_ptr<ConnectServices> services) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().s = services ? std::move(services) : std::make_shared<NoConnectServices>();
}

// Hands out a shared_ptr copy, so a caller can go on using its services without the lock while
// another thread replaces them.
std::shared_ptr<ConnectServices> GetConnectServices() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().s;
}

std::string getCurrentDB() {
  UnredirStdio();
  // Declared before the call, so the output is redirected again even when CurrentDatabase throws.
  RedirOnReturn redir;
  return GetConnectServices()->CurrentDatabase();
}

// The steps run in a fixed order: parameter checks, request, optional prompts and second request,
// registry keys, query band, confirmation, settings. A bad parameter therefore ends the magic
// before the services are asked to connect.
MagicOutcome connectHandler(const ParamMap& params, const MsgReceipt& receipt) {
  UnredirStdio();
  RedirOnReturn redir;
  auto fail = [](Error e) { return MagicOutcome{std::nullopt, std::move(e)}; };

  const std::string navflag = Param(params, "navflag");
  std::string password;
  // A password in the cell text is taken in test mode or together with navflag. Otherwise even a
  // correct one is refused, before the name is looked at.
  if (config::GetBool("testmode") || !navflag.empty()) {
    password = Param(params, "password");
  } else if (!Param(params, "password").empty()) {
    return fail(Error("PASSWORD is not a supported parameter"));
  }

  std::string name = Param(params, "name");
  // Falls back to the parameter under key "0"; name= wins when both are given.
  if (name.empty()) name = Param(params, "0");
  if (name.empty()) return fail(Error("NAME parameter must be specified"));

  auto services = GetConnectServices();
  const std::string props = Param(params, "props");
  if (!props.empty()) {
    if (Error err = services->ValidateConnectionProperties(props, "connect"); !err.ok()) return fail(err);
  }

  // Starts from defaults, so a connect without rowcount or hidewarnings resets what an earlier one
  // had set.
  CellConnectionSettings settings;
  if (const std::string rc = Param(params, "rowcount"); !rc.empty()) {
    auto n = parseRowCount(rc);
    if (!n.ok()) return fail(Error::Format("Error getting rowcount: {}", n.error().Text()));
    settings.rowLimit = *n;
  }
  if (const std::string hw = Param(params, "hidewarnings"); !hw.empty()) {
    // Compared and stored in lower case, so TRUE is kept as "true".
    settings.hideWarnings = ToLower(hw);
    if (settings.hideWarnings != "true" && settings.hideWarnings != "false") {
      return fail(Error("Hidewarnings value must be true or false"));
    }
  }

  // Read before the request, as the key is overwritten further down for a new connection.
  const std::string currentUser = config::GetString(name + "CurrentUser");
  const std::string body = Param(params, "cellbody");
  ConnectionRequest req;
  req.profile = name;
  req.user = Param(params, "user");
  req.password = password;
  req.database = Param(params, "database");
  // Depends on the body and not on the magic's form: a %% cell without a body activates the
  // profile like the line form.
  req.makeActive = body.empty();
  req.properties = props;
  req.navigator = !navflag.empty();

  ConnectionAnswer ans = services->HandleConnectionRequest(req);
  if (!ans.error.ok()) {
    const std::string text = ans.error.Text();
    // The two texts are compared exactly, so they are part of the contract with the services.
    // Other errors go straight back to the user.
    if (promptsForbidden(receipt) || !navflag.empty() ||
        (text != "Password is required" && text != "Username is required")) {
      return fail(ans.error);
    }
    if (text == "Username is required") {
      auto user = PromptForInput(receipt, "User Name:", false);
      if (!user.ok())
        return fail(PromptFailure(user.error(), "Username is required", "Give the user name with user=<name>."));
      req.user = *user;
    }
    // Reached for both texts: a user name typed in above is followed by the password prompt in the
    // same go, without a request between them.
    auto pw = PromptForInput(receipt, "Password:", true);
    if (!pw.ok()) return fail(PromptFailure(pw.error(), "Password is required", kPasswordWayOut));
    req.password = *pw;
    // The second answer is final; a wrong password is not asked for again.
    ans = services->HandleConnectionRequest(req);
    if (!ans.error.ok()) return fail(ans.error);
  }

  const std::string dbPhrase =
      ans.defaultDatabase.empty() ? "" : fmt::format(", with default database '{}'", ans.defaultDatabase);
  std::string user = req.user;
  // With these two mechanisms the user given in the cell yields to the one the service reports.
  if (!user.empty() && (ans.logmech == "jwt" || ans.logmech == "krb5")) user.clear();
  if (user.empty()) user = ans.user;
  const std::string encPhrase = ans.encrypted ? "" : " (warning: connection is not encrypted)";
  const std::string sessionPhrase = ans.sessionSecurity.empty() ? "" : "; " + ans.sessionSecurity;

  // A cell with a body runs it on the connection and leaves the active one
  // as it was: the text says so, as the next cell will not run there
  // unless it is the active one already.
  std::string cellOnly;
  if (!body.empty())
    cellOnly = ans.active ? std::string(" (the active connection)")
                          : fmt::format(" for this cell only; the active connection is unchanged (`%connect {}` "
                                        "makes this one active)",
                                        name);
  std::string text;
  // Tested first, so an answer with both flags set reads as re-established. The user named is the
  // recorded one, not the requested one.
  if (ans.reconnected) {
    text = fmt::format("Success: '{}' connection re-established for user '{}'{}", name, currentUser, encPhrase);
  } else if (ans.alreadyConnected) {
    // An open connection can't change its user, so asking for another is an error. Naming no user
    // or the recorded one reuses it.
    if (!user.empty() && user != currentUser) {
      return fail(Error::Format(
          "Already Connected: '{}' connection is already connected for user '{}'. Disconnect and "
          "reconnect for user '{}'",
          name, currentUser, user));
    }
    text = body.empty() ? fmt::format("Connected: '{}' connection activated for user '{}'{}{}", name, currentUser,
                                      encPhrase, sessionPhrase)
                        : fmt::format("Connected: '{}' connection used for user '{}'{}{}{}", name, currentUser,
                                      encPhrase, cellOnly, sessionPhrase);
  } else {
    text = body.empty() ? fmt::format("Success: '{}' connection established and activated for user '{}'{}{}{}",
                                      name, user, dbPhrase, encPhrase, sessionPhrase)
                        : fmt::format("Success: '{}' connection established for user '{}'{}{}{}{}", name, user,
                                      dbPhrase, encPhrase, cellOnly, sessionPhrase);
    // Stored before the query band is set, so both keys stay when that step fails.
    config::Set(name + "CurrentDB", ans.defaultDatabase);
    config::Set(name + "CurrentUser", user);
    if (Error err = services->SetQueryBand(name); !err.ok()) {
      log::Errorf("Unable to set QueryBand for ddDAO connection: {}", err);
      return fail(err.Wrap("Unable to set QueryBand for ddDAO connection"));
    }
  }

  // The confirmation has to land in the cell's capture, so the redirect is needed here and can't
  // wait for redir's destructor.
  RedirStdio();
  KernelOut(text + "\n");
  if (!body.empty()) {
    // Only the settings that match the form are replaced: the cell's own here, those of the line
    // form below.
    SetCellSettings(settings);
    DataMessage m;
    m.type = "cellbody";
    m.data = body;
    // Ties the body to the connection just opened, which need not be the active one.
    m.connectionID = ans.connectionID;
    return {std::move(m), Error()};
  }
  SetLineSettings(settings);
  return {};
}

}  // namespace kv::jupyterkernel::magics
