// The connection-management magics: %addconnect, %chconnect and %rmconnect
// store, change and delete connection profiles through the profile service;
// %disconnect closes a profile's connections in the connection registry;
// %lsconnect lists the profiles (text for the notebook, JSON for the front
// end's connection manager); %dbviews picks the catalog view set the data
// dictionary uses for a profile.
//
// %addconnect, %chconnect and %rmconnect are withheld by the kernel's
// start-up where connection management is not allowed; registering them
// here does not change that.
#pragma once

#include <string>

#include "services/jupyterkernel/magic_dispatch.h"

namespace kv::jupyterkernel::magics {

MagicOutcome addConnectHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome modifyHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome deleteHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome disconnectHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome lsConnectHandler(const ParamMap& params, const MsgReceipt& receipt);
MagicOutcome dbViewsHandler(const ParamMap& params, const MsgReceipt& receipt);

// ", DBVIEWS=\"ViewsV\"" when the profile uses the V views, else "" (a
// preference that does not decode is logged and reads as "").
std::string getDBViewsPreference(const std::string& profile);

// Enters the six handlers into the magic table.
void RegisterConnectionManagementMagics();

}  // namespace kv::jupyterkernel::magics
