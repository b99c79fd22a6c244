#include "services/query/history_recording.h"

#include <ctime>

#include <fmt/format.h>

#include "services/sqlhistory/sqlhistory_service.h"
#include "util/kernel_utils.h"

namespace kv::query {

namespace {
int64_t Millis(std::chrono::nanoseconds d) { return d.count() / 1000000; }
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
  auto id = sqlhistory::AddHistoryItem(Context::Background(), item);
  if (!id.ok()) return id.error().Wrap("Unable to save history item");
  return id;
}

kv::Result<HistoryItem> createHistoryItem(Clock::time_point start, const std::string& destination,
                                          const std::string& sql) {
  HistoryItem h;
  h.Id = -1;
  h.Datetime = HistoryDateTime(start);
  h.Destination = destination;
  h.SqlStatement = sql;
  h.Result = "Executed as a single statement";
  auto id = saveHistoryItem(h);
  if (!id.ok()) return id.error();
  h.Id = *id;
  return h;
}

Error UpdateHistoryItem(const HistoryItem& item) {
  if (item.Id < 0) return {};  // never stored: the store could not be written
  if (Error e = sqlhistory::UpdateAll(Context::Background(), item)) return e.Wrap("Unable to update history item");
  return {};
}

void UpdateHistoryProfile(HistoryItem& item, const kv::protobuffers::profile::Profile& profile) {
  item.Source = profile.ProfileName;
  item.LanguageType = profile.Type;
  item.UserId = profile.UserName;
}

void AppendHistoryResult(HistoryItem& item, bool, int64_t rows, int64_t updates, std::chrono::nanoseconds elapsed,
                         const Error& err, bool cancelled) {
  if (!err || cancelled)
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

Error UpdateHistoryError(HistoryItem& item, const Error& err) {
  if (item.ElapsedTime == 0) {
    // The start time as the entry holds it (local time, to the millisecond).
    std::tm tm{};
    int ms = 0;
    if (sscanf(item.Datetime.c_str(), "%d-%d-%d_%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, &ms) == 7) {
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      tm.tm_isdst = -1;
      auto start = Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
      item.ElapsedTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
  }
  item.Result += ": " + err.Text();
  return UpdateHistoryItem(item);
}

}  // namespace kv::query
