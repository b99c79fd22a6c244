// The data queue of one SQL run: DataMessages from the run (the query
// service's worker and the cell's query task) to the cell's reader, one at a
// time. A send puts its message in the queue's one slot and returns; the next
// send waits until the reader has taken it, so at most one message waits and
// a run that outpaces its reader is held back. The run thus goes on storing
// its result while the reader publishes it, instead of waiting to be
// scheduled again after the reader took it. A message sent before the run
// closed the queue is still taken; after the reader closed it, sends are
// dropped at once instead of blocking: a run that outlives its reader (the
// cell ended on an error or a cancel) just finishes.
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

  // Puts `m` in the slot once it is free; false (and `m` dropped) when the
  // channel is or becomes closed first.
  bool Send(DataMessage m);
  // The next message, or nullopt once the channel is closed and empty.
  std::optional<DataMessage> Receive();
  // Wakes every waiting sender and reader. Idempotent.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<DataMessage> slot_;
  bool closed_ = false;
};

}  // namespace kv::jupyterkernel
