// RunSQLMessageHandler: the query service's callback for one cell's SQL run.
// It turns the run's responses into DataMessages on the cell's data channel
// (the first chunk of each result set with its metadata, activity counts,
// warnings, the cancellation), tells the magic that started the run how it
// ended, and owns the one close of the channel.
//
// End codes passed to the end callback: 0 all results delivered, 1 cancelled,
// 2 the run reported an exception, 3 the run failed (the query task's), 4 a
// response of an unknown type.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/jupyterkernel/data_channel.h"
#include "services/jupyterkernel/lost_run_notice.h"
#include "services/jupyterkernel/msg_receipt.h"
#include "services/query/query_service.h"
#include "util/error.h"

namespace kv::jupyterkernel {

enum EndCode { kEndDelivered = 0, kEndCancelled = 1, kEndException = 2, kEndFailed = 3, kEndUnknown = 4 };

class RunSQLMessageHandler : public query::MessageHandler {
 public:
  RunSQLMessageHandler(std::shared_ptr<DataChannel> channel, std::function<void(int)> finished,
                       MsgReceipt receipt);

  Error HandleMessage(const query::RunResponse& response) override;

  // Closes the channel unless it is closed already: the test and the close
  // are one step, so the three parties that may close it close it once.
  void Close();
  bool Closed() const;

  // Puts `m` on the channel (waits for the reader); dropped once closed.
  void Put(DataMessage m);
  DataChannel& Channel() { return *channel_; }
  void Finished(int code) const;
  const MsgReceipt& Receipt() const { return receipt_; }

  // The statements the run's answers told of so far, in order: what a cell
  // whose connection was lost can say ran.
  std::vector<StatementAnswer> Answers() const;
  // A result set began and has not ended: the part shown is all it has.
  bool ResultSetCut() const;

 private:
  void Note(const query::RunResponse& r);

  std::shared_ptr<DataChannel> channel_;
  std::function<void(int)> finished_;
  MsgReceipt receipt_;
  mutable std::mutex close_mu_;
  bool closed_ = false;
  mutable std::mutex answers_mu_;  // reports come from the run and its chunk writer
  std::vector<StatementAnswer> answers_;
};

// The result-set metadata text, one compact JSON object with its keys in a
// fixed order (the front end reads it by position as well as by name).
Result<std::string> getMetadataString(const std::vector<query::ColumnMetadata>& columns,
                                      const std::string& folder, int64_t totalRowCount,
                                      int64_t chunkCount, int64_t rowLimit, uint64_t historyID,
                                      const std::string& chunkID);

// The metadata of the most recent result set (what every "resultset"
// message carries).
std::string CurrentMetadata();

// The line of a request whose result sets went to CSV files: the files of
// rows first, then those of the statements' descriptions, each named from
// the JupyterLab root (`root`) when inside it.
std::string ExportedFilesLine(const std::vector<std::string>& rows, const std::vector<std::string>& descriptions,
                              std::string_view root);

}  // namespace kv::jupyterkernel
