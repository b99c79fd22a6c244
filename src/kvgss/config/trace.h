// Trace callbacks: the host registers functions that receive the library's
// diagnostic messages, filtered by a process-wide trace level from 0 to 5.
// Callbacks run under the shared lock: a callback must not register or remove
// callbacks or set the level.
#pragma once

#include <cstdint>

namespace kvgss {

using gssp_trace_fn = void (*)(const char* text, void* user);

inline constexpr uint32_t kMinorTraceNoCallback = 0xE1000116;
inline constexpr uint32_t kMinorTraceNullCallback = 0xE1000117;

uint32_t gssp_init_trace_lock(uint32_t* minor);
uint32_t gssp_set_trace_level(uint32_t* minor, int32_t level);
uint32_t gssp_get_trace_level(uint32_t* minor, int32_t* level);
int32_t gssp_trace_level();
uint32_t gssp_add_trace_callback(uint32_t* minor, gssp_trace_fn fn, void* user);
uint32_t gssp_remove_trace_callback(uint32_t* minor, gssp_trace_fn fn);
uint32_t gssp_trace(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kvgss
