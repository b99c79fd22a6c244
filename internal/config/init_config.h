// Configuration set-up at start-up: data folders, computed registry values
// and the log destination. Runs once, on the start-up thread.
#pragma once

namespace kv::config {

void InitConfig();

}  // namespace kv::config
