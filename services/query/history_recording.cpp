#include "services/query/history_recording.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "internal/config/kernel_info.h"
#include "platform/platform.h"
#include "services/logging/logging.h"
#include "services/query/resultset.h"
#include "services/sqlhistory/sqlhistory_service.h"
#include "util/kernel_utils.h"

namespace kv::query {

namespace {
int64_t Millis(std::chrono::nanoseconds d) { return d.count() / 1000000; }

// Updates of stored entries that the store did not take (locked past a
// session's wait, a full disk), the latest of each entry. They are stored
// after the next write the store takes, oldest entry first, and at the
// kernel's stop; the lock also orders every update, so that a queued state
// never lands after a newer one of the same entry.
std::mutex& PendingMu() {
  static std::mutex mu;
  return mu;
}
std::map<int64_t, HistoryItem>& Pending() {
  static std::map<int64_t, HistoryItem> pending;
  return pending;
}

// Stores the queued updates until one fails (the store still refuses: the
// rest would only wait for it again). Under PendingMu.
void StorePendingLocked() {
  auto& pending = Pending();
  for (auto it = pending.begin(); it != pending.end();) {
    if (Error e = sqlhistory::UpdateAll(Context::Background(), it->second); !e.ok()) return;
    log::Infof("Stored the outcome of history entry {}, which the store had not taken", it->first);
    it = pending.erase(it);
  }
}
}  // namespace

std::string HistoryDateTime(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32], zone[16];
  std::strftime(date, sizeof date, "%Y-%m-%d_%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%Z", &tm);
  return fmt::format("{}.{:03d}_{}", date, ms, zone);
}

kv::Result<int64_t> saveHistoryItem(const HistoryItem& item) {
  std::lock_guard l(PendingMu());
  auto id = sqlhistory::AddHistoryItem(Context::Background(), item);
  if (!id.ok()) return id.error().Wrap("Unable to save history item");
  StorePendingLocked();
  return id;
}

kv::Result<HistoryItem> createHistoryItem(Clock::time_point start, const std::string& destination,
                                          const std::string& sql, const kv::protobuffers::profile::Profile& profile) {
  HistoryItem h;
  h.Id = -1;
  h.Datetime = HistoryDateTime(start);
  h.Destination = destination;
  h.SqlStatement = sql;
  h.Result = kRunStartText;
  UpdateHistoryProfile(h, profile);
  auto id = saveHistoryItem(h);
  if (!id.ok()) return id.error();
  h.Id = *id;
  return h;
}

Error UpdateHistoryItem(const HistoryItem& item) {
  if (item.Id < 0) return {};  // never stored: the store could not be written
  std::lock_guard l(PendingMu());
  if (Error e = sqlhistory::UpdateAll(Context::Background(), item); !e.ok()) {
    Pending()[item.Id] = item;
    return e.Wrap("Unable to update history item (kept, to be stored once the store takes writes)");
  }
  Pending().erase(item.Id);
  StorePendingLocked();
  return {};
}

size_t StorePendingHistory() {
  std::lock_guard l(PendingMu());
  StorePendingLocked();
  return Pending().size();
}

void UpdateHistoryProfile(HistoryItem& item, const kv::protobuffers::profile::Profile& profile) {
  item.Source = profile.ProfileName;
  item.LanguageType = profile.Type;
  item.UserId = profile.UserName;
}

void AppendHistoryResult(HistoryItem& item, bool, int64_t rows, int64_t updates, std::chrono::nanoseconds elapsed,
                         const Error& err, bool cancelled) {
  if (err.ok() || cancelled)
    item.Result += fmt::format("\n{} rows / {} updates: Elapsed time {}", rows, updates, FmtMilliseconds(Millis(elapsed)));
  else
    item.Result += "\n" + err.Text();
}

void UpdateHistoryStats(HistoryItem& item, std::chrono::nanoseconds elapsed,
                        std::optional<Clock::time_point> fetchStart, std::chrono::nanoseconds dbTime,
                        int64_t rowCount, const std::string& status) {
  item.RowCount = rowCount;
  item.ElapsedTime = Millis(elapsed);
  item.DbmsTime = Millis(dbTime);
  item.FetchTime = fetchStart ? Millis(Clock::now() - *fetchStart) : 0;
  item.Result = status + ": " + item.Result;
}

std::optional<Clock::time_point> HistoryStartTime(const std::string& datetime) {
  // Local time to the millisecond, then the zone's abbreviation, which tells
  // summer time from standard time in the hour that occurs twice.
  std::tm tm{};
  int ms = 0, used = 0;
  if (sscanf(datetime.c_str(), "%d-%d-%d_%d:%d:%d.%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
             &tm.tm_min, &tm.tm_sec, &ms, &used) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  std::string_view zone = std::string_view(datetime).substr(static_cast<size_t>(used));
  if (zone.starts_with('_')) {
    zone.remove_prefix(1);
    tzset();
    if (tzname[1] && zone == tzname[1] && zone != tzname[0]) tm.tm_isdst = 1;
    else if (tzname[0] && zone == tzname[0] && zone != tzname[1]) tm.tm_isdst = 0;
  }
  std::time_t secs = std::mktime(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(secs) + std::chrono::milliseconds(ms);
}

Error UpdateHistoryError(HistoryItem& item, const Error& err) {
  if (item.ElapsedTime == 0)
    if (auto start = HistoryStartTime(item.Datetime))
      item.ElapsedTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *start).count();
  item.Result += ": " + err.Text();
  return UpdateHistoryItem(item);
}

kv::Result<int> FinishInterruptedEntries(Clock::time_point startedBefore) {
  int finished = 0;
  for (std::string_view startText : {kRunStartText, kLoadStartText}) {
    sqlhistory::HistoryFilter filter;
    filter.Status = std::string(startText);  // the store matches it as a prefix
    filter.Limit = -1;
    filter.Offset = -1;
    filter.IsAsc = true;
    auto entries = sqlhistory::GetSQLHistoryWithFilter(Context::Background(), filter);
    if (!entries.ok()) return entries.error().Wrap("Unable to read unfinished history entries");
    for (HistoryItem& item : *entries) {
      // A finished entry begins with its status; the store's match ignores case.
      if (!item.Result.starts_with(startText)) continue;
      auto start = HistoryStartTime(item.Datetime);
      if (!start || *start >= startedBefore) continue;
      if (!item.ResultSetId.empty()) {
        // The rows are those written to the folder up to the last chunk that
        // its metadata counts.
        auto md = readMetadata(item.ResultSetId);
        if (md.ok()) item.RowCount = md->rowCount;
      }
      item.Result = "Failed: " + item.Result + "\nInterrupted: the run ended without recording its outcome";
      if (Error e = UpdateHistoryItem(item); !e.ok()) return e;
      ++finished;
    }
  }
  return finished;
}

std::optional<Clock::time_point> InterruptedRunsCutoff() {
  Clock::time_point cutoff = Clock::now();
  for (int pid : config::OtherLiveKernels()) {
    auto started = platform::ProcessStartTime(pid);
    // Its start is known to the second: entries just before it stay open.
    if (!started.ok()) return std::nullopt;
    cutoff = std::min(cutoff, *started - std::chrono::seconds(2));
  }
  return cutoff;
}

void FinishInterruptedRuns(Clock::time_point cutoff) {
  auto n = FinishInterruptedEntries(cutoff);
  if (!n.ok()) log::Errorf("{}", n.error());
  else if (*n > 0) log::Infof("Finished {} history entries left by runs that were interrupted", *n);
}

}  // namespace kv::query
