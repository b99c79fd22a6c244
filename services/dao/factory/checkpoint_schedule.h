// When the history log's checkpoint may run.
//
// The checkpoint ends with a write of its own that starts the log over, and
// that write holds the log's write lock while it syncs: a history entry
// written meanwhile (a cell's first, before its request leaves) waits for
// the disk. So once `every` commits are in the log, the checkpoint waits for
// the store to be quiet, no commit for `quiet`, as between a user's cells.
// A run of cells that never pauses has its log written back all the same
// once `anyway` commits are in it, which bounds the log's size.
#pragma once

#include <chrono>

namespace kv::dao::factory {

class CheckpointSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  CheckpointSchedule(int every, int anyway, Clock::duration quiet) : every_(every), anyway_(anyway), quiet_(quiet) {}

  // A commit into the log at `now`; true when it is the one that makes the
  // checkpoint due at once (`anyway` commits).
  bool Committed(Clock::time_point now) {
    last_ = now;
    return ++commits_ == anyway_;
  }
  // A checkpoint is to come.
  bool Pending() const { return commits_ >= every_; }
  // When the pending checkpoint may run; a later commit moves it.
  Clock::time_point RunsAt() const { return commits_ >= anyway_ ? last_ : last_ + quiet_; }
  // The checkpoint starts: the commits from now on count for the next one.
  void Started() { commits_ = 0; }

 private:
  const int every_, anyway_;
  const Clock::duration quiet_;
  int commits_ = 0;
  Clock::time_point last_{};
};

}  // namespace kv::dao::factory
