// The block layout of a bulk export's sessions.
#pragma once

#include <vector>

#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/rows.h"
#include "util/error.h"

namespace korvelinsql {

// The three bound values that a bulk export's receive-only request carries:
// raw data types (16-bit), byte counts (64-bit) and scales (8-bit), one
// entry per column. They replace the rows' column descriptions; the column
// names are empty.
kv::Error applyDrawwellLayout(KorvelinRows& rows, const std::vector<NamedValue>& values);

}  // namespace korvelinsql
