// The gateway's part in a browser logon: its configuration answer names the
// identity provider's address and the client identifier that the driver
// uses for the sign-in.
#pragma once

#include <string_view>

#include "tools/testgateway/gw_wire.h"

namespace testgateway {

// A GtwConfig parcel body like the default one, with the identity provider
// item (client identifier, then address, each with a 2-byte length).
Buf identityProviderGtwConfig(std::string_view clientId, std::string_view url);

}  // namespace testgateway
