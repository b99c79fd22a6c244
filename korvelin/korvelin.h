// Registration of the SQL grammar with the parse services. Register() runs
// once at program start, after the registry exists and before the first
// request; it logs "init 1720" (the kernel's standard streams are the front
// end's, so the line goes to the log). Later calls do nothing.
// The kernels register through korvelin/module instead, which loads the
// grammar on first use.
#pragma once

namespace kv::korvelin {

// The key the grammar is registered under, and the registration's line.
inline constexpr const char* kVendor = "korvelin";
inline constexpr const char* kVersion = "17.20";
inline constexpr const char* kDialect = "ryx";
inline constexpr const char* kRegisteredLine = "init 1720";

void Register();

}  // namespace kv::korvelin
