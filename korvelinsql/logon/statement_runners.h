// The statement layer behind the connection operations: Exec and Query of
// the generic SQL layer run as KorvelinStatement requests, and query rows
// are read through a KorvelinRows object.
#pragma once

namespace korvelinsql {

// Installs the statement runners of the connection operations; idempotent.
void installStatementRunners();

}  // namespace korvelinsql
