// The memory of long walks that the cached predictions of the SQL grammar
// share between the run time's DFA states (two_stage_parse.cpp) and the
// SllAutomaton's (sll_automaton.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dfa/DFAState.h"
#include "korvelinparser/two_stage_parse.h"

namespace kv::korvelinparser {

// How the cached walks that passed a statement end went on, by the state
// they were in there (a DFA state of the run time or of the automaton): the
// prediction they made or the state that needed full context. (The
// grammar's table names and primaries are such decisions: SLL cannot tell
// whether a name is qualified before the end of the input.) Kept for one
// stage of one parse: its tokens do not change, and edges are only ever
// added, so a walk that got that far goes on the same way. Walks that left
// the caches are not kept.
class PredictionSimulator::WalkEnds {
 public:
  struct End {
    size_t alt;                          // the prediction, or
    antlr4::dfa::DFAState* fullContext;  // the state that needs full context
  };
  const End* Find(const void* d, size_t at) const {
    auto it = ends_.find(Key{d, at});
    return it == ends_.end() ? nullptr : &it->second;
  }
  // The walk now ending passed the statement ends in `crossed`.
  void Remember(const End& end) {
    for (const auto& [d, at] : crossed) ends_.emplace(Key{d, at}, end);
  }
  static size_t Reached(const End& end, antlr4::dfa::DFAState** fullContext) {
    if (end.fullContext != nullptr) *fullContext = end.fullContext;
    return end.alt;
  }
  void Clear() { ends_.clear(); }
  std::vector<std::pair<const void*, size_t>> crossed;

 private:
  struct Key {
    const void* d;
    size_t at;
    bool operator==(const Key& o) const { return d == o.d && at == o.at; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return (reinterpret_cast<uintptr_t>(k.d) >> 4) * 0x9E3779B97F4A7C15ull ^ k.at * 0xC2B2AE3D27D4EB4Full;
    }
  };
  std::unordered_map<Key, End, KeyHash> ends_;
};

}  // namespace kv::korvelinparser
