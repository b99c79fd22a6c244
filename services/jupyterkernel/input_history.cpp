/*
 * Keeps the inputs of executed cells in a bounded queue and answers history requests from it.
 * Record appends at the back and drops from the front, so the queue stays in the order of
 * recording, and Reply picks entries by tail, range or search before turning them into JSON. One
 * mutex guards the queue for both. Request members that are missing or of the wrong type fall back
 * to defaults instead of failing the request.
 */
#include "services/jupyterkernel/input_history.h"

#include <fnmatch.h>

#include <set>
#include <vector>

namespace kv::jupyterkernel {

using json = nlohmann::json;

namespace {

// A member of the request, or `fallback` when it is missing or of another type.
int64_t Int(const json& c, const char* key, int64_t fallback) {
  auto it = c.find(key);
  // A null or a fraction such as 2.0 is not an integer here and gives the fallback.
  return it != c.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}
bool Bool(const json& c, const char* key) {
  auto it = c.find(key);
  return it != c.end() && it->is_boolean() && it->get<bool>();
}
std::string Text(const json& c, const char* key) {
  auto it = c.find(key);
  return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

InputHistory& InputHistory::Instance() {
  static InputHistory h;
  return h;
}

void InputHistory::Record(int64_t executionCount, std::string input) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back({executionCount, std::move(input)});
  // One entry is added per call, so dropping one is enough to hold the limit.
  if (entries_.size() > kLimit) entries_.pop_front();
}

void InputHistory::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

json InputHistory::Reply(const json& request) const {
  // A request that is not an object becomes an empty one; its type is then empty, no branch below
  // matches, and the reply is ok with no entries.
  const json c = request.is_object() ? request : json::object();
  const std::string type = Text(c, "hist_access_type");
  const bool output = Bool(c, "output");
  std::vector<const Entry*> chosen;
  // Held until the reply is built, because chosen points into entries_ and a Record in between
  // could drop an entry it points to.
  std::lock_guard<std::mutex> lock(mu_);
  // The last n of `from` (all of them when n is missing or not above 0).
  auto last = [](std::vector<const Entry*> from, int64_t n) {
    // The test for n above 0 comes before the cast, which would turn a negative n into a huge one.
    // With 4 entries and n = 2 the first 2 are erased.
    if (n > 0 && static_cast<std::size_t>(n) < from.size()) from.erase(from.begin(), from.end() - n);
    return from;
  };
  if (type == "tail") {
    for (const Entry& e : entries_) chosen.push_back(&e);
    chosen = last(std::move(chosen), Int(c, "n", 0));
  } else if (type == "range") {
    const int64_t session = Int(c, "session", 0);
    if (session == 0 || session == kSession) {
      const int64_t start = Int(c, "start", 0);
      const int64_t stop = Int(c, "stop", INT64_MAX);
      for (const Entry& e : entries_)
        if (e.count >= start && e.count < stop) chosen.push_back(&e);
    }
  } else if (type == "search") {
    const std::string pattern = Text(c, "pattern").empty() ? "*" : Text(c, "pattern");
    std::vector<const Entry*> found;
    for (const Entry& e : entries_)
      if (::fnmatch(pattern.c_str(), e.input.c_str(), 0) == 0) found.push_back(&e);
    if (Bool(c, "unique")) {
      // The latest of each text, in the order of those.
      std::set<std::string> seen;
      std::vector<const Entry*> unique;
      // Walks from the newest, so the first sight of a text is its latest run, and inserting at
      // the front restores the order. For counts 1 and 3 of "%help" and 5 of "%helpme" it keeps 5,
      // then 3, skips 1, and yields 3, 5.
      for (auto it = found.rbegin(); it != found.rend(); ++it)
        if (seen.insert((*it)->input).second) unique.insert(unique.begin(), *it);
      found = std::move(unique);
    }
    // Cut after the duplicates are gone, so n counts distinct texts when unique is set.
    chosen = last(std::move(found), Int(c, "n", 0));
  }
  json history = json::array();
  for (const Entry* e : chosen) {
    history.push_back(output ? json::array({kSession, e->count, json::array({e->input, nullptr})})
                             : json::array({kSession, e->count, e->input}));
  }
  return json{{"status", "ok"}, {"history", std::move(history)}};
}

}  // namespace kv::jupyterkernel
