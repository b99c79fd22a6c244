// One lock for every lex and parse in the process. The 4.9 runtime grows the
// DFA and prediction-context caches that all lexers and parsers of a grammar
// share without synchronising, so two parses at once can corrupt them.
#pragma once

#include <mutex>

namespace kv::korvelinparser {

// Recursive, so that a parse that lexes (or a rule that nests a parse) takes
// it again without deadlock.
std::recursive_mutex& GrammarMutex();
inline std::unique_lock<std::recursive_mutex> LockGrammar() { return std::unique_lock(GrammarMutex()); }

}  // namespace kv::korvelinparser
