/*
 * Packs both strings, each behind its length, into one buffer and hands it to gtwConfigBody as
 * item 15.
 */
#include "tools/testgateway/gw_browser.h"

namespace testgateway {

Buf identityProviderGtwConfig(std::string_view clientId, std::string_view url) {
  Buf idp;
  be16(idp, uint16_t(clientId.size()));
  append(idp, clientId);
  be16(idp, uint16_t(url.size()));
  append(idp, url);
  return gtwConfigBody(1, {{2, {0x11, 0x00, 0x00, 0x0F}}, {12, {1}}, {15, idp}, {16, {1, 1}}});
}

}  // namespace testgateway
