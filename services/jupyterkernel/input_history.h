// The cells this kernel has run, as the messaging protocol's history_request
// asks for them: a console's up-arrow and "search" read them. Each entry is
// the cell's execution count and its text as the front end echoes it
// (passwords masked). The history lives as long as the kernel process; a
// restarted kernel starts a new one. Only the inputs are kept: an entry's
// output, when asked for, is null.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::jupyterkernel {

class InputHistory {
 public:
  // The number this kernel gives its one session in replies; a request may
  // also name it 0, the protocol's "current session".
  static constexpr int kSession = 1;
  // The oldest entries go beyond this many.
  static constexpr std::size_t kLimit = 10000;

  static InputHistory& Instance();
  InputHistory() = default;
  InputHistory(const InputHistory&) = delete;
  InputHistory& operator=(const InputHistory&) = delete;

  void Record(int64_t executionCount, std::string input);
  // The content of history_reply for a history_request's content: "tail"
  // (the last n), "range" (session, start, stop: counts start <= c < stop)
  // or "search" (a glob pattern over the inputs, unique, the last n).
  nlohmann::json Reply(const nlohmann::json& request) const;
  void Clear();

 private:
  struct Entry {
    int64_t count;
    std::string input;
  };
  mutable std::mutex mu_;
  std::deque<Entry> entries_;
};

}  // namespace kv::jupyterkernel
