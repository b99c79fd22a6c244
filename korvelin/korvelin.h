// Registration of the SQL grammar with the parse services. Register() runs
// once at program start, after the registry exists and before the first
// request; it writes "init 1720" to standard error. Later calls do nothing.
#pragma once

namespace kv::korvelin {

void Register();

}  // namespace kv::korvelin
