// The handlers print their confirmations only after every service call has
// returned, and an error ends a magic with nothing printed. The handlers
// that call into the registry or the store point the kernel's output at the
// process's own while they work, so that nothing a service writes reaches
// the cell; they point it back at the cell before printing and on every
// return.
#include "services/jupyterkernel/magics/connmgmt/connmgmt_magics.h"

#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "internal/protobuffers/connectionmanagement/connectionmanagement.h"
#include "internal/protobuffers/profile/profile.h"
#include "services/connectionmanagement/connection_registry.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/logging/logging.h"
#include "services/preference/preference.h"
#include "services/profile/profile_service.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics {

namespace {

namespace cm = kv::connectionmanagement;
namespace pb = kv::protobuffers::profile;

constexpr const char* kVendor = "Korvelin";

// The named parameter, else the first positional value.
std::string NameParam(const ParamMap& p) {
  std::string name = Param(p, "name");
  return name.empty() ? Param(p, "0") : name;
}

// Given with an empty value means "clear the field"; absent means "keep".
std::string ChangeValue(const ParamMap& p, const std::string& key) {
  auto it = p.find(key);
  if (it == p.end()) return "";
  return it->second.empty() ? "remove" : it->second;
}

std::string ViewsKey(const std::string& name) { return "Profile." + name + ".views"; }
std::string ZebKey(const std::string& name) { return "Profile." + name + ".zeblocation"; }

bool isConnected(const std::string& profile) {
  return cm::Service::GetInstance().GetMetaConnection(Context::Background(), profile).ok();
}

struct RedirOnReturn {
  ~RedirOnReturn() { RedirStdio(); }
};

MagicOutcome fail(Error e) { return {std::nullopt, std::move(e)}; }

// Printing goes to the cell: the handlers that switched the output off
// switch it back on first.
MagicOutcome printed(const std::string& text) {
  RedirStdio();
  KernelOut(text);
  return {};
}

// One profile of the JSON list, members in the front end's order, empty and
// false ones left out.
nlohmann::ordered_json ProfileJSON(const pb::ConnectionProfile& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto text = [&j](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  auto flag = [&j](const char* k, bool v) {
    if (v) j[k] = true;
  };
  text("profilename", p.Profilename);
  text("description", p.Description);
  text("type", p.Type);
  text("username", p.Username);
  text("dbaddress", p.Dbaddress);
  text("defaultdb", p.Defaultdb);
  text("properties", p.Properties);
  text("portnumber", p.Portnumber);
  text("catalog", p.Catalog);
  flag("connected", p.Connected);
  flag("active", p.Active);
  text("zeblocation", p.Zeblocation);
  return j;
}

// A profile whose session is known lost is connected no more: it is listed
// as lost (its next use reconnects), never as connected. `session`: what a
// connected profile's transport is worth, or empty.
std::string ProfileLine(const pb::ConnectionProfile& p, bool lost, const std::string& session) {
  const char* state = lost       ? (p.Active ? "*Lost:       " : "Lost:        ")
                      : p.Active ? "*Connected:  "
                      : p.Connected ? "Connected:   "
                                    : "Disconnected:";
  const std::string user = p.Connected || lost ? config::GetString(p.Profilename + "CurrentUser") : p.Username;
  std::string line = fmt::format("{} NAME={}, USER={}, HOST={}", state, p.Profilename, user, p.Dbaddress);
  if (!p.Portnumber.empty()) line += ", PORT=" + p.Portnumber;
  const std::string currentDB = config::GetString(p.Profilename + "CurrentDB");
  if (!currentDB.empty()) {
    line += ", DATABASE=" + currentDB;
  } else if (!p.Defaultdb.empty()) {
    line += ", DATABASE=" + p.Defaultdb;
  }
  if (!p.Properties.empty()) line += ", PROPS=\"" + p.Properties + "\"";
  line += getDBViewsPreference(p.Profilename);
  if (!p.Zeblocation.empty()) line += ", ZEBLOCATION=" + p.Zeblocation;
  if (!session.empty()) line += ", SESSION=\"" + session + "\"";
  return line + "\n";
}

}  // namespace

MagicOutcome addConnectHandler(const ParamMap& params, const MsgReceipt&) {
  UnredirStdio();
  RedirOnReturn redir;
  // The name is never taken from a positional value: a bare first value is
  // too easily a host or a user.
  const std::string name = Param(params, "name");
  if (Error e = profile::Service::GetInstance().HandleAddConnectionRequest(
          kVendor, name, Param(params, "host"), Param(params, "user"), Param(params, "props"),
          Param(params, "dbviews"), Param(params, "database"), Param(params, "zeblocation")); !e.ok()) {
    return fail(e);
  }
  return printed(fmt::format("Success: '{}' connection added", name));
}

MagicOutcome modifyHandler(const ParamMap& params, const MsgReceipt&) {
  UnredirStdio();
  RedirOnReturn redir;
  const std::string name = NameParam(params);
  if (name.empty()) return fail(Error("Connection name required"));
  // A profile always has a host: it may change but never be cleared.
  if (params.count("host") && Param(params, "host").empty()) return fail(Error("Host value cannot be blank"));
  if (Error e = profile::Service::GetInstance().HandleModifyConnectionRequest(
          kVendor, name, Param(params, "host"), ChangeValue(params, "user"), ChangeValue(params, "props"),
          ChangeValue(params, "dbviews"), ChangeValue(params, "database"), Param(params, "zeblocation")); !e.ok()) {
    return fail(e);
  }
  std::string text = fmt::format("Success: '{}' connection modified", name);
  if (isConnected(name)) text += ". Disconnect and re-connect for the modified values to take effect. ";
  return printed(text + "\n");
}

MagicOutcome deleteHandler(const ParamMap& params, const MsgReceipt&) {
  UnredirStdio();
  RedirOnReturn redir;
  const std::string name = NameParam(params);
  if (name.empty()) return fail(Error("Connection name required"));
  auto r = profile::Service::GetInstance().Delete(Context::Background(), pb::DeleteRequest{name});
  if (!r.ok()) return fail(r.error());
  // The profile is gone whatever happens to its preferences: a leftover is
  // logged, not reported as a failed removal.
  auto& prefs = preference::Service::GetInstance();
  for (const std::string& key : {ViewsKey(name), ZebKey(name)}) {
    if (!prefs.GetPreference(Context::Background(), key).ok()) continue;
    if (Error e = prefs.DeletePreference(Context::Background(), key); !e.ok()) {
      log::Errorf("Error deleting preference for '{}' : '{}'", name, e);
    }
  }
  return printed("Success: connection removed\n");
}

MagicOutcome disconnectHandler(const ParamMap& params, const MsgReceipt&) {
  UnredirStdio();
  RedirOnReturn redir;
  const std::string name = NameParam(params);
  if (name.empty()) return fail(Error("Profile name must be specified"));
  if (!isConnected(name)) return fail(Error::Format("Profile {} not connected", name));
  auto r = cm::Service::GetInstance().Disconnect(Context::Background(), cm::pb::DisconnectRequest{name});
  if (!r.ok()) return fail(r.error().Wrap("Unable to disconnect"));
  // The user stays recorded: %lsconnect shows the stored one while the
  // profile is disconnected, and a reconnect records it anew.
  config::Set(name + "CurrentDB", std::string());
  return printed(fmt::format("Success: '{}' disconnected", name));
}

MagicOutcome lsConnectHandler(const ParamMap& params, const MsgReceipt&) {
  auto all = profile::Service::GetInstance().Read(Context::Background());
  if (!all.ok()) return fail(all.error().Wrap("Unable to read connections"));
  const std::string only = Param(params, "name");
  const std::string active = cm::Service::GetInstance().ActiveProfile();
  auto& prefs = preference::Service::GetInstance();
  std::vector<pb::ConnectionProfile> profiles;
  std::set<std::string> lost;
  for (auto& p : all->ConnectionProfiles) {
    if (!only.empty() && p.Profilename != only) continue;
    p.Connected = isConnected(p.Profilename);
    p.Active = p.Connected && p.Profilename == active;
    if (p.Connected && cm::Service::GetInstance().ProfileLost(p.Profilename)) {
      lost.insert(p.Profilename);
      p.Connected = false;
    }
    if (auto zeb = prefs.GetPreference(Context::Background(), ZebKey(p.Profilename)); zeb.ok()) p.Zeblocation = *zeb;
    profiles.push_back(std::move(p));
  }

  if (Param(params, "json") == "true") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : profiles) list.push_back(ProfileJSON(p));
    DataMessage m;
    m.type = "profiles";
    m.data = list.dump();
    return {std::move(m), Error()};
  }
  if (profiles.empty()) {
    KernelOut(config::GetString("dockermode") == "zentrova"
                  ? "No connections defined.\n"
                  : "No connections defined. Use %addconnect to define a connection.\n");
    return {};
  }
  std::string out;
  for (const auto& p : profiles) {
    const bool isLost = lost.count(p.Profilename) > 0;
    out += ProfileLine(
        p, isLost,
        p.Connected && !isLost
            ? profile::SessionSecurity(cm::Service::GetInstance().GetConnectionID(p.Profilename, false))
            : "");
  }
  KernelOut(out);
  return {};
}

std::string getDBViewsPreference(const std::string& profile) {
  auto v = preference::Service::GetInstance().GetPreference(Context::Background(), ViewsKey(profile));
  if (!v.ok()) return "";
  std::map<std::string, std::string> views;
  try {
    views = nlohmann::json::parse(*v).get<std::map<std::string, std::string>>();
  } catch (const std::exception& e) {
    log::Errorf("getting dbviews preference for lsconnect: Unmarshal error: {}", e.what());
    return "";
  }
  auto it = views.find("TABLESVIEW");
  return it != views.end() && it->second == "DBC.TablesV" ? ", DBVIEWS=\"ViewsV\"" : "";
}

MagicOutcome dbViewsHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string name = Param(params, "name");
  if (name.empty()) return fail(Error("NAME parameter must be specified"));
  std::string value = Param(params, "value");
  if (value.empty()) value = Param(params, "1");
  if (value.empty()) return fail(Error("A dbviews preference value must be specified"));
  value = ToLower(value);
  if (value != "viewsv" && value != "viewsvx") {
    return fail(Error("Invalid value. dbviews preference value must be 'viewsv' or 'viewsvx'"));
  }
  auto& profiles = profile::Service::GetInstance();
  if (auto p = profiles.GetProfile(Context::Background(), name); !p.ok()) {
    log::Errorf("{}", p.error());
    return fail(Error::Format("Connection with the name '{}' does not exist", name));
  }
  std::string text;
  Error e;
  if (value == "viewsv") {
    e = profiles.CreateProfilePreference(name, value);
    text = fmt::format("Success: dbviews preference set to: '{}' for connection '{}'", value, name);
  } else {
    e = profiles.ModifyProfilePreference(name, "remove");
    text = fmt::format("Success: dbviews preference set back to default for connection '{}'", name);
  }
  if (!e.ok()) return fail(e);
  KernelOut(text + "\n");
  return {};
}

void RegisterConnectionManagementMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%addconnect", addConnectHandler);
  t.Register("%chconnect", modifyHandler);
  t.Register("%rmconnect", deleteHandler);
  t.Register("%disconnect", disconnectHandler);
  t.Register("%lsconnect", lsConnectHandler);
  t.Register("%dbviews", dbViewsHandler);
}

}  // namespace kv::jupyterkernel::magics
