// The logon text a mechanism receives: blank-separated key=value items
// (authcid=, password=, realm=, ...), optionally led by one keyless value
// that names the principal. Keys match without regard to letter case;
// values keep theirs and may be quoted with " or ' (a doubled quote stands
// for one).
//
// Statuses are small raw numbers that the caller's mapper turns into its own
// minor codes; every output given is set to null first, and on failure every
// output already set is wiped, freed and set back to null.
#pragma once

#include <cstdint>

#include "src/kvgss/protect/protect.h"

namespace kvgss {

// Raw statuses of the parser.
inline constexpr uint32_t kLogonOk = 0x21000064;
inline constexpr uint32_t kLogonBadLeading = 8;      // a malformed leading ",," item
inline constexpr uint32_t kLogonTwiceAuthcid = 9;    // ... a key given twice: 9-15, 25, 26, 29
inline constexpr uint32_t kLogonTwicePassword = 10;
inline constexpr uint32_t kLogonTwiceRealm = 11;
inline constexpr uint32_t kLogonTwiceAuthzid = 12;
inline constexpr uint32_t kLogonTwiceMech = 13;
inline constexpr uint32_t kLogonTwiceUser = 14;
inline constexpr uint32_t kLogonTwiceProfile = 15;
inline constexpr uint32_t kLogonUnknown = 16;        // keyless value out of place, or undividable
inline constexpr uint32_t kLogonTwiceUserProperties = 25;
inline constexpr uint32_t kLogonTwiceToken = 26;
inline constexpr uint32_t kLogonTwiceCred = 29;

// Flags: bit 1 splits the leading value at its last "@@" into authcid and
// password; 7 reads it as a principal list instead (user[@realm][@@password]).
inline constexpr int kLogonSplitAtAt = 2;
inline constexpr int kLogonPrincipal = 7;

// Outputs are malloc'ed NUL-terminated texts (release with std::free after
// wiping); pass null for any not wanted. Returns 0, or kGssFailure with the
// raw status in *status.
uint32_t parse_logon_string(uint32_t* status, const char* text, char** positional, char** authcid, char** password,
                            char** realm, char** authzid, char** mech, char** user, char** profile,
                            char** userproperties, char** cred, char** token, int flags);
// The same with the status passed through the caller's mapper into *minor.
uint32_t parse_logon_string_status(shared_status_mapper map, uint32_t* minor, const char* text, char** positional,
                                   char** authcid, char** password, char** realm, char** authzid, char** mech,
                                   char** user, char** profile, char** userproperties, char** cred, char** token,
                                   int flags);
// kGssFailure with the mapped status 16 when the text holds "authcid=" or
// "password=" (exact case); else 0 with the mapped success.
uint32_t logon_has_explicit_credentials(shared_status_mapper map, uint32_t* minor, const char* text);

// Wipes and frees a text the parser returned, and nulls the pointer.
void logon_string_release(char** text);

}  // namespace kvgss
