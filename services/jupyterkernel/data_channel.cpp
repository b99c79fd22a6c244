/*
 * Hands messages over through one slot guarded by one mutex; senders and receivers share a
 * condition variable, so every change wakes all waiters and each rechecks its own condition.
 */
#include "services/jupyterkernel/data_channel.h"

namespace kv::jupyterkernel {

bool DataChannel::Send(DataMessage m) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !slot_.has_value(); });
  // Tested before the slot is written, because the wait also ends on a close while the slot is
  // full.
  if (closed_) return false;
  slot_ = std::move(m);
  cv_.notify_all();
  return true;
}

std::optional<DataMessage> DataChannel::Receive() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return closed_ || slot_.has_value(); });
  // What the run sent before it closed the channel is still delivered.
  if (!slot_.has_value()) return std::nullopt;
  DataMessage m = std::move(*slot_);
  slot_.reset();
  cv_.notify_all();
  return m;
}

void DataChannel::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool DataChannel::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

}  // namespace kv::jupyterkernel
