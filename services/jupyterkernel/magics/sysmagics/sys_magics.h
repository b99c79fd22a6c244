// Magics that look into and adjust the running kernel: %lsenv lists the
// configuration registry, %setenv sets run-time values in it, %log writes a
// line into the kernel log, %loglevel shows or sets the log level, and
// %session isactive tells whether the hosted deployment's access token is
// still usable, refreshing it when it is not.
//
// None of them returns a message: what they print is the cell's stream
// output. Secrets never reach a cell or the log in the clear, and settings
// the site controls (deployment mode, paths, credentials) cannot be changed
// from a cell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "services/jupyterkernel/magic_dispatch.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics::sys {

// Registers the five handlers in the magic table.
void RegisterSysMagics();

MagicOutcome listEnvHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome setEnvHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome logHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome logLevelHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome sessionHandler(const ParamMap& params, const MsgReceipt& receipt);

// Whether %lsenv shows the value of `key` masked.
bool IsSecretSetting(std::string_view key);

// True when `accessToken` is set and its time claims (exp, iat, nbf) fail
// against the current time, or when it cannot be read as a JSON Web Token
// at all: an unreadable token cannot be trusted to be usable.
bool isAccessTokenExpired();

// The refresh %session uses (the token refresher by default; tests replace
// it). It returns the new token and stores it as `accessToken`. Null
// restores the default.
using TokenRefresher = std::function<kv::Result<std::string>()>;
void SetTokenRefresher(TokenRefresher refresher);

// The expired token the "UseExpiredToken" marker file puts in place: the
// setting `expiredtesttoken`, else a built-in expired test token.
std::string ExpiredTestToken();

}  // namespace kv::jupyterkernel::magics::sys
