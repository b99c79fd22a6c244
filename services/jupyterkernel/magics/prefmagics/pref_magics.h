// The preference magics: %setpreference writes one preference (key, value)
// or several ("prefs", name=value entries separated by commas),
// %lspreference lists all or the named ones, %rmpreference removes the
// named ones. A preference named like a configuration key takes effect from
// the kernel's next start.
#pragma once

#include <string>
#include <vector>

#include "services/dao/preference/preference_dao.h"
#include "services/jupyterkernel/magic_dispatch.h"
#include "util/error.h"

namespace kv::jupyterkernel::magics {

MagicOutcome setPrefHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome listPrefHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome removePrefHandler(const ParamMap& params, const MsgReceipt& receipt);

// "a=1, B = x" -> (a, 1), (b, x): names trimmed and lower-cased, values
// trimmed and cut at a second "="; an entry without "=" is an error.
Result<std::vector<dao::preference::Preference>> splitPreferences(const std::string& text);

// Enters the three handlers into the magic table.
void RegisterPreferenceMagics();

}  // namespace kv::jupyterkernel::magics
