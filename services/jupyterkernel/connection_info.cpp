/*
 * Fills a ConnectionInfo from the JSON of a connection file, and separately carries environment
 * variables into the registry. ReadConnectionFile passes the file's text to ParseConnectionInfo;
 * Endpoint then builds an address from the parsed transport and ip for whichever port the caller
 * passes. CopyDeploymentEnvironment shares no state with that path: it writes registry keys and
 * falls back on SiteProfileName when the environment names no engine.
 */
#include "services/jupyterkernel/connection_info.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/jupyterkernel/shell_handler.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {

using json = nlohmann::json;

std::string ConnectionInfo::Endpoint(int64_t port) const {
  if (IsIPC()) return fmt::format("ipc://{}-{}", ip, port);
  // A colon in the ip is taken as the mark of an IPv6 address; without brackets, "::1" and port
  // 5001 would run together as "::1:5001".
  if (transport == "tcp" && ip.find(':') != std::string::npos) return fmt::format("tcp://[{}]:{}", ip, port);
  return fmt::format("{}://{}:{}", transport, ip, port);
}

Result<ConnectionInfo> ParseConnectionInfo(std::string_view text) {
  // The last argument turns parse exceptions off, so malformed or empty text comes back as a
  // discarded value that the next line tests.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("connection file is not a JSON object");
  ConnectionInfo c;
  struct TextField {
    const char* key;
    std::string* field;
  };
  struct IntField {
    const char* key;
    int64_t* field;
  };
  // Each entry pairs a key with a pointer into `c`, so one loop fills every text field. A JSON
  // null counts as missing and leaves the default in place.
  for (auto [key, field] : {TextField{"signature_scheme", &c.signatureScheme},
                            TextField{"transport", &c.transport}, TextField{"key", &c.key},
                            TextField{"ip", &c.ip}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return Error::Format("connection file: \"{}\" is not a text", key);
    *field = it->get<std::string>();
  }
  for (auto [key, field] : {IntField{"stdin_port", &c.stdinPort}, IntField{"control_port", &c.controlPort},
                            IntField{"iopub_port", &c.iopubPort}, IntField{"hb_port", &c.hbPort},
                            IntField{"shell_port", &c.shellPort}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    // 5001.0 is refused as well as "5001", since the parser stores it as a float.
    if (!it->is_number_integer()) return Error::Format("connection file: \"{}\" is not an integer", key);
    *field = it->get<int64_t>();
  }
  return c;
}

Result<ConnectionInfo> ReadConnectionFile(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseConnectionInfo(*text);
}

std::string SiteProfileName(std::string_view url) {
  // An absolute URL ("scheme://host[:port]/...") or an absolute path; only
  // the URL form has a host.
  std::string prefix;
  auto sep = url.find("://");
  bool schemeOK = sep != std::string_view::npos && sep > 0;
  for (size_t i = 0; schemeOK && i < sep; ++i) {
    char ch = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(ch)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.'));
    schemeOK = ok;
  }
  if (schemeOK) {
    log::Debugf("Site url: {}", url);
    std::string_view rest = url.substr(sep + 3);
    // The host is cut off before the '@' search, so an '@' in the path or query is not mistaken
    // for the end of the user part. A port may stay on, as the label ends at the first dot.
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    log::Debugf("host = {}", host);
    auto dot = host.find('.');
    if (!host.empty() && dot != std::string_view::npos && dot > 0) {
      prefix = std::string(host.substr(0, dot)) + "_";
    }
  } else if (!url.empty() && url.front() == '/') {
    log::Debugf("Site url: {}", url);
    log::Debugf("host = ");
  }
  log::Debugf("profile: {}", prefix);
  return prefix + "Quillon";
}

void CopyDeploymentEnvironment() {
  struct Var {
    const char* env;
    const char* key;  // nullptr: logged only
  };
  static constexpr Var kVars[] = {
      {"SYSTEM_SERVICE_URL", "SystemServiceURL"},
      {"AUDIT_SERVICE_URL", "AuditServiceURL"},
      {"REFRESHER_SERVICE_HOST", nullptr},
      {"REFRESHER_SERVICE_PORT", nullptr},
      {"SQL_ENGINE_IP", "SQLEngineIP"},
      {"SITE_URL", "SiteURL"},
      {"SQL_ENGINE_NAME", nullptr},
  };
  const std::string rule(27, '=');
  log::Infof("{}", KernelLine("] " + rule));
  // The token is a secret: only its length reaches the log.
  std::string token = platform::Getenv("ACCESS_TOKEN");
  log::Infof("{}", KernelLine(fmt::format("] ACCESS_TOKEN length = {}", token.size())));
  // Set even when empty, so a repeated call replaces an earlier token; KRB_USER below is left as
  // it was when its variable is empty.
  config::Set("accessToken", token);
  for (const auto& v : kVars) {
    std::string value = platform::Getenv(v.env);
    log::Infof("{}", KernelLine(fmt::format("] {} = '{}'", v.env, value)));
    if (v.key) config::Set(v.key, value);
  }
  if (std::string krb = platform::Getenv("KRB_USER"); !krb.empty()) config::Set("KRB_USER", krb);
  log::Infof("{}", KernelLine("] " + rule));
  std::string engine = platform::Getenv("SQL_ENGINE_NAME");
  config::Set("SiteProfileName", engine.empty() ? SiteProfileName(platform::Getenv("SITE_URL")) : engine);
}

}  // namespace kv::jupyterkernel
