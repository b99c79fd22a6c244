// What a cell says when its connection was lost while it ran, once the
// connection is re-established: only what the kernel knows. The cell is
// never run again by itself; the text tells the user whether running it
// again repeats what it did.
//   - the request never took effect (not sent, or left uncommitted by a lost
//     session, which the database rolls back): "the cell was not run";
//   - it was sent and no answer came: the database may have run it;
//   - answers came, in a transaction left open (autocommit off) that the
//     cell did not end: the database rolls it back, so nothing of it stays;
//   - other answers came: each answered statement with its count, and where
//     the cut one stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::jupyterkernel {

// One statement of the request as far as its answer came.
struct StatementAnswer {
  int64_t statement = 0;    // the database's number of it (0: not given)
  bool resultSet = false;   // rows, rather than an activity count
  int64_t rows = 0;         // rows received
  int64_t expected = 0;     // rows the database announced for the set
  bool ended = false;       // the result set came whole
  int64_t activity = 0;     // rows affected
};

enum class LostRun {
  kNotRun,      // nothing of the request took effect
  kUnanswered,  // sent; no answer came
  kRolledBack,  // answers came; the open transaction is rolled back
  kAnswered,    // answers came before the loss
};

std::string LostRunNotice(const std::string& profile, LostRun kind, const std::vector<StatementAnswer>& answers);

}  // namespace kv::jupyterkernel
