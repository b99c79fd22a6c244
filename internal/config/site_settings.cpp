/*
 * Tests a key against a fixed list of names and builds the error for a refused one.
 */
#include "internal/config/site_settings.h"

#include <array>
#include <string>

#include "util/kernel_utils.h"

namespace kv::config {

namespace {

// Names must be lower case, since only the key is folded. The size must equal the count: spare
// entries would be empty and match a blank key.
constexpr std::array<std::string_view, 17> kSiteSettings = {
    "testmode",       "dockermode",      "enablejwt",   "connectionmanagementallowed",
    "accesstoken",    "siteprofilename", "sqlengineip", "krb_user",
    "kvpath",         "dbpath",          "jupyterlabroot", "userdatapath",
    "resultsetdir",   "imagesdir",       "kernelinfopath", "expiredtesttoken",
    "sqltype"};

}  // namespace

bool IsSiteSetting(std::string_view key) {
  const std::string k = ToLower(TrimSpace(key));
  for (std::string_view s : kSiteSettings)
    if (k == s) return true;
  return false;
}

Error SiteSettingRefused(std::string_view key) {
  return Error::Format("'{}' is set by the site and cannot be changed from a notebook", key);
}

}  // namespace kv::config
