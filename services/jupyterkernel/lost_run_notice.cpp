/*
 * Builds the text a cell shows after its connection was lost and re-established. LostRunNotice
 * first corrects the kind when there are no answers, then picks a fixed text by kind. For answered
 * runs it appends one AnswerLine per statement, and for rolled-back ones at most a line about a
 * cut last result.
 */
#include "services/jupyterkernel/lost_run_notice.h"

#include <fmt/format.h>

namespace kv::jupyterkernel {

namespace {

std::string Rows(int64_t n) { return fmt::format("{} {}", n, n == 1 ? "row" : "rows"); }

std::string AnswerLine(const StatementAnswer& a, size_t position) {
  // Without a number from the database the place in the list is used, counted from one: position 1
  // gives "Statement 2".
  const int64_t n = a.statement > 0 ? a.statement : static_cast<int64_t>(position) + 1;
  if (!a.resultSet) return fmt::format("Statement {} was answered: {} affected.", n, Rows(a.activity));
  if (a.ended) return fmt::format("Statement {} was answered: {}.", n, Rows(a.rows));
  // With rows 40 and expected 100 this reads "cut after 40 of 100 rows"; the noun follows the
  // expected count.
  return fmt::format("Statement {} was cut after {} of {}: the result shown is a part.", n, a.rows, Rows(a.expected));
}

}  // namespace

std::string LostRunNotice(const std::string& profile, LostRun kind, const std::vector<StatementAnswer>& answers) {
  if (kind == LostRun::kAnswered && answers.empty()) kind = LostRun::kUnanswered;
  // This also guarantees that answers.back() in the kRolledBack case has an element to return.
  if (kind == LostRun::kRolledBack && answers.empty()) kind = LostRun::kNotRun;
  switch (kind) {
    case LostRun::kNotRun:
      return fmt::format("Connection '{}' re-established; the cell was not run. Run it again.", profile);
    case LostRun::kUnanswered:
      return fmt::format(
          "Connection '{}' re-established. The connection was lost before the database answered the cell: the "
          "database may have run it. Look at what the cell changes before you run it again.",
          profile);
    case LostRun::kRolledBack: {
      std::string text = fmt::format(
          "Connection '{}' re-established. The connection was lost while the cell's answers came, with the "
          "session's transaction open (autocommit off): the database rolls back what the session had not "
          "committed, this cell's work with it. Run it again.",
          profile);
      const StatementAnswer& last = answers.back();
      // Complete answers are not listed here since their work is undone; a cut last result is
      // mentioned because the user sees a part of it.
      if (last.resultSet && !last.ended) text += "\n" + AnswerLine(last, answers.size() - 1);
      return text;
    }
    case LostRun::kAnswered:
      break;
  }
  std::string text = fmt::format(
      "Connection '{}' re-established. The connection was lost while the cell's answers came; the cell was not run "
      "again.",
      profile);
  for (size_t i = 0; i < answers.size(); ++i) text += "\n" + AnswerLine(answers[i], i);
  return text;
}

}  // namespace kv::jupyterkernel
