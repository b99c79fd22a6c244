// The data queue of one SQL run: an unbuffered hand-over of DataMessages from
// the run (the query service's worker and the cell's query task) to the
// cell's reader. A send returns once the reader has taken the message, so a
// run waits while its result is published and results are never buffered.
// After Close, sends are dropped at once instead of blocking: a run that
// outlives its reader (the cell ended on an error or a cancel) just finishes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "services/jupyterkernel/msg_receipt.h"

namespace kv::jupyterkernel {

class DataChannel {
 public:
  DataChannel() = default;
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  // Hands `m` to the reader; false (and `m` dropped) when the channel is or
  // becomes closed first.
  bool Send(DataMessage m);
  // The next message, or nullopt once the channel is closed.
  std::optional<DataMessage> Receive();
  // Wakes every waiting sender and reader. Idempotent.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<DataMessage> slot_;
  uint64_t sent_ = 0, taken_ = 0;
  bool closed_ = false;
};

}  // namespace kv::jupyterkernel
