#pragma once

namespace kv::jupyterkernel::magics {

// The built-in snippet text.
extern const char* const kSnippetData;

}  // namespace kv::jupyterkernel::magics
