// How a run records itself in the SQL history: one entry per result set,
// created before the request runs, its result text composed line by line,
// and its statistics set when it ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/protobuffers/profile/profile.h"
#include "internal/protobuffers/sqlhistory/sqlhistory.h"
#include "util/error.h"

namespace kv::query {

using HistoryItem = kv::protobuffers::sqlhistory::HistoryItem;
using Clock = std::chrono::system_clock;

// The Result text an entry starts with, by the kind of run that stores it:
// until the run records its outcome in front of it, the entry begins so.
inline constexpr std::string_view kRunStartText = "Executed as a single statement";
inline constexpr std::string_view kLoadStartText = "Data Load";

// YYYY-MM-DD_hh:mm:ss.mmm_ZONE in local time.
std::string HistoryDateTime(Clock::time_point t);

// Stored with its connection from the start, so that an entry whose kernel
// is killed before the run records its outcome still names it.
kv::Result<HistoryItem> createHistoryItem(Clock::time_point start, const std::string& destination,
                                          const std::string& sql, const kv::protobuffers::profile::Profile& profile);
// Stores a new entry; returns its id.
kv::Result<int64_t> saveHistoryItem(const HistoryItem& item);
// Stores the entry's present state (an unsaved entry, Id -1, is not
// stored). A state the store does not take is kept and stored after the
// next write it takes, or by StorePendingHistory: an entry must not keep its
// start text because the store was locked or full at its end.
Error UpdateHistoryItem(const HistoryItem& item);
// Stores the kept states (the kernel's stop); returns how many are left.
size_t StorePendingHistory();
void UpdateHistoryProfile(HistoryItem& item, const kv::protobuffers::profile::Profile& profile);
void AppendHistoryResult(HistoryItem& item, bool single, int64_t rows, int64_t updates,
                         std::chrono::nanoseconds elapsed, const Error& err, bool cancelled);
void UpdateHistoryStats(HistoryItem& item, std::chrono::nanoseconds elapsed,
                        std::optional<Clock::time_point> fetchStart, std::chrono::nanoseconds dbTime,
                        int64_t rowCount, const std::string& status);
Error UpdateHistoryError(HistoryItem& item, const Error& err);

// The start time an entry holds (its Datetime), or none when it does not
// read as one.
std::optional<Clock::time_point> HistoryStartTime(const std::string& datetime);

// An entry whose run never finished (its kernel was killed or crashed)
// keeps its start text and no outcome. Such entries, of every kind, started
// before `startedBefore` are finished as failed, interrupted, with the rows
// their result-set folder holds; returns how many were finished.
kv::Result<int> FinishInterruptedEntries(Clock::time_point startedBefore);
// At start-up, before this kernel runs anything: the moment before which
// no unfinished entry can still be written by a running kernel (now, or
// before the start of the earliest other running kernel); none when the
// start of one cannot be read.
std::optional<Clock::time_point> InterruptedRunsCutoff();
// FinishInterruptedEntries(cutoff), with failures logged: may run after this
// kernel's own runs have begun, as they all start after `cutoff`.
void FinishInterruptedRuns(Clock::time_point cutoff);

}  // namespace kv::query
