/*
 * Turns the responses of one SQL run into messages on the cell's data channel. HandleMessage
 * records each response through Note, names any files sent to the database in the cell's output,
 * and then acts on the response's type. METADATA builds a JSON text and leaves it in a
 * process-wide slot; the ROWCOUNT of the first chunk picks it up from there, so METADATA has to
 * come first. The end of the results and an exception report an end code and close the channel,
 * while a cancellation only reports and sends a message. The slot, the closed flag and the
 * recorded answers each have a mutex of their own.
 */
#include "services/jupyterkernel/runsql_message_handler.h"

#include <algorithm>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "services/jupyterkernel/result_views.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {

namespace {

// The slot below is shared by all handlers in the process, so it is read and written only under
// this mutex. A function-local static is built on first use, which C++ makes thread-safe.
std::mutex& MetadataMutex() {
  static std::mutex mu;
  return mu;
}
std::string& MetadataSlot() {
  static std::string s;
  return s;
}
void SetCurrentMetadata(std::string m) {
  std::lock_guard<std::mutex> lock(MetadataMutex());
  MetadataSlot() = std::move(m);
}

// Result-set paths travel to the front end in backslash form, each separator
// written as two backslashes.
std::string ResultSetID(const std::string& folder) {
  // For example a/b becomes a, two backslashes, b. Writing that value as JSON escapes each
  // backslash again, so the serialized text shows four.
  std::string out;
  for (char c : folder) {
    if (c == '/' || c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string ExportedFilesLine(const std::vector<std::string>& rows, const std::vector<std::string>& descriptions,
                              std::string_view root) {
  auto named = [&](const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(PathFromRoot(f, root));
    return fmt::format("{}", fmt::join(out, ", "));
  };
  // With fake result sets each statement's description has a file of its
  // own before its rows': the rows are what the user asked for.
  const char* what = descriptions.size() == 1 ? "the statement's description" : "the statements' descriptions";
  if (rows.empty()) return fmt::format("Success: result sets exported to {} ({} only)", named(descriptions), what);
  std::string line = "Success: result sets exported to " + named(rows);
  if (!descriptions.empty()) line += fmt::format("; {} to {}", what, named(descriptions));
  return line;
}

// Returns a copy made under the lock, so a METADATA handled meanwhile cannot change the text a
// caller holds.
std::string CurrentMetadata() {
  std::lock_guard<std::mutex> lock(MetadataMutex());
  return MetadataSlot();
}

Result<std::string> getMetadataString(const std::vector<query::ColumnMetadata>& columns,
                                      const std::string& folder, int64_t totalRowCount,
                                      int64_t chunkCount, int64_t rowLimit, uint64_t historyID,
                                      const std::string& chunkID) {
  using ojson = nlohmann::ordered_json;
  // An ordered_json keeps its keys in insertion order, so the order of these assignments is the
  // order in the text. Moving one changes what a reader by position sees.
  ojson j = ojson::object();
  j["resultSetID"] = ResultSetID(folder);
  j["historyID"] = historyID;
  j["chunkID"] = chunkID;
  j["sessionid"] = config::GetString("restsessionid");
  j["portnum"] = config::GetString("restport");
  j["dockermode"] = config::GetString("dockermode");
  j["totalRowCount"] = totalRowCount;
  j["chunkCount"] = chunkCount;
  j["rowLimit"] = rowLimit;
  if (columns.empty()) {
    j["columnMetadata"] = nullptr;
  } else {
    ojson cols = ojson::array();
    for (const auto& c : columns) cols.push_back(c.ToJSON());
    j["columnMetadata"] = std::move(cols);
  }
  // dump throws on invalid UTF-8, for instance a column name with the byte 0xFF. The exception
  // becomes an Error here instead of leaving the callback.
  try {
    return j.dump();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

RunSQLMessageHandler::RunSQLMessageHandler(std::shared_ptr<DataChannel> channel,
                                           std::function<void(int)> finished, MsgReceipt receipt)
    : channel_(std::move(channel)), finished_(std::move(finished)), receipt_(std::move(receipt)) {}

// The lock is held across the channel's close, so a second caller returns only once the channel is
// closed. Put does not take this lock, and a Put waiting for the reader therefore does not hold up
// Close.
void RunSQLMessageHandler::Close() {
  std::lock_guard<std::mutex> lock(close_mu_);
  if (closed_) return;
  channel_->Close();
  closed_ = true;
}

bool RunSQLMessageHandler::Closed() const {
  std::lock_guard<std::mutex> lock(close_mu_);
  return closed_;
}

void RunSQLMessageHandler::Put(DataMessage m) {
  if (!channel_->Send(std::move(m))) log::Debugf("Data channel closed: message dropped");
}

// Reports the code and leaves the channel alone. It may run more than once in a run: a
// cancellation followed by the end of results reports 1, then 0.
void RunSQLMessageHandler::Finished(int code) const {
  if (finished_) finished_(code);
}

std::vector<StatementAnswer> RunSQLMessageHandler::Answers() const {
  std::lock_guard<std::mutex> lock(answers_mu_);
  return answers_;
}

// Only the last answer counts: METADATA adds one that is not ended, and ENDOFRESULTSET marks it
// ended.
bool RunSQLMessageHandler::ResultSetCut() const {
  std::lock_guard<std::mutex> lock(answers_mu_);
  return !answers_.empty() && answers_.back().resultSet && !answers_.back().ended;
}

void RunSQLMessageHandler::Note(const query::RunResponse& r) {
  std::lock_guard<std::mutex> lock(answers_mu_);
  // The push_back calls below may move the vector's storage, so the cases that add an answer must
  // not use this pointer afterwards.
  StatementAnswer* last = answers_.empty() ? nullptr : &answers_.back();
  switch (r.responseType) {
    case query::METADATA: {
      StatementAnswer a;
      a.statement = r.statementNumber;
      a.resultSet = true;
      a.expected = r.expectedRowCount;
      answers_.push_back(a);
      break;
    }
    case query::ACTIVITYCOUNT: {
      StatementAnswer a;
      a.statement = r.statementNumber;
      a.activity = r.activityCount;
      answers_.push_back(a);
      break;
    }
    case query::ROWCOUNT:
      // The maximum keeps the count from falling when reports come out of order: 2000 followed by
      // 1000 stays 2000.
      if (last && last->resultSet && !last->ended) last->rows = std::max(last->rows, r.rowCount);
      break;
    case query::ENDOFRESULTSET:
      if (last && last->resultSet) {
        // The closing count is final and replaces the running one, even if it is lower.
        last->rows = r.rowCount;
        last->ended = true;
      }
      break;
    default:
      break;
  }
}

Error RunSQLMessageHandler::HandleMessage(const query::RunResponse& r) {
  Note(r);
  // Published as the cell's own output: the query task runs with the
  // kernel's output off the cell.
  if (!r.sentFiles.empty()) {
    if (Error e = receipt_.PublishWriteStream("stdout", query::SentFilesNotice(r.sentFiles)); !e.ok())
      log::Errorf("{}", e.Wrap("Unable to name the files sent to the database"));
  }
  switch (r.responseType) {
    case query::METADATA: {
      nlohmann::ordered_json cols = nlohmann::ordered_json::array();
      for (const auto& c : r.columnMetadata) cols.push_back(c.ToJSON());
      // The replace handler keeps this log line from throwing on invalid UTF-8, so that
      // getMetadataString gets to report the bad text as an Error.
      log::Debugf("Metadata = {}", cols.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      auto md = getMetadataString(r.columnMetadata, r.dbLocation, r.expectedRowCount, 0,
                                  r.rowLimit, r.historyId, "00001");
      if (!md.ok()) {
        // Clears the slot so that no later message carries the metadata of an earlier result set.
        SetCurrentMetadata("");
        return md.error();
      }
      SetCurrentMetadata(std::move(*md));
      return Error();
    }
    case query::ROWCOUNT: {
      // Only the first chunk is shown; the front end pages through the rest.
      if (r.chunkCount != 1 || r.dbLocation.empty()) return Error();
      log::Debugf("First chunk ready");
      auto chunk = query::GetInstance()->ReadChunk(Context::Background(), r.dbLocation, "", 1);
      if (!chunk.ok()) return chunk.error();
      log::Debugf("Writing chunk to data channel");
      DataMessage m;
      m.type = "resultset";
      m.metadata = CurrentMetadata();
      m.data = std::move(*chunk);
      Put(std::move(m));
      return Error();
    }
    case query::ACTIVITYCOUNT: {
      std::string text = r.exportedFiles.empty() && r.exportedDescriptions.empty()
                             ? fmt::format("Success: {} rows affected", r.activityCount)
                             : ExportedFilesLine(r.exportedFiles, r.exportedDescriptions,
                                                 config::GetString("jupyterlabroot"));
      log::Debugf("{}", text);
      DataMessage m;
      m.type = "activitycount";
      m.status = std::move(text);
      Put(std::move(m));
      return Error();
    }
    case query::ENDOFRESULTSET: {
      // A count other than 0 means that chunks were written, so there is no emptiness to report.
      if (r.chunkCount != 0) return Error();
      log::Debugf("Empty Result Set");
      DataMessage m;
      m.type = "warning";
      m.data = "Empty Result Set";
      Put(std::move(m));
      return Error();
    }
    case query::ENDOFRESULTS:
      // The code is reported before the close, so whoever started the run has it by the time the
      // reader sees the channel end.
      Finished(kEndDelivered);
      Close();
      return Error();
    case query::CANCELLED: {
      // The channel stays open so that the message below can be sent; closing it is left to
      // others, such as the reader.
      Finished(kEndCancelled);
      DataMessage m;
      m.type = "canceled";
      m.error = Error("Request Canceled");
      Put(std::move(m));
      return Error();
    }
    case query::EXCEPTION:
      Finished(kEndException);
      Close();
      return Error(r.exception);
    case query::WARNING: {
      log::Debugf("Handle Warning: {} ", r.warningMessage);
      DataMessage m;
      m.type = "warning";
      m.data = r.warningMessage;
      Put(std::move(m));
      return Error();
    }
    default:
      // The channel stays open here too, and a later ENDOFRESULTS can still end the run with code
      // 0.
      Finished(kEndUnknown);
      return Error::Format("Unknown response type: {}", query::ResponseTypeName(r.responseType));
  }
}

}  // namespace kv::jupyterkernel
