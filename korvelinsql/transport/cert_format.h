// Texts of certificates for the driver's DEBUG log, and the small formatting
// helpers they share with the rest of the driver (object identifiers by name,
// indented hex dumps).
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/framing/framing.h"

namespace korvelinsql {

// Dotted decimal form, preceded by its name and a blank when the table of
// object identifier names knows it ("2.5.4.3" -> "X500-CommonName 2.5.4.3").
std::string formatOID(std::string_view dotted);
std::string formatOID(const ASN1_OBJECT* oid);
std::string dottedOID(const ASN1_OBJECT* oid);

// The hex dump with white space trimmed at both ends and `indent` inserted
// after every line feed; `none` when the bytes are absent.
std::string formatByteSliceAsHexDump(const std::optional<ByteView>& b, std::string_view indent,
                                     std::string_view none);

// year-month-day.hours:minutes:seconds.milliseconds
std::string formatTimestamp(std::chrono::system_clock::time_point t, bool utc);
// The certificate's start and end in that form, joined by " to ".
std::string formatDateRange(X509* cert);

std::string formatValidity(X509* cert, std::chrono::system_clock::time_point now);
std::string formatKeyUsages(X509* cert);
std::string formatIndentedList(const std::vector<std::string>& items);
std::string formatExtensions(X509* cert);
// The framed multi-line block describing every field of the certificate.
std::string formatCert(X509* cert);

// The subject or issuer in its standard string form (RFC 2253).
std::string formatName(const X509_NAME* name);

}  // namespace korvelinsql
