// The row processing of a load: skip the leading records, bind every field
// of every record, gather the rows into batches bounded by the batch size,
// the block size in bytes and the row limit, send each batch, and commit at
// the end. Only one batch of rows is held at a time.
//
// A batch is sent with batch size + 1 rows, or as soon as its byte total
// exceeds the block size (the row that crossed it included), or when the row
// count reaches the row limit, or at the end of the file.
#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "platform/thread.h"
#include "services/dataload/bindings.h"
#include "services/dbaccess/dbaccess.h"
#include "services/dataload/csv_reader.h"
#include "services/dataload/load.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::dataload {

namespace {

int64_t Millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// 1234567 -> "1,234,567".
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

constexpr char kSpinner[] = {'/', '-', '\\', '|'};

// Bounds of the room reserved for a batch: a batch ends past the block size
// by the row that crossed it.
constexpr int64_t kMaxReservedRows = 1 << 20;
constexpr int64_t kMaxReservedBytes = 64 << 20;
constexpr size_t kRowSlack = 64 << 10;

}  // namespace

std::string LocalTimeText(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void ProgressIndicator::Start() {
  task_ = platform::StartThread([this] {
    std::unique_lock lock(mu_);
    for (size_t i = 0; !done_; ++i) {
      lock.unlock();
      svc_.Print(fmt::format("\r  \33[36m\33[m {} ", kSpinner[i % 4]));
      lock.lock();
      // Done wakes the wait at once, so that the end of a load never waits
      // for the spinner's next turn.
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
    }
  });
}

void ProgressIndicator::Done() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  if (task_.joinable()) task_.join();
}

void ProgressIndicator::Clear() { svc_.Print("\r  \33[36m\33[m   "); }

Error Load::processLoadError(const Error& err) {
  if (indicator_) indicator_->Clear();
  svc_.Print("\n");
  log::Errorf("{}", err);
  query::AppendHistoryResult(history_, true, 0, 0, Elapsed(), err, false);
  query::UpdateHistoryStats(history_, Elapsed(), std::nullopt, std::chrono::nanoseconds(0), 0, "Failed");
  return query::UpdateHistoryItem(history_);
}

Error Load::processCancel(int64_t rowsRead) {
  Error text(fmt::format("Data Load Canceled at: '{}', No Rows Loaded.", LocalTimeText(Clock::now())));
  if (Error e = conn_.CloseRows(Context::Background()); !e.ok()) {
    log::Errorf("{}", e);
    return text;
  }
  if (indicator_) indicator_->Clear();
  query::AppendHistoryResult(history_, true, 0, 0, Elapsed(), Error(), true);
  query::UpdateHistoryStats(history_, Elapsed(), std::nullopt, std::chrono::nanoseconds(0), rowsRead, "Canceled");
  if (Error e = query::UpdateHistoryItem(history_); !e.ok()) log::Errorf("{}", e.Wrap("Unable to update history"));
  log::Infof("{}", text);
  return text;
}

void Load::ReportRowLimit() {
  if (indicator_) {
    indicator_->Done();
    indicator_->Clear();
  }
  log::Infof("Data Load: Hit row limit, rowcount = '{}'", rowCount_);
  svc_.Print(fmt::format("\nData Load: Hit row limit, rowcount = '{}'\n", rowCount_));
}

Error Load::SendBatch(const std::string& insert, const LoadParams& p, std::shared_ptr<korvelinsql::TypedRows> batch,
                      int64_t batchBytes) {
  const bool bulk = !p.modeName.empty();
  log::Infof("batch len = {}", batch->rows());
  ++batchNo_;
  log::Infof("Call Run Batch, batch = {}, rowcount = {}, total bytes in batch = {}", batchNo_, rowCount_, batchBytes);
  // The driver refuses a batch without rows; a file whose records exactly
  // fill whole batches ends with one, which has nothing to insert.
  if (batch->rows() == 0) return {};
  auto fail = [&](Error loadErr) {
    if (indicator_) indicator_->Done();
    (void)processLoadError(loadErr);
    return loadErr;
  };
  sentRows_ = true;
  auto sent = conn_.RunBatch(ctx_, insert, std::move(batch), p.modeName);
  if (!sent.ok() && sent.error().Is(dbaccess::ErrRequestCanceled())) {
    // The interrupt ended the batch the database was working on: the load
    // was stopped, as one stopped between batches is.
    log::Infof("{}", sent.error().Wrap("The interrupted batch ended"));
    if (indicator_) indicator_->Done();
    return processCancel(rowsLoaded_);
  }
  if (!sent.ok()) {
    log::Errorf("RunBatch failed: {}", sent.error());
    return fail(DatabaseFailure(getDBError(sent.error().Text(), p.modeName)));
  }
  auto errors = conn_.GetLoadErrors(ctx_, insert, bulk);
  if (!errors.ok()) {
    log::Errorf("Failed to get errors for data load: {}", errors.error());
  } else if (!errors->empty()) {
    log::Errorf("RunBatch failed: {}", *errors);
    return fail(DatabaseFailure("RunBatch failed: " + getDBError(*errors, p.modeName)));
  }
  if (Error e = conn_.GetLoadWarnings(ctx_, insert, bulk); !e.ok())
    log::Errorf("Failed to get warnings for data load: {}", e);
  rowsLoaded_ = rowCount_;
  return {};
}

Error Load::BindingFailure(const Error& loadErr) {
  (void)processLoadError(loadErr);
  if (AutoCommit()) {
    if (rowsLoaded_ < 1) {
      svc_.Print("\nDATA LOAD ERROR with Autocommit turned ON: Error in first batch, 0 rows loaded");
    } else {
      query::UpdateHistoryStats(history_, Elapsed(), std::nullopt, Clock::now() - rowsStart_, rowsLoaded_,
                                "Partial Load");
      if (Error e = query::UpdateHistoryItem(history_); !e.ok()) log::Errorf("{}", e.Wrap("Unable to update history"));
      svc_.Print(fmt::format("\nDATA LOAD ERROR with Autocommit turned ON: Number Rows Loaded = {}, Elapsed Time = "
                             "{}, History ID = {}\n",
                             Grouped(rowsLoaded_), FmtMilliseconds(Millis(Elapsed())), history_.Id));
    }
  }
  return loadErr;
}

Error Load::processRows(std::istream& file, const std::string& insert, const LoadParams& p) {
  const bool bulk = !p.modeName.empty();
  rowsStart_ = Clock::now();
  rowCount_ = rowsLoaded_ = batchNo_ = 0;
  svc_.Print(fmt::format("{} Start {} Loading...\n", LocalTimeText(rowsStart_), bulk ? "Fast" : "Batch"));
  log::Infof("Skipping {} rows\n", p.skipRows);

  CsvReader reader(file);
  for (int64_t i = 0; i < p.skipRows; ++i) {
    CsvReader::Record r = reader.Read();
    if (r.status != CsvReader::Status::Ok && r.status != CsvReader::Status::FieldCount)
      return r.err.Wrap("Error reading from csv file");
  }

  ProgressIndicator indicator(svc_);
  indicator_ = &indicator;
  struct Detach {
    Load* l;
    ~Detach() { l->indicator_ = nullptr; }
  } detach{this};
  indicator.Start();

  const size_t columns = p.columns.size();
  std::vector<ColumnBinding> bindings;
  bindings.reserve(columns);
  for (const auto& c : p.columns) bindings.emplace_back(c, bulk);
  // A batch's rows are typed values packed in one buffer, bound straight
  // from the record's fields; the record's storage is reused.
  CsvReader::Record rec;
  std::shared_ptr<korvelinsql::TypedRows> batch;
  bool endOfFile = false;
  while (!endOfFile) {
    if (svc_.StopRequested()) {
      indicator.Done();
      return processCancel(rowsLoaded_);
    }
    if (rowsLoaded_ == p.rowLimit) break;
    // The last batch's storage is used again once the driver let go of it.
    if (batch && batch.use_count() == 1) {
      batch->clear();
    } else {
      // Room for a whole batch at once (only what is written is ever
      // touched), so that it never moves while it fills.
      batch = std::make_shared<korvelinsql::TypedRows>(columns);
      // Nothing here reads a sent batch again: the driver converts it in place.
      batch->handOver();
      batch->reserve(static_cast<size_t>(std::clamp<int64_t>(p.batchSize + 1, 1, kMaxReservedRows)),
                     static_cast<size_t>(std::clamp<int64_t>(p.blockSize, 0, kMaxReservedBytes)) + kRowSlack);
    }
    int64_t batchRows = 0, batchBytes = 0;
    for (;;) {
      log::Debugf(
          "batchsize = {}', batchSizeInUse = '{}', rowcount = '{}', rowLimitInUse = '{}', totalbytes = '{}', "
          "versionBlockSize = '{}' ",
          batchRows, p.batchSize, rowCount_, p.rowLimit, batchBytes, p.blockSize);
      if (batchRows > p.batchSize) {
        if (rowCount_ == p.rowLimit) ReportRowLimit();
        break;
      }
      if (rowCount_ == p.rowLimit) {
        ReportRowLimit();
        break;
      }
      if (batchBytes > p.blockSize) break;
      reader.Read(rec);
      if (rec.status == CsvReader::Status::EndOfFile) {
        endOfFile = true;
        break;
      }
      if (svc_.StopRequested()) {
        indicator.Done();
        return processCancel(rowCount_);
      }
      if (rec.status == CsvReader::Status::Malformed || rec.status == CsvReader::Status::ReadFailed) {
        indicator.Done();
        Error loadErr = rec.err.Wrap("DATA LOAD ERROR: Error reading from csv file");
        (void)processLoadError(loadErr);
        return loadErr;
      }
      if (rec.fields.size() != columns) {
        indicator.Done();
        Error loadErr(fmt::format("DATA LOAD ERROR: Number of elements in the data file, '{}', does not match the "
                                  "number of columns in the table, '{}'.",
                                  rec.fields.size(), columns));
        (void)processLoadError(loadErr);
        return loadErr;
      }
      ++rowCount_;
      int64_t rowBytes = 0;
      for (size_t c = 0; c < columns; ++c) {
        auto bytes = bindings[c].Bind(rec.fields[c], *batch);
        if (!bytes.ok()) {
          indicator.Done();
          Error loadErr(fmt::format("DATA LOAD ERROR: Processing data binding: Row number '{}', Column Name '{}', "
                                    "Data Value = '{}', Error = '{}'\n",
                                    rowCount_, p.columns[c].Name, rec.fields[c], bytes.error().Text()));
          return BindingFailure(loadErr);
        }
        rowBytes += static_cast<int64_t>(*bytes);
      }
      log::Debugf("bexal Bindings = '{} - bytes {} total bytes {}'", columns, rowBytes, batchBytes + rowBytes);
      ++batchRows;
      batchBytes += rowBytes;
    }
    if (Error e = SendBatch(insert, p, batch, batchBytes); !e.ok()) return e;
  }

  indicator.Done();
  (void)conn_.CommitTransaction(ctx_);
  auto errors = conn_.GetLoadErrors(ctx_, insert, bulk);
  if (!errors.ok()) {
    log::Errorf("Failed to get errors for data load: {}", errors.error());
  } else if (!errors->empty()) {
    Error loadErr = DatabaseFailure(getDBError(*errors, p.modeName));
    (void)processLoadError(loadErr);
    return loadErr;
  }
  if (Error e = conn_.GetLoadWarnings(ctx_, insert, bulk); !e.ok())
    log::Errorf("Failed to get warnings for data load: {}", e);
  indicator.Clear();
  svc_.Print("\n");
  log::Infof("Success, Total Number of rows inserted = {}", rowsLoaded_);
  query::UpdateHistoryStats(history_, Elapsed(), std::nullopt, Clock::now() - rowsStart_, rowsLoaded_, "Success");
  if (Error e = query::UpdateHistoryItem(history_); !e.ok()) log::Errorf("{}", e.Wrap("Unable to update history"));
  svc_.Print(fmt::format("Data Load: Number Rows Loaded = {}, Elapsed Time = {}, History ID = {}\n",
                         Grouped(rowsLoaded_), FmtMilliseconds(Millis(Elapsed())), history_.Id));
  return {};
}

}  // namespace kv::dataload
