// Driver error texts. Every failure the driver reports is one immutable text
// naming the driver version, the session, the failing layer, an error code
// where there is one, the calling frames (up to 64: the builder's caller
// with its source line, then its callers), and the nested cause:
//
//   [Version 17.20.7] [Session 1234] [Korvelin SQL Driver] [Error 503] Lost ...
//    at korvelinsql::readMessage korvelin_transport.cpp:88
//    at korvelinsql::sendAndReceive korvelinkernel:0x4a1f3c
//   Caused by <the cause's whole text>
//
// Callers read back only the first error code (getErrorCode), so the form of
// the first line and of the "[Error N]" bracket must not change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/outcome/source_location.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

// The driver error codes that the connection layer raises itself.
enum DriverErrorCode : int {
  kErrLostConnection = 503,
  kErrKV2NeedsUserPassword = 544,
  kErrLDAPNeedsUserPassword = 545,
  kErrStatementStatus = 549,
  kErrBrowserUser = 552,
  kErrBrowserPassword = 553,
  kErrBrowserLogData = 554,
  kErrBrowserNotSupported = 556,
  kErrBrowserNoIdp = 557,
  kErrIdpStatus = 558,
  kErrBrowserAccept = 559,
  kErrBrowserHeaders = 560,
  kErrBrowserResponse = 562,
  kErrBrowserListener = 563,
  kErrBrowserStart = 564,
  kErrBrowserNoCode = 565,
  kErrIdpMetadata = 566,
  kErrIdpToken = 567,
  kErrIdpNoToken = 568,
};

// The message plus the frame lines plus "\nCaused by " and the cause text
// when that text is not empty.
std::string formatStackTrace(std::string_view causeText, std::string_view message,
                             SourceLocation where = SourceLocation::current());

// The plain form, for failures before any connection exists.
kv::Error formatError(const kv::Error& cause, std::string_view message,
                      SourceLocation where = SourceLocation::current());

kv::Error makeDriverError(const KorvelinConnection& conn, const kv::Error& cause,
                          std::string_view message,
                          SourceLocation where = SourceLocation::current());
kv::Error makeDriverErrorCode(const KorvelinConnection& conn, const kv::Error& cause, int code,
                              std::string_view message,
                              SourceLocation where = SourceLocation::current());
// From a Failure or Error parcel (cursor or whole parcel), nesting `cause`.
kv::Error makeChainedDatabaseError(const KorvelinConnection& conn, const kv::Error& cause,
                                   ByteView parcel,
                                   SourceLocation where = SourceLocation::current());
kv::Error makeSecurityError(const KorvelinConnection& conn, std::string_view call, uint32_t major,
                            uint32_t minor,
                            SourceLocation where = SourceLocation::current());

// Either alone when the other is absent; else joined by "\nFollowed by ".
kv::Error chainError(const kv::Error& first, const kv::Error& second);
// The same joined by a single line feed.
kv::Error chainErrors(const kv::Error& first, const kv::Error& second);
// "Error i of n: <text>" lines.
kv::Error enumerateErrors(const std::vector<kv::Error>& errors);

// The number in the first "[Error <digits>]" of the text; 0 when none fits.
int getErrorCode(const kv::Error& err);
int getErrorCode(std::string_view text);

}  // namespace korvelinsql
