/*
 * Hands every caller the same recursive mutex.
 */
#include "korvelinparser/grammar_lock.h"

namespace kv::korvelinparser {

std::recursive_mutex& GrammarMutex() {
  // Built once, on first call, even if threads race.
  static std::recursive_mutex mu;
  return mu;
}

}  // namespace kv::korvelinparser
