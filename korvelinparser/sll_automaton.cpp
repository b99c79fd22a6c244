#include "korvelinparser/sll_automaton.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

#include "NoViableAltException.h"
#include "Parser.h"
#include "ParserRuleContext.h"
#include "Token.h"
#include "atn/ATN.h"
#include "atn/ATNConfig.h"
#include "atn/ATNConfigSet.h"
#include "atn/ATNState.h"
#include "atn/AtomTransition.h"
#include "atn/BlockStartState.h"
#include "atn/EpsilonTransition.h"
#include "atn/ParserATNSimulator.h"
#include "atn/PrecedencePredicateTransition.h"
#include "atn/PredicateTransition.h"
#include "atn/PredictionContext.h"
#include "atn/RangeTransition.h"
#include "atn/RuleTransition.h"
#include "atn/SemanticContext.h"
#include "atn/SetTransition.h"
#include "atn/StarLoopEntryState.h"
#include "atn/Transition.h"
#include "dfa/DFA.h"
#include "korvelinparser/owning_parser.h"
#include "korvelinparser/two_stage_parse.h"
#include "korvelinparser/walk_ends.h"
#include "misc/IntervalSet.h"

namespace kv::korvelinparser {

// Named rather than anonymous: SllAutomaton's tables, declared in the header,
// hold these types as members.
namespace sll {

using antlr4::atn::ATNState;
using antlr4::atn::SemanticContext;
using antlr4::atn::Transition;
using Config = SllAutomaton::Config;

constexpr uint32_t kEmpty = 0;   // the empty context: in SLL, any call stack
constexpr uint32_t kBottom = 1;  // in a recorded closure: the stack it was entered with
constexpr uint32_t kNone = 0;   // no semantic context
// A full-context entry for the empty stack ($) and its parent.
constexpr uint32_t kDollar = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoParent = std::numeric_limits<uint32_t>::max();
// The bit of the run time's reachesIntoOuterContext that suppresses the
// precedence filter (checked against the run time when an automaton is made).
constexpr uint32_t kSuppressed = 0x40000000;
constexpr size_t kInvalidAlt = 0;  // ATN::INVALID_ALT_NUMBER

constexpr size_t kEof = antlr4::Token::EOF;

[[gnu::always_inline]] inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

bool OutOfRule(const Config& c) { return (c.reaches & ~kSuppressed) > 0; }

// An open-addressed map from a key of two words to a 32-bit value, whose
// slots in use are listed so that clearing costs what was put in.
class PairMap {
 public:
  static constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
  // The value already there, or kAbsent after putting `value`.
  uint32_t Put(uint64_t a, uint64_t b, uint32_t value) {
    if ((used_.size() + 1) * 2 > slots_.size()) Grow();
    for (size_t i = Hash(a, b) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{a, b, value, 1};
        used_.push_back(static_cast<uint32_t>(i));
        return kAbsent;
      }
      if (s.a == a && s.b == b) return s.value;
    }
  }
  uint32_t Find(uint64_t a, uint64_t b) const {
    if (slots_.empty()) return kAbsent;
    for (size_t i = Hash(a, b) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used) return kAbsent;
      if (s.a == a && s.b == b) return s.value;
    }
  }
  // Replaces the value of a key that is there.
  void Set(uint64_t a, uint64_t b, uint32_t value) {
    for (size_t i = Hash(a, b) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.used && s.a == a && s.b == b) {
        s.value = value;
        return;
      }
    }
  }
  void Clear() {
    for (uint32_t i : used_) slots_[i].used = 0;
    used_.clear();
  }
  // Room for as many keys again as it holds, and some, without growing.
  void Headroom() {
    size_t size = std::max<size_t>(slots_.size(), 64);
    while (used_.size() * 4 > size) size *= 2;
    if (size != slots_.size()) Rehash(size);
  }

 private:
  struct Slot {
    uint64_t a = 0, b = 0;
    uint32_t value = 0, used = 0;
  };
  static size_t Hash(uint64_t a, uint64_t b) {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29) ^ (h >> 47));
  }
  __attribute__((noinline)) void Grow() { Rehash(slots_.empty() ? 64 : slots_.size() * 2); }
  void Rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    mask_ = slots_.size() - 1;
    used_.clear();
    for (const Slot& s : old)
      if (s.used) Put(s.a, s.b, s.value);
  }
  std::vector<Slot> slots_;
  std::vector<uint32_t> used_;
  size_t mask_ = 0;
};

// The maps of the interned contexts below hold a hundred thousand keys and
// more once a kernel has served a few cells, and a new cell makes tens of
// thousands of new contexts, each after look-ups that find nothing. A slot
// read is then most often a miss of every cache, so their slots are as
// small as the keys allow, and which slots are in use is a bit each: a
// probe for a key not there mostly ends at a free slot without reading it
// (the bits of a large map stay in the cache where its slots do not).
class Occupancy {
 public:
  void Reset(size_t slots) { bits_.assign((slots + 63) / 64, 0); }
  bool Test(size_t i) const { return ((bits_[i >> 6] >> (i & 63)) & 1) != 0; }
  void Mark(size_t i) { bits_[i >> 6] |= uint64_t{1} << (i & 63); }

 private:
  std::vector<uint64_t> bits_;
};

// From two 32-bit words to a 32-bit value.
class WordPairMap {
 public:
  static constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
  // The value already there, or kAbsent after putting `value`.
  uint32_t Put(uint32_t a, uint32_t b, uint32_t value) {
    if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
    for (size_t i = Index(a, b);; i = (i + 1) & mask_) {
      if (!used_.Test(i)) {
        used_.Mark(i);
        slots_[i] = Slot{a, b, value};
        ++count_;
        return kAbsent;
      }
      const Slot& s = slots_[i];
      if (s.a == a && s.b == b) return s.value;
    }
  }
  // Replaces the value of a key that is there.
  void Set(uint32_t a, uint32_t b, uint32_t value) {
    for (size_t i = Index(a, b);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (used_.Test(i) && s.a == a && s.b == b) {
        s.value = value;
        return;
      }
    }
  }
  void Clear() {
    slots_.clear();
    used_.Reset(0);
    count_ = 0;
  }
  // Room for as many keys again as it holds, and some, without growing.
  void Headroom() {
    size_t size = std::max<size_t>(slots_.size(), 64);
    while (count_ * 4 > size) size *= 2;
    if (size != slots_.size()) Rehash(size);
  }

 private:
  struct Slot {
    uint32_t a = 0, b = 0, value = 0;
  };
  size_t Index(uint32_t a, uint32_t b) const {
    return static_cast<size_t>(Mix(uint64_t{a} << 32 | b)) & mask_;
  }
  __attribute__((noinline)) void Rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    const Occupancy oldUsed = std::move(used_);
    slots_.assign(size, Slot{});
    used_.Reset(size);
    mask_ = size - 1;
    count_ = 0;
    for (size_t i = 0; i < old.size(); ++i)
      if (oldUsed.Test(i)) Put(old[i].a, old[i].b, old[i].value);
  }
  std::vector<Slot> slots_;
  Occupancy used_;
  size_t count_ = 0;
  size_t mask_ = 0;
};

// Prediction contexts, interned: a context is its entries (return state,
// parent) sorted by return state; the empty context, number 0, has none.
// In SLL it stands for any stack (the wildcard root); the full-context
// merges of the SLL conflict test of predicated sets also make entries for
// the empty stack ($, always last, with no parent).
class Contexts {
 public:
  Contexts() { Clear(); }
  void Clear() {
    spans_.assign(2, Span{});
    content_.clear();
    byContent_.clear();
    contentUsed_.Reset(0);
    contentMask_ = 0;
    merges_.Clear();
    fullMerges_.Clear();
    recent_.assign(kRecent, Recent{});
    recentSubstitutions_.assign(kRecent, Recent{});
  }
  void Headroom() {
    size_t size = std::max<size_t>(byContent_.size(), 64);
    while (spans_.size() * 4 > size) size *= 2;
    if (size != byContent_.size()) Reindex(size);
    for (WordPairMap* m : {&merges_, &fullMerges_}) m->Headroom();
    // Written, not only reserved: see SllAutomaton::Prepare.
    auto written = [](auto& v) {
      const size_t n = v.size();
      v.resize(std::max<size_t>(n * 2, 64));
      v.resize(n);
    };
    written(spans_);
    written(content_);
  }
  uint32_t Size(uint32_t c) const { return spans_[c].size; }
  uint32_t ReturnState(uint32_t c, uint32_t i) const { return content_[spans_[c].begin + i].first; }
  uint32_t Parent(uint32_t c, uint32_t i) const { return content_[spans_[c].begin + i].second; }

  uint32_t Push(uint32_t parent, uint32_t returnState) {
    std::pair<uint32_t, uint32_t> e{returnState, parent};
    return Intern(&e, 1);
  }
  uint32_t Intern(const std::pair<uint32_t, uint32_t>* e, uint32_t n) {
    if ((spans_.size() + 1) * 2 > byContent_.size()) Reindex(byContent_.empty() ? 64 : byContent_.size() * 2);
    const uint64_t h = ContentHash(e, n);
    const auto tag = static_cast<uint32_t>(h);
    for (size_t i = static_cast<size_t>(h >> 32) & contentMask_;; i = (i + 1) & contentMask_) {
      if (!contentUsed_.Test(i)) {
        contentUsed_.Mark(i);
        byContent_[i] = Indexed{tag, static_cast<uint32_t>(spans_.size())};
        break;
      }
      const Indexed& slot = byContent_[i];
      if (slot.tag != tag) continue;
      const Span held = spans_[slot.id];
      if (held.size == n && std::equal(e, e + n, content_.begin() + held.begin)) return slot.id;
    }
    const auto id = static_cast<uint32_t>(spans_.size());
    spans_.push_back(Span{static_cast<uint32_t>(content_.size()), n});
    content_.insert(content_.end(), e, e + n);
    return id;
  }

  // The run time's merge with a wildcard root: the empty context absorbs
  // any other, entries of one return state merge their parents.
  uint32_t Merge(uint32_t a, uint32_t b) {
    if (a == b) return a;
    if (a == kEmpty || b == kEmpty) return kEmpty;
    const uint64_t key = a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
    const auto low = static_cast<uint32_t>(key >> 32), high = static_cast<uint32_t>(key);
    Recent& recent = recent_[Mix(key) & (kRecent - 1)];
    if (recent.key == key) return recent.merged;
    const uint32_t hit = merges_.Put(low, high, WordPairMap::kAbsent);
    if (hit != WordPairMap::kAbsent) {
      recent = Recent{key, hit};
      return hit;
    }
    Entries scratch(*this);
    std::vector<std::pair<uint32_t, uint32_t>>& e = scratch.e;
    uint32_t i = 0, j = 0;
    while (i < Size(a) && j < Size(b)) {
      const uint32_t ra = ReturnState(a, i), rb = ReturnState(b, j);
      if (ra == rb) {
        const uint32_t pa = Parent(a, i++), pb = Parent(b, j++);
        e.emplace_back(ra, pa == pb ? pa : Merge(pa, pb));
      } else if (ra < rb) {
        e.emplace_back(ra, Parent(a, i++));
      } else {
        e.emplace_back(rb, Parent(b, j++));
      }
    }
    for (; i < Size(a); ++i) e.emplace_back(ReturnState(a, i), Parent(a, i));
    for (; j < Size(b); ++j) e.emplace_back(ReturnState(b, j), Parent(b, j));
    const uint32_t merged = Intern(e.data(), static_cast<uint32_t>(e.size()));
    merges_.Set(low, high, merged);
    recent_[Mix(key) & (kRecent - 1)] = Recent{key, merged};
    return merged;
  }

  // `c` (a context of a recorded closure) with `x` for kBottom. Only the
  // recent substitutions are kept: a new cell's are nearly all new (one
  // in twenty was found in a table of them all, whose every probe missed
  // the cache), and the recent ones hold the repeats a substitution's own
  // recursion meets (a recorded closure's contexts are a few calls deep).
  uint32_t Substitute(uint32_t c, uint32_t x) {
    if (c == kBottom) return x;
    const uint64_t key = uint64_t{c} << 32 | x;
    Recent& recent = recentSubstitutions_[Mix(key) & (kRecent - 1)];
    if (recent.key == key) return recent.merged;
    Entries scratch(*this);
    std::vector<std::pair<uint32_t, uint32_t>>& e = scratch.e;
    for (uint32_t k = 0; k < Size(c); ++k) e.emplace_back(ReturnState(c, k), Parent(c, k));
    for (auto& entry : e) entry.second = Substitute(entry.second, x);
    const uint32_t result = Intern(e.data(), static_cast<uint32_t>(e.size()));
    recentSubstitutions_[Mix(key) & (kRecent - 1)] = Recent{key, result};
    return result;
  }

  // The run time's merge without a wildcard root: the empty stack is an
  // entry of its own ($ + x = [x, $]).
  uint32_t FullMerge(uint32_t a, uint32_t b) {
    if (a == b) return a;
    const uint32_t hit = fullMerges_.Put(a, b, WordPairMap::kAbsent);
    if (hit != WordPairMap::kAbsent) return hit;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    auto entries = [&](uint32_t c, std::vector<std::pair<uint32_t, uint32_t>>& out) {
      if (c == kEmpty) {
        out.emplace_back(kDollar, kNoParent);
        return;
      }
      for (uint32_t k = 0; k < Size(c); ++k) out.emplace_back(ReturnState(c, k), Parent(c, k));
    };
    const bool singletons = (a == kEmpty || Size(a) == 1) && (b == kEmpty || Size(b) == 1);
    if (singletons && (a == kEmpty || b == kEmpty)) {
      // $ + x = [x, $]
      entries(a == kEmpty ? b : a, e);
      e.emplace_back(kDollar, kNoParent);
    } else {
      std::vector<std::pair<uint32_t, uint32_t>> x, y;
      entries(a, x);
      entries(b, y);
      size_t i = 0, j = 0;
      while (i < x.size() && j < y.size()) {
        if (x[i].first == y[j].first) {
          const uint32_t pa = x[i].second, pb = y[j].second;
          e.emplace_back(x[i].first, pa == pb ? pa : FullMerge(pa, pb));
          ++i;
          ++j;
        } else if (x[i].first < y[j].first) {
          e.push_back(x[i++]);
        } else {
          e.push_back(y[j++]);
        }
      }
      for (; i < x.size(); ++i) e.push_back(x[i]);
      for (; j < y.size(); ++j) e.push_back(y[j]);
    }
    const uint32_t merged = Intern(e.data(), static_cast<uint32_t>(e.size()));
    fullMerges_.Set(a, b, merged);
    return merged;
  }

 private:
  static uint64_t ContentHash(const std::pair<uint32_t, uint32_t>* e, uint32_t n) {
    uint64_t h = n;
    for (uint32_t k = 0; k < n; ++k) h = Mix(h ^ (uint64_t{e[k].first} << 32 | e[k].second));
    return h;
  }
  __attribute__((noinline)) void Reindex(size_t size) {
    byContent_.assign(size, Indexed{});
    contentUsed_.Reset(size);
    contentMask_ = size - 1;
    for (uint32_t c = 2; c < spans_.size(); ++c) {
      const uint64_t h = ContentHash(content_.data() + spans_[c].begin, spans_[c].size);
      size_t i = static_cast<size_t>(h >> 32) & contentMask_;
      while (contentUsed_.Test(i)) i = (i + 1) & contentMask_;
      contentUsed_.Mark(i);
      byContent_[i] = Indexed{static_cast<uint32_t>(h), c};
    }
  }
  // The entries a merge or substitution builds, one vector per depth of
  // its recursion, kept: most contexts a new cell makes come from these,
  // and each was an allocation. (Each apart: a deeper one is added while
  // the shallower ones are in use.)
  struct Entries {
    Contexts& of;
    std::vector<std::pair<uint32_t, uint32_t>>& e;
    explicit Entries(Contexts& c) : of(c), e(c.TakeEntries()) {}
    ~Entries() { --of.entriesDepth_; }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
  };
  std::vector<std::pair<uint32_t, uint32_t>>& TakeEntries() {
    if (entriesDepth_ == entries_.size())
      entries_.push_back(std::make_unique<std::vector<std::pair<uint32_t, uint32_t>>>());
    std::vector<std::pair<uint32_t, uint32_t>>& e = *entries_[entriesDepth_++];
    e.clear();
    return e;
  }
  std::vector<std::unique_ptr<std::vector<std::pair<uint32_t, uint32_t>>>> entries_;
  size_t entriesDepth_ = 0;

  // A context's entries are a span of `content_`: its (return state,
  // parent) pairs side by side, as reading one needs both.
  struct Span {
    uint32_t begin = 0, size = 0;
  };
  std::vector<Span> spans_;
  std::vector<std::pair<uint32_t, uint32_t>> content_;
  // The contexts by their contents' hash: part of the hash, and the context.
  struct Indexed {
    uint32_t tag = 0, id = 0;
  };
  std::vector<Indexed> byContent_;
  Occupancy contentUsed_;
  size_t contentMask_ = 0;
  WordPairMap merges_, fullMerges_;
  // The merges and substitutions met lately, the merges before the table
  // of all (which is large).
  static constexpr size_t kRecent = 4096;
  struct Recent {
    uint64_t key = 0;  // never a key: a merge has two different contexts
    uint32_t merged = 0;
  };
  std::vector<Recent> recent_ = std::vector<Recent>(kRecent);
  std::vector<Recent> recentSubstitutions_ = std::vector<Recent>(kRecent);  // key: never kBottom << 32
};

// Semantic contexts: the run time's objects, one number per equal object;
// number 0 is NONE.
class Semantics {
 public:
  Semantics() { Clear(); }
  void Clear() {
    objects_.assign(1, SemanticContext::NONE);
    hashes_.assign(1, SemanticContext::NONE->hashCode());
    byHash_ = {};
    byHash_.emplace(hashes_[0], 0);
  }
  uint32_t Intern(const std::shared_ptr<SemanticContext>& s) {
    if (s == SemanticContext::NONE) return kNone;
    const size_t h = s->hashCode();
    auto [lo, hi] = byHash_.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (*objects_[it->second] == *s) return it->second;
    const auto id = static_cast<uint32_t>(objects_.size());
    objects_.push_back(s);
    hashes_.push_back(h);
    byHash_.emplace(h, id);
    return id;
  }
  const std::shared_ptr<SemanticContext>& Object(uint32_t id) const { return objects_[id]; }
  size_t Hash(uint32_t id) const { return hashes_[id]; }

 private:
  std::vector<std::shared_ptr<SemanticContext>> objects_;
  std::vector<size_t> hashes_;
  std::unordered_multimap<size_t, uint32_t> byHash_;
};

struct FlatState {
  size_t type = ATNState::ATN_INVALID_TYPE;
  size_t rule = 0;
  bool epsilonOnly = false;
  bool precedenceLoop = false;  // a precedence decision's loop entry
  uint32_t blockEnd = 0;        // for that: the end of its loop's block
  uint32_t first = 0;           // transitions
  uint32_t count = 0;
};

// A recorded closure (SllAutomaton::Builder): the configurations it adds,
// one per state, and whether it stepped out of the decision rule.
struct MemoItem {
  enum Kind : uint8_t { kAdd, kGuard, kOut };
  Kind kind;
  uint32_t state, context, reaches;
  uint32_t end;  // of a guard: the end of what it leads to (0 while recording it)
  size_t precedenceReturn;  // of a step out of the rule
};
struct Recording {
  std::vector<MemoItem> items;
};
// A recorded closure from a configuration whose context is not empty,
// relative to that context (kBottom): additions, returns to the callers it
// holds, and first edges of a left-recursive rule's loop entry that its
// callers may drop (the items up to `end`).
struct RelativeItem {
  enum Kind : uint8_t { kAdd, kReturn, kLoopEntry };
  Kind kind;
  uint32_t state, context, end;
};
constexpr uint32_t kBusyGuard = std::numeric_limits<uint32_t>::max();

struct FlatTransition {
  size_t kind = 0;
  bool epsilon = false;
  bool matchesEof = false;  // an atom, range or set that takes the end of input
  uint32_t target = 0;
  uint32_t follow = 0;                   // of a rule transition
  size_t outermostPrecedenceReturn = 0;  // of an epsilon transition
  uint32_t firstRange = 0;
  uint32_t rangeCount = 0;
};

// A configuration set as the run time builds one: configurations in the
// order added, one per hash of state, alternative and semantic context (the
// run time's look-up key), a later one merging its context into the first.
struct ConfigSet {
  std::vector<Config> configs;
  bool dips = false;
  bool predicated = false;
  // The configurations by key: open addressing over slots stamped with the
  // set's use, so that emptying the set forgets them all at once. (A
  // closure's set is keyed by states all over the grammar: a table by
  // state, as large as the grammar, missed the cache at every addition.)
  struct Slot {
    uint64_t key = 0;
    uint32_t stamp = 0;
    uint32_t position = 0;
  };
  std::vector<Slot> slots = std::vector<Slot>(64);
  uint32_t stamp = 1;

  void Reset() {
    configs.clear();
    dips = false;
    predicated = false;
    if (++stamp == 0) {
      std::fill(slots.begin(), slots.end(), Slot{});
      stamp = 1;
    }
  }
  // The position of the configuration of `key`, or kAbsent after noting
  // `position` for it. The caller keeps a free slot at least.
  uint32_t Put(uint64_t key, uint32_t position) {
    const size_t mask = slots.size() - 1;
    for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.stamp != stamp) {
        s = Slot{key, stamp, position};
        return kAbsent;
      }
      if (s.key == key) return s.position;
    }
  }
  static constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
};

// The configurations of the states made, copied into chunks that never
// move. A chunk is written through when made, so the states a request adds
// land on pages the process already holds (see Headroom) rather than on
// pages the allocator hands out, and takes back after an idle while.
class ConfigStore {
 public:
  std::span<const Config> Copy(const std::vector<Config>& from) {
    const size_t n = from.size();
    if (chunks_.empty() || used_ + n > chunks_[current_].size) Advance(n);
    Config* at = chunks_[current_].data.get() + used_;
    std::copy(from.begin(), from.end(), at);
    used_ += n;
    return {at, n};
  }
  // Takes back the configurations of the last Copy.
  void Unwind(std::span<const Config> last) {
    if (!chunks_.empty() && last.data() + last.size() == chunks_[current_].data.get() + used_) used_ -= last.size();
  }
  // Room for `n` more configurations, written.
  void Headroom(size_t n) {
    size_t room = chunks_.empty() ? 0 : chunks_[current_].size - used_;
    for (size_t i = chunks_.empty() ? 0 : current_ + 1; i < chunks_.size(); ++i) room += chunks_[i].size;
    for (; room < n; room += kChunk) chunks_.push_back(Made(kChunk));
  }
  // Forgets every configuration; the chunks stay for the next states.
  void Clear() {
    current_ = 0;
    used_ = 0;
  }

 private:
  static constexpr size_t kChunk = size_t{1} << 16;
  struct Chunk {
    std::unique_ptr<Config[]> data;
    size_t size;
  };
  // Value-initialised: every page written now.
  static Chunk Made(size_t size) { return Chunk{std::unique_ptr<Config[]>(new Config[size]()), size}; }
  // On to the next chunk, which must hold n (a state larger than a chunk
  // gets one of its own, put before the chunks made ahead).
  void Advance(size_t n) {
    const size_t next = chunks_.empty() ? 0 : current_ + 1;
    if (next == chunks_.size() || chunks_[next].size < n)
      chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(next), Made(std::max(kChunk, n)));
    current_ = next;
    used_ = 0;
  }
  std::vector<Chunk> chunks_;
  size_t current_ = 0;
  size_t used_ = 0;
};

}  // namespace sll

using namespace sll;

struct SllAutomaton::Tables {
  std::vector<FlatState> states;
  std::vector<FlatTransition> transitions;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::vector<uint32_t> stopStateOfRule;
  std::vector<signed char> nextTokensHaveEpsilon;  // -1: not yet known
  size_t maxTokenType = 0;
  bool dropLoopEntryEdges = true;
  bool usable = true;
  Contexts contexts;
  Semantics semantics;
  ConfigStore store;

  struct Decision {
    std::unordered_multimap<size_t, const State*> byHash;
    const State* start = nullptr;
    std::unordered_map<int, const State*> startByPrecedence;
  };
  std::vector<Decision> decisions;
  // Edges: (from state, token) to the index of the target in `targets`.
  PairMap edges;
  std::vector<const State*> targets;

  // Scratch space of Next, kept between calls.
  ConfigSet intermediate, closed, atEnd, dup;
  // And of full-context predictions.
  ConfigSet fullIntermediate, fullClosed, fullAtEnd, fullStart;
  std::vector<Config> fullSkipped;
  PairMap fullBusy, fullPairs;
  std::vector<uint64_t> conflictByState;
  uint32_t conflictStamp = 0;
  PairMap conflictPairs;
  PairMap busy;
  // Recorded closures from an empty context (SllAutomaton::Builder).
  PairMap memoBusy;
  std::deque<Recording> memos;
  std::vector<uint32_t> memoPosition, memoUnder;
  std::deque<std::vector<RelativeItem>> relatives;
  // By state: 1 + the index of its recordings (in a step at the end of the
  // input, or not), or 0.
  std::vector<uint32_t> recorded, recordedAtEnd, relative, relativeAtEnd;

  // The run time's ATNConfigSet::getHash of a configuration.
  size_t SetKey(const Config& c) const {
    size_t h = 7;
    h = 31 * h + c.state;
    h = 31 * h + c.alt;
    return 31 * h + semantics.Hash(c.semantic);
  }
  void Add(ConfigSet& set, const Config& c, bool fullCtx = false) {
    if (c.semantic != kNone) set.predicated = true;
    if (OutOfRule(c)) set.dips = true;
    if ((set.configs.size() + 1) * 2 > set.slots.size()) Grow(set);
    const uint32_t at = set.Put(SetKey(c), static_cast<uint32_t>(set.configs.size()));
    if (at == ConfigSet::kAbsent) {
      set.configs.push_back(c);
      return;
    }
    Config& existing = set.configs[at];
    existing.context =
        fullCtx ? contexts.FullMerge(existing.context, c.context) : contexts.Merge(existing.context, c.context);
    existing.reaches = std::max(existing.reaches, c.reaches);
    if ((c.reaches & kSuppressed) != 0) existing.reaches |= kSuppressed;
  }
  __attribute__((noinline)) void Grow(ConfigSet& set) const {
    set.slots.assign(set.slots.size() * 2, ConfigSet::Slot{});
    set.stamp = 1;
    for (size_t i = 0; i < set.configs.size(); ++i) set.Put(SetKey(set.configs[i]), static_cast<uint32_t>(i));
  }

  bool Matches(const FlatTransition& tr, size_t token) const {
    switch (tr.kind) {
      case Transition::ATOM:
      case Transition::RANGE:
      case Transition::SET:
        return InRanges(tr, token == kEof ? -1 : static_cast<int64_t>(token));
      case Transition::NOT_SET:
        return token != kEof && token <= maxTokenType && !InRanges(tr, static_cast<int64_t>(token));
      case Transition::WILDCARD:
        return token != kEof && token <= maxTokenType;
      default:
        return false;
    }
  }
  bool InRanges(const FlatTransition& tr, int64_t t) const {
    for (uint32_t i = 0; i < tr.rangeCount; ++i) {
      const auto& r = ranges[tr.firstRange + i];
      if (t >= r.first && t <= r.second) return true;
    }
    return false;
  }
};

// Where a closure goes over `tr` from `c` (the run time's epsilon target,
// predicates aside): false for a transition that takes a token, unless it
// takes the end of the input and that counts as no token here.
[[gnu::always_inline]] inline bool EpsilonTarget(SllAutomaton::Tables& t, const FlatTransition& tr, const Config& c,
                                                 bool eofAsEpsilon, Config* next) {
  *next = Config{tr.target, c.alt, c.context, c.semantic, c.reaches};
  switch (tr.kind) {
    case Transition::RULE:
      next->context = t.contexts.Push(c.context, tr.follow);
      return true;
    case Transition::PRECEDENCE:
    case Transition::PREDICATE:
    case Transition::ACTION:
    case Transition::EPSILON:
      return true;
    case Transition::ATOM:
    case Transition::RANGE:
    case Transition::SET:
      return eofAsEpsilon && tr.matchesEof;
    default:
      return false;
  }
}

// The run time's shortcut in a left-recursive rule: the loop entry's first
// edge adds nothing when every caller returns into the loop (never with the
// empty context, nor one with the empty stack among its entries).
bool CanDropLoopEntryEdge(const SllAutomaton::Tables& t, uint32_t state, uint32_t context) {
  const FlatState& p = t.states[state];
  if (!t.dropLoopEntryEdges || p.type != ATNState::STAR_LOOP_ENTRY || !p.precedenceLoop || context == kEmpty)
    return false;
  const uint32_t n = t.contexts.Size(context);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t rs = t.contexts.ReturnState(context, i);
    if (rs == kDollar || t.states[rs].rule != p.rule) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t rs = t.contexts.ReturnState(context, i);
    const FlatState& r = t.states[rs];
    if (r.count != 1 || !t.transitions[r.first].epsilon) return false;
    const uint32_t target = t.transitions[r.first].target;
    if (r.type == ATNState::BLOCK_END && target == state) continue;
    if (rs == p.blockEnd) continue;
    if (target == p.blockEnd) continue;
    const FlatState& u = t.states[target];
    if (u.type == ATNState::BLOCK_END && u.count == 1 && t.transitions[u.first].epsilon &&
        t.transitions[u.first].target == state)
      continue;
    return false;
  }
  return true;
}

// The run time's closure in a reach step (no predicates collected), over
// a sink: the configuration set being built, or a recording of the closure
// of a configuration whose context is empty (SllAutomaton::Builder).
template <class Sink>
struct Closure {
  SllAutomaton::Tables& t;
  size_t precedenceRule;
  bool eofAsEpsilon;
  Sink& sink;

  void CheckingStopState(const Config& c) {
    if (t.states[c.state].type == ATNState::RULE_STOP && c.context != kEmpty) {
      if (c.context == kBottom) {
        sink.Return(c);
        return;
      }
      // Back to each caller the context holds.
      const uint32_t n = t.contexts.Size(c.context);
      for (uint32_t i = 0; i < n; ++i) {
        CheckingStopState(
            Config{t.contexts.ReturnState(c.context, i), c.alt, t.contexts.Parent(c.context, i), c.semantic, c.reaches});
      }
      return;
    }
    if (c.context == kEmpty ? sink.Replayed(c) : c.context != kBottom && sink.ReplayedWithin(c)) return;
    Of(c);
  }

  void Of(const Config& c) {
    const FlatState& s = t.states[c.state];
    if (!s.epsilonOnly) sink.Add(c);
    for (uint32_t i = 0; i < s.count; ++i) {
      if (i == 0 && t.dropLoopEntryEdges && s.type == ATNState::STAR_LOOP_ENTRY && s.precedenceLoop &&
          c.context == kBottom) {
        // Whether the edge drops depends on the callers.
        const uint32_t entry = sink.LoopEntry(c);
        Follow(s, t.transitions[s.first], c);
        sink.EndLoopEntry(entry);
        continue;
      }
      if (i == 0 && CanDropLoopEntryEdge(c.state, c)) continue;
      Follow(s, t.transitions[s.first + i], c);
    }
  }

  void Follow(const FlatState& s, const FlatTransition& tr, const Config& c) {
    Config next;
    if (!EpsilonTarget(t, tr, c, eofAsEpsilon, &next)) return;
    const bool out = s.type == ATNState::RULE_STOP;
    if (out) {
      // Out of the decision rule, to what follows the rule anywhere.
      if (precedenceRule != INVALID_INDEX && tr.outermostPrecedenceReturn == precedenceRule)
        next.reaches |= kSuppressed;
      ++next.reaches;
    }
    if (out || !tr.epsilon) {
      // Met before in this step: its closure is there already.
      const uint32_t guard = sink.Enter(next, out, tr.outermostPrecedenceReturn);
      if (guard == kBusyGuard) return;
      CheckingStopState(next);
      sink.Leave(guard);
    } else {
      CheckingStopState(next);
    }
  }

  bool CanDropLoopEntryEdge(uint32_t state, const Config& c) const {
    return korvelinparser::CanDropLoopEntryEdge(t, state, c.context);
  }
};

// The sinks. A closure from a configuration whose context is empty does
// not depend on the configuration's alternative or semantic context (they
// are carried along): it is recorded once per state (and flag of the
// precedence filter) and replayed. What the run time's closure leaves out
// of a step when it meets a configuration again (one already followed in
// the step) adds nothing, and merging a context into a configuration's
// is a union: so a recording keeps, for each state it adds in the order
// first added, the union of the contexts added there, and a replay adds
// those.
struct SllAutomaton::Builder {
  Tables& t;
  size_t precedenceRule;
  bool eofAsEpsilon;
  ConfigSet* out;
  Closure<Builder>* closure = nullptr;

  bool Busy(const Config& c) {
    const uint64_t a = uint64_t{c.state} << 32 | uint64_t{c.alt} << 1 | ((c.reaches & kSuppressed) != 0 ? 1 : 0);
    const uint64_t b = uint64_t{c.context} << 32 | c.semantic;
    return t.busy.Put(a, b, 0) != PairMap::kAbsent;
  }
  void Add(const Config& c) { t.Add(*out, c); }
  uint32_t Enter(const Config& c, bool out_, size_t) {
    if (Busy(c)) return kBusyGuard;
    if (out_) out->dips = true;
    return 0;
  }
  void Leave(uint32_t) {}
  void Return(const Config&) {}
  uint32_t LoopEntry(const Config&) { return 0; }
  void EndLoopEntry(uint32_t) {}

  bool Replayed(const Config& c) {
    const Recording& r = Recorded(c.state);
    const std::vector<MemoItem>& items = r.items;
    for (size_t i = 0; i < items.size();) {
      const MemoItem& it = items[i];
      Config x{it.state, c.alt, it.context, c.semantic, c.reaches + it.reaches};
      switch (it.kind) {
        case MemoItem::kAdd:
          t.Add(*out, x);
          ++i;
          break;
        case MemoItem::kGuard:
          i = Busy(x) ? it.end : i + 1;
          break;
        case MemoItem::kOut:
          // To what follows the rule at one of its calls.
          if (precedenceRule != INVALID_INDEX && it.precedenceReturn == precedenceRule) x.reaches |= kSuppressed;
          if (!Busy(x)) {
            out->dips = true;
            closure->CheckingStopState(x);
          }
          ++i;
          break;
      }
    }
    return true;
  }

  bool ReplayedWithin(const Config& c) {
    const std::vector<RelativeItem>& items = RecordedWithin(c.state);
    for (size_t i = 0; i < items.size();) {
      const RelativeItem& it = items[i];
      switch (it.kind) {
        case RelativeItem::kAdd:
          t.Add(*out, Config{it.state, c.alt, t.contexts.Substitute(it.context, c.context), c.semantic, c.reaches});
          break;
        case RelativeItem::kReturn:
          closure->CheckingStopState(Config{it.state, c.alt, c.context, c.semantic, c.reaches});
          break;
        case RelativeItem::kLoopEntry:
          if (closure->CanDropLoopEntryEdge(it.state, c)) {
            i = it.end;
            continue;
          }
          break;
      }
      ++i;
    }
    return true;
  }

  // Sinks that record. A recording follows the closure itself: no replay.
  // Records the closure from a configuration whose context is empty, up
  // to its steps out of the rule: the additions it makes, in order, the
  // steps out (replayed as the closure from where each leads, unless met
  // before), and the configurations met that a repeated meeting cuts short
  // (guards, at the end of the input), each with the end of what it leads
  // to. A later addition at a state merges into an earlier one when every
  // replay that reaches it passed the earlier one (no guard closed in
  // between). Only a step out depends on the decision (its precedence
  // filter's flag), so a recording serves every decision.
  struct Recorder {
    Tables& t;
    Recording& r;
    std::vector<uint32_t>& position;  // by state: 1 + the index of its last item
    std::vector<uint32_t>& under;     // by state: the guard around that item, or kBusyGuard
    std::vector<uint32_t> open;       // guards being recorded
    void Add(const Config& c) {
      std::vector<MemoItem>& items = r.items;
      const uint32_t at = position[c.state];
      if (at != 0) {
        const uint32_t g = under[c.state];
        if (g == kBusyGuard || items[g].end == 0) {
          MemoItem& it = items[at - 1];
          it.context = t.contexts.Merge(it.context, c.context);
          it.reaches = std::max(it.reaches, c.reaches);
          return;
        }
      }
      items.push_back(MemoItem{MemoItem::kAdd, c.state, c.context, c.reaches, 0, 0});
      position[c.state] = static_cast<uint32_t>(items.size());
      under[c.state] = open.empty() ? kBusyGuard : open.back();
    }
    uint32_t Enter(const Config& c, bool out, size_t precedenceReturn) {
      const auto at = static_cast<uint32_t>(r.items.size());
      if (out) {
        r.items.push_back(MemoItem{MemoItem::kOut, c.state, c.context, c.reaches, 0, precedenceReturn});
        return kBusyGuard;
      }
      r.items.push_back(MemoItem{MemoItem::kGuard, c.state, c.context, c.reaches, 0, 0});
      const uint64_t a = uint64_t{c.state} << 1 | ((c.reaches & kSuppressed) != 0 ? 1 : 0);
      if (t.memoBusy.Put(a, c.context, 0) != PairMap::kAbsent) {
        r.items[at].end = at + 1;
        return kBusyGuard;
      }
      open.push_back(at);
      return at;
    }
    void Leave(uint32_t at) {
      r.items[at].end = static_cast<uint32_t>(r.items.size());
      open.pop_back();
    }
    void Return(const Config&) {}
    uint32_t LoopEntry(const Config&) { return 0; }
    void EndLoopEntry(uint32_t) {}
    bool Replayed(const Config&) { return false; }
    bool ReplayedWithin(const Config&) { return false; }
  };
  struct RelativeRecorder {
    Tables& t;
    std::vector<RelativeItem>& items;
    void Add(const Config& c) { items.push_back(RelativeItem{RelativeItem::kAdd, c.state, c.context, 0}); }
    uint32_t Enter(const Config& c, bool, size_t) {
      const uint64_t a = uint64_t{c.state} << 1 | ((c.reaches & kSuppressed) != 0 ? 1 : 0);
      return t.memoBusy.Put(a, c.context, 0) != PairMap::kAbsent ? kBusyGuard : 0;
    }
    void Leave(uint32_t) {}
    void Return(const Config& c) { items.push_back(RelativeItem{RelativeItem::kReturn, c.state, kBottom, 0}); }
    uint32_t LoopEntry(const Config& c) {
      items.push_back(RelativeItem{RelativeItem::kLoopEntry, c.state, kBottom, 0});
      return static_cast<uint32_t>(items.size() - 1);
    }
    void EndLoopEntry(uint32_t at) { items[at].end = static_cast<uint32_t>(items.size()); }
    bool Replayed(const Config&) { return false; }
    bool ReplayedWithin(const Config&) { return false; }
  };

  const Recording& Recorded(uint32_t state) {
    uint32_t& slot = (eofAsEpsilon ? t.recordedAtEnd : t.recorded)[state];
    if (slot != 0) return t.memos[slot - 1];
    const auto index = static_cast<uint32_t>(t.memos.size());
    slot = index + 1;
    t.memos.emplace_back();
    t.memoBusy.Clear();
    t.memoPosition.resize(t.states.size(), 0);
    t.memoUnder.resize(t.states.size(), 0);
    Recorder r{t, t.memos[index], t.memoPosition, t.memoUnder, {}};
    Closure<Recorder> c{t, INVALID_INDEX, eofAsEpsilon, r};
    c.Of(Config{state, 0, kEmpty, kNone, 0});
    for (const MemoItem& it : t.memos[index].items) t.memoPosition[it.state] = 0;
    return t.memos[index];
  }

  const std::vector<RelativeItem>& RecordedWithin(uint32_t state) {
    uint32_t& slot = (eofAsEpsilon ? t.relativeAtEnd : t.relative)[state];
    if (slot != 0) return t.relatives[slot - 1];
    const auto index = static_cast<uint32_t>(t.relatives.size());
    slot = index + 1;
    t.relatives.emplace_back();
    t.memoBusy.Clear();
    RelativeRecorder r{t, t.relatives[index]};
    Closure<RelativeRecorder> c{t, INVALID_INDEX, eofAsEpsilon, r};
    c.Of(Config{state, 0, kBottom, kNone, 0});
    return t.relatives[index];
  }
};

namespace {

bool AllInRuleStopStates(std::span<const Config> configs, const std::vector<FlatState>& states) {
  for (const auto& c : configs)
    if (states[c.state].type != ATNState::RULE_STOP) return false;
  return true;
}

size_t UniqueAlt(std::span<const Config> configs) {
  size_t alt = kInvalidAlt;
  for (const auto& c : configs) {
    if (alt == kInvalidAlt) {
      alt = c.alt;
    } else if (c.alt != alt) {
      return kInvalidAlt;
    }
  }
  return alt;
}

// Some configurations of one state and context differ in alternative, and
// no state is reached by one alternative alone (tested first: it is the
// common answer). `byState` and `stamp` are scratch space by state number.
bool ConflictWithoutLoneAlternative(std::span<const Config> configs, std::vector<uint64_t>& byState,
                                    uint32_t& stamp, PairMap& byStateAndContext) {
  if (++stamp == 0) {
    std::fill(byState.begin(), byState.end(), 0);
    stamp = 1;
  }
  // Per state: the stamp, the first alternative, and whether another came.
  for (const auto& c : configs) {
    uint64_t& e = byState[c.state];
    if (static_cast<uint32_t>(e >> 32) != stamp) {
      e = uint64_t{stamp} << 32 | uint64_t{c.alt} << 1;
    } else if (((e >> 1) & 0x7FFFFFFF) != c.alt) {
      e |= 1;
    }
  }
  for (const auto& c : configs)
    if ((byState[c.state] & 1) == 0) return false;
  byStateAndContext.Clear();
  for (const auto& c : configs) {
    const uint32_t first = byStateAndContext.Put(c.state, c.context, c.alt);
    if (first != PairMap::kAbsent && first != c.alt) return true;
  }
  return false;
}

// The run time's removeAllConfigsNotInRuleStopState after a step over the
// end of the input, into `atEnd`: only configurations at a rule's end are
// of use after it (and, when the closure changed nothing, those whose rule
// may end without another token).
void AtEndOfInput(SllAutomaton::Tables& t, const antlr4::atn::ATN& atn, const ConfigSet& reach,
                  const ConfigSet& intermediate, ConfigSet& atEnd, bool fullCtx) {
  bool lookToEndOfRule = reach.dips == intermediate.dips && reach.predicated == intermediate.predicated &&
                         reach.configs.size() == intermediate.configs.size();
  for (size_t i = 0; lookToEndOfRule && i < reach.configs.size(); ++i) {
    const auto &x = reach.configs[i], &y = intermediate.configs[i];
    lookToEndOfRule = x.state == y.state && x.alt == y.alt && x.context == y.context && x.semantic == y.semantic &&
                      ((x.reaches ^ y.reaches) & kSuppressed) == 0;
  }
  atEnd.Reset();
  for (const Config& c : reach.configs) {
    const FlatState& s = t.states[c.state];
    if (s.type == ATNState::RULE_STOP) {
      t.Add(atEnd, c, fullCtx);
    } else if (lookToEndOfRule && s.epsilonOnly) {
      signed char& known = t.nextTokensHaveEpsilon[c.state];
      if (known < 0) known = atn.nextTokens(atn.states[c.state]).contains(antlr4::Token::EPSILON) ? 1 : 0;
      if (known == 1) t.Add(atEnd, Config{t.stopStateOfRule[s.rule], c.alt, c.context, c.semantic, c.reaches}, fullCtx);
    }
  }
}

// The run time's closure with full context (its closureCheckingStopState
// and closure_ with fullCtx set): a rule's end goes back to each caller the
// context holds, and the empty stack ends the start rule there; no step
// leaves for an unknown caller. `collect` (the start state's closure) has
// predicates evaluated as they are met, by `eval`, those that depend on
// the rule's context only in the decision rule itself (depth 0); a
// configuration behind a predicate that fails is not added. `busy` is the
// run time's closureBusy: a transition over the end of the input is
// followed once per configuration it is met with.
template <class Eval>
struct FullClosure {
  SllAutomaton::Tables& t;
  const antlr4::atn::ATN& atn;
  ConfigSet& out;
  bool eofAsEpsilon;
  Eval& eval;

  void CheckingStopState(const Config& c, bool collect, int depth) {
    if (t.states[c.state].type == ATNState::RULE_STOP) {
      if (c.context == kEmpty) {
        t.Add(out, c, true);
        return;
      }
      const uint32_t n = t.contexts.Size(c.context);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t returnState = t.contexts.ReturnState(c.context, i);
        if (returnState == kDollar) {
          t.Add(out, Config{c.state, c.alt, kEmpty, c.semantic, c.reaches}, true);
          continue;
        }
        CheckingStopState(Config{returnState, c.alt, t.contexts.Parent(c.context, i), c.semantic, c.reaches},
                          collect, depth - 1);
      }
      return;
    }
    Of(c, collect, depth);
  }

  void Of(const Config& c, bool collect, int depth) {
    const FlatState& s = t.states[c.state];
    if (!s.epsilonOnly) t.Add(out, c, true);
    for (uint32_t i = 0; i < s.count; ++i) {
      if (i == 0 && CanDropLoopEntryEdge(t, c.state, c.context)) continue;
      const FlatTransition& tr = t.transitions[s.first + i];
      const bool collecting = collect && tr.kind != Transition::ACTION;
      if (tr.kind == Transition::PRECEDENCE && collecting && depth == 0 &&
          !eval(atn.states[c.state]->transitions[i], c.alt))
        continue;
      if (tr.kind == Transition::PREDICATE && collecting &&
          !eval(atn.states[c.state]->transitions[i], c.alt, depth == 0))
        continue;
      Config next;
      if (!EpsilonTarget(t, tr, c, eofAsEpsilon, &next)) continue;
      if (!tr.epsilon && Busy(next)) continue;
      int deeper = depth;
      if (tr.kind == Transition::RULE && deeper >= 0) ++deeper;
      CheckingStopState(next, collecting, deeper);
    }
  }

  bool Busy(const Config& c) {
    const uint64_t a = uint64_t{c.state} << 32 | uint64_t{c.alt} << 1 | ((c.reaches & kSuppressed) != 0 ? 1 : 0);
    const uint64_t b = uint64_t{c.context} << 32 | c.semantic;
    return t.fullBusy.Put(a, b, 0) != PairMap::kAbsent;
  }
};

// A reach step's closure collects no predicates.
struct NoPredicates {
  bool operator()(const Transition*, size_t, bool = true) const { return true; }
};

bool HasEmptyPath(const SllAutomaton::Tables& t, uint32_t context) {
  if (context == kEmpty) return true;
  const uint32_t n = t.contexts.Size(context);
  return n > 0 && t.contexts.ReturnState(context, n - 1) == kDollar;
}

// The run time's computeReachSet with full context from `from` over
// `token`: the set reached, or null when empty. Configurations at the end
// of the start rule are carried along unless the step reaches such an end
// itself (so that the longest match wins).
ConfigSet* FullReach(SllAutomaton::Tables& t, const antlr4::atn::ATN& atn, std::span<const Config> from,
                     size_t token) {
  ConfigSet& intermediate = t.fullIntermediate;
  intermediate.Reset();
  std::vector<Config>& skipped = t.fullSkipped;
  skipped.clear();
  for (const Config& c : from) {
    const FlatState& s = t.states[c.state];
    if (s.type == ATNState::RULE_STOP) {
      skipped.push_back(c);
      continue;
    }
    for (uint32_t i = 0; i < s.count; ++i) {
      const FlatTransition& tr = t.transitions[s.first + i];
      if (t.Matches(tr, token)) t.Add(intermediate, Config{tr.target, c.alt, c.context, c.semantic, c.reaches}, true);
    }
  }
  ConfigSet* reach = nullptr;
  if (skipped.empty() && token != kEof &&
      (intermediate.configs.size() == 1 || UniqueAlt(intermediate.configs) != kInvalidAlt)) {
    reach = &intermediate;
  }
  if (reach == nullptr) {
    t.fullClosed.Reset();
    t.fullBusy.Clear();
    NoPredicates none;
    FullClosure<NoPredicates> closure{t, atn, t.fullClosed, token == kEof, none};
    for (const Config& c : intermediate.configs) closure.CheckingStopState(c, false, 0);
    reach = &t.fullClosed;
  }
  if (token == kEof && !AllInRuleStopStates(reach->configs, t.states)) {
    AtEndOfInput(t, atn, *reach, intermediate, t.fullAtEnd, true);
    reach = &t.fullAtEnd;
  }
  if (!skipped.empty()) {
    bool atStop = false;
    for (const Config& c : reach->configs) atStop = atStop || t.states[c.state].type == ATNState::RULE_STOP;
    if (!atStop)
      for (const Config& c : skipped) t.Add(*reach, c, true);
  }
  return reach->configs.empty() ? nullptr : reach;
}

// The run time's resolvesToJustOneViableAlt over the sets of alternatives
// of each state and context: their least alternatives, when all agree.
size_t SingleViableAlt(SllAutomaton::Tables& t, std::span<const Config> configs) {
  PairMap& least = t.fullPairs;
  least.Clear();
  for (const Config& c : configs) {
    const uint32_t held = least.Put(c.state, c.context, c.alt);
    if (held != PairMap::kAbsent && c.alt < held) least.Set(c.state, c.context, c.alt);
  }
  size_t viable = kInvalidAlt;
  for (const Config& c : configs) {
    const uint32_t alt = least.Find(c.state, c.context);
    if (viable == kInvalidAlt) {
      viable = alt;
    } else if (alt != viable) {
      return kInvalidAlt;
    }
  }
  return viable;
}

size_t StateHash(const SllAutomaton::State& s) {
  uint64_t h = Mix(s.configs.size() * 8 + (s.dips ? 1 : 0) + (s.predicated ? 2 : 0) + (s.fullContext ? 4 : 0)) ^
               Mix(s.uniqueAlt + 0x9E3779B97F4A7C15ull);
  for (const auto& c : s.configs) {
    h = Mix(h ^ (uint64_t{c.state} << 32 | c.alt)) +
        Mix(uint64_t{c.context} << 33 | uint64_t{c.semantic} << 1 | ((c.reaches & kSuppressed) != 0));
  }
  return static_cast<size_t>(h);
}

// The run time's equality of configuration sets, as DFA states compare.
bool SameState(const SllAutomaton::State& a, const SllAutomaton::State& b) {
  if (a.configs.size() != b.configs.size() || a.dips != b.dips || a.predicated != b.predicated ||
      a.uniqueAlt != b.uniqueAlt || a.fullContext != b.fullContext)
    return false;
  for (size_t i = 0; i < a.configs.size(); ++i) {
    const auto &x = a.configs[i], &y = b.configs[i];
    if (x.state != y.state || x.alt != y.alt || x.context != y.context || x.semantic != y.semantic ||
        ((x.reaches ^ y.reaches) & kSuppressed) != 0)
      return false;
  }
  return true;
}

}  // namespace

SllAutomaton::SllAutomaton(const antlr4::atn::ATN& atn) : atn_(atn), t_(std::make_unique<Tables>()) {
  Tables& t = *t_;
  t.maxTokenType = atn.maxTokenType;
  t.dropLoopEntryEdges = !antlr4::atn::ParserATNSimulator::TURN_OFF_LR_LOOP_ENTRY_BRANCH_OPT;
  {
    // The flag bit as the run time sets it.
    antlr4::atn::ATNConfig probe(atn.states.empty() ? nullptr : atn.states[0], 1,
                                 antlr4::atn::PredictionContext::EMPTY);
    probe.setPrecedenceFilterSuppressed(true);
    t.usable = probe.reachesIntoOuterContext == kSuppressed && atn.states.size() < (size_t{1} << 31);
  }
  t.states.resize(atn.states.size());
  t.conflictByState.assign(atn.states.size(), 0);
  for (auto* v : {&t.recorded, &t.recordedAtEnd, &t.relative, &t.relativeAtEnd}) v->assign(atn.states.size(), 0);
  t.nextTokensHaveEpsilon.assign(atn.states.size(), -1);
  for (size_t n = 0; n < atn.states.size(); ++n) {
    ATNState* s = atn.states[n];
    if (s == nullptr) continue;
    FlatState& f = t.states[n];
    f.type = s->getStateType();
    f.rule = s->ruleIndex;
    f.epsilonOnly = s->epsilonOnlyTransitions;
    f.first = static_cast<uint32_t>(t.transitions.size());
    f.count = static_cast<uint32_t>(s->transitions.size());
    if (f.type == ATNState::STAR_LOOP_ENTRY) {
      f.precedenceLoop = static_cast<antlr4::atn::StarLoopEntryState*>(s)->isPrecedenceDecision;
      if (f.precedenceLoop && !s->transitions.empty()) {
        auto* block = static_cast<antlr4::atn::BlockStartState*>(s->transitions[0]->target);
        f.blockEnd = static_cast<uint32_t>(block->endState->stateNumber);
      }
    }
    for (Transition* tr : s->transitions) {
      FlatTransition ft;
      ft.kind = tr->getSerializationType();
      ft.epsilon = tr->isEpsilon();
      ft.target = static_cast<uint32_t>(tr->target->stateNumber);
      switch (ft.kind) {
        case Transition::RULE:
          ft.follow = static_cast<uint32_t>(static_cast<antlr4::atn::RuleTransition*>(tr)->followState->stateNumber);
          break;
        case Transition::EPSILON:
          ft.outermostPrecedenceReturn = static_cast<antlr4::atn::EpsilonTransition*>(tr)->outermostPrecedenceReturn();
          break;
        case Transition::ATOM:
        case Transition::RANGE:
        case Transition::SET:
        case Transition::NOT_SET: {
          ft.matchesEof = ft.kind != Transition::NOT_SET && tr->matches(antlr4::Token::EOF, 0, 1);
          ft.firstRange = static_cast<uint32_t>(t.ranges.size());
          if (ft.kind == Transition::ATOM) {
            const size_t label = static_cast<antlr4::atn::AtomTransition*>(tr)->_label;
            const int64_t l = label == kEof ? -1 : static_cast<int64_t>(label);
            t.ranges.emplace_back(l, l);
          } else if (ft.kind == Transition::RANGE) {
            auto* range = static_cast<antlr4::atn::RangeTransition*>(tr);
            t.ranges.emplace_back(static_cast<int64_t>(range->from), static_cast<int64_t>(range->to));
          } else {
            for (const auto& i : static_cast<antlr4::atn::SetTransition*>(tr)->set.getIntervals())
              t.ranges.emplace_back(i.a, i.b);
          }
          ft.rangeCount = static_cast<uint32_t>(t.ranges.size()) - ft.firstRange;
          break;
        }
        default:
          break;
      }
      t.transitions.push_back(ft);
    }
  }
  t.stopStateOfRule.resize(atn.ruleToStopState.size());
  for (size_t r = 0; r < atn.ruleToStopState.size(); ++r)
    t.stopStateOfRule[r] = static_cast<uint32_t>(atn.ruleToStopState[r]->stateNumber);
  t.decisions.resize(atn.getNumberOfDecisions());
  precedenceDecisions_.resize(atn.getNumberOfDecisions());
  for (size_t d = 0; d < atn.getNumberOfDecisions(); ++d) {
    ATNState* s = atn.getDecisionState(d);
    precedenceDecisions_[d] = s->getStateType() == ATNState::STAR_LOOP_ENTRY &&
                              static_cast<antlr4::atn::StarLoopEntryState*>(s)->isPrecedenceDecision;
  }
}

SllAutomaton::~SllAutomaton() = default;

const SllAutomaton::State SllAutomaton::kError;
const SllAutomaton::State SllAutomaton::kRunTime;

void SllAutomaton::Clear() {
  t_->edges.Clear();
  t_->targets.clear();
  for (auto& d : t_->decisions) d = Tables::Decision{};
  states_.clear();
  t_->store.Clear();
  t_->contexts.Clear();
  t_->semantics.Clear();
  t_->memos.clear();
  t_->relatives.clear();
  for (auto* v : {&t_->recorded, &t_->recordedAtEnd, &t_->relative, &t_->relativeAtEnd})
    v->assign(t_->states.size(), 0);
}

const std::shared_ptr<SemanticContext>& SllAutomaton::Semantic(uint32_t id) const {
  return t_->semantics.Object(id);
}

const SllAutomaton::State* SllAutomaton::Start(size_t decision, int precedence) const {
  const Tables::Decision& d = t_->decisions[decision];
  if (!PrecedenceDecision(decision)) return t_->usable ? d.start : RunTime();
  auto it = d.startByPrecedence.find(precedence);
  return it == d.startByPrecedence.end() ? nullptr : it->second;
}

bool SllAutomaton::Read(const antlr4::atn::ATNConfigSet& configs, std::vector<Config>* out) {
  Tables& t = *t_;
  std::unordered_map<const antlr4::atn::PredictionContext*, uint32_t> converted;
  bool representable = t.usable;
  std::function<uint32_t(const antlr4::atn::PredictionContext*)> convert =
      [&](const antlr4::atn::PredictionContext* c) -> uint32_t {
    if (c == nullptr || c->isEmpty()) return kEmpty;
    auto it = converted.find(c);
    if (it != converted.end()) return it->second;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    for (size_t i = 0; i < c->size(); ++i) {
      const size_t r = c->getReturnState(i);
      if (r >= t.states.size()) {
        representable = false;  // an empty path: not a context of SLL
        return kEmpty;
      }
      e.emplace_back(static_cast<uint32_t>(r), convert(c->getParent(i).get()));
    }
    const uint32_t id = t.contexts.Intern(e.data(), static_cast<uint32_t>(e.size()));
    converted.emplace(c, id);
    return id;
  };
  out->clear();
  for (const auto& c : configs.configs) {
    if (c->reachesIntoOuterContext > std::numeric_limits<uint32_t>::max()) return false;
    out->push_back(Config{static_cast<uint32_t>(c->state->stateNumber), static_cast<uint32_t>(c->alt),
                          convert(c->context.get()), t.semantics.Intern(c->semanticContext),
                          static_cast<uint32_t>(c->reachesIntoOuterContext)});
  }
  return representable;
}

const SllAutomaton::State* SllAutomaton::SetStart(size_t decision, int precedence,
                                                  const antlr4::atn::ATNConfigSet& configs) {
  Tables& t = *t_;
  const State* start = RunTime();
  auto state = std::make_unique<State>();
  std::vector<Config> read;
  if (Read(configs, &read)) {
    state->configs = t.store.Copy(read);
    state->decision = decision;
    state->dips = configs.dipsIntoOuterContext;
    state->predicated = configs.hasSemanticContext;
    state->uniqueAlt = kInvalidAlt;
    start = Intern(std::move(state));
  }
  if (PrecedenceDecision(decision)) {
    t.decisions[decision].startByPrecedence[precedence] = start;
  } else {
    t.decisions[decision].start = start;
  }
  return start;
}

const SllAutomaton::State* SllAutomaton::Intern(std::unique_ptr<State> s) {
  s->hash = StateHash(*s);
  auto& byHash = t_->decisions[s->decision].byHash;
  auto [lo, hi] = byHash.equal_range(s->hash);
  for (auto it = lo; it != hi; ++it) {
    if (SameState(*it->second, *s)) {
      t_->store.Unwind(s->configs);
      return it->second;
    }
  }
  const State* kept = s.get();
  byHash.emplace(s->hash, kept);
  states_.push_back(std::move(s));
  return kept;
}

inline const SllAutomaton::State* SllAutomaton::EdgeHere(const State* from, size_t token) const {
  const uint32_t at = t_->edges.Find(reinterpret_cast<uintptr_t>(from), token);
  return at == PairMap::kAbsent ? nullptr : t_->targets[at];
}

const SllAutomaton::State* SllAutomaton::Edge(const State* from, size_t token) const { return EdgeHere(from, token); }

const SllAutomaton::State* SllAutomaton::Next(const State* from, size_t token, size_t precedenceRule, bool sll) {
  if (const State* known = Edge(from, token)) return known;
  Tables& t = *t_;

  // The run time's computeReachSet.
  ConfigSet& intermediate = t.intermediate;
  intermediate.Reset();
  std::vector<Config> skippedStopStates;
  for (const Config& c : from->configs) {
    const FlatState& s = t.states[c.state];
    if (s.type == ATNState::RULE_STOP) {
      if (token == kEof) skippedStopStates.push_back(c);
      continue;
    }
    for (uint32_t i = 0; i < s.count; ++i) {
      const FlatTransition& tr = t.transitions[s.first + i];
      if (t.Matches(tr, token)) t.Add(intermediate, Config{tr.target, c.alt, c.context, c.semantic, c.reaches});
    }
  }
  ConfigSet* reach = nullptr;
  if (skippedStopStates.empty() && token != kEof &&
      (intermediate.configs.size() == 1 || UniqueAlt(intermediate.configs) != kInvalidAlt)) {
    reach = &intermediate;
  }
  if (reach == nullptr) {
    t.closed.Reset();
    t.busy.Clear();
    Builder b{t, precedenceRule, token == kEof, &t.closed};
    Closure<Builder> closure{t, precedenceRule, token == kEof, b};
    b.closure = &closure;
    for (const Config& c : intermediate.configs) closure.CheckingStopState(c);
    reach = &t.closed;
  }
  if (token == kEof && !AllInRuleStopStates(reach->configs, t.states)) {
    AtEndOfInput(t, atn_, *reach, intermediate, t.atEnd, false);
    reach = &t.atEnd;
  }
  for (const Config& c : skippedStopStates) t.Add(*reach, c);

  const State* to = Error();
  if (!reach->configs.empty()) {
    // The run time's computeTargetState.
    auto state = std::make_unique<State>();
    state->decision = from->decision;
    state->configs = t.store.Copy(reach->configs);
    state->dips = reach->dips;
    state->predicated = reach->predicated;
    state->uniqueAlt = UniqueAlt(state->configs);
    if (state->uniqueAlt != kInvalidAlt) {
      state->accept = true;
      state->prediction = state->uniqueAlt;
    } else {
      bool terminates = AllInRuleStopStates(state->configs, t.states);
      if (!terminates && sll && state->predicated) {
        // SLL disregards predicates here: the configurations without them,
        // merged as full-context sets merge.
        t.dup.Reset();
        for (const Config& c : state->configs) {
          Config plain = c;
          plain.semantic = kNone;
          t.Add(t.dup, plain, true);
        }
        terminates = ConflictWithoutLoneAlternative(t.dup.configs, t.conflictByState, t.conflictStamp, t.conflictPairs);
      } else if (!terminates) {
        terminates = ConflictWithoutLoneAlternative(state->configs, t.conflictByState, t.conflictStamp, t.conflictPairs);
      }
      if (terminates) {
        state->fullContext = true;
        state->accept = true;
        size_t least = std::numeric_limits<size_t>::max();
        for (const auto& c : state->configs) least = std::min<size_t>(least, c.alt);
        state->prediction = least;
      }
    }
    if (state->accept && state->predicated) Predicate(*state);
    to = Intern(std::move(state));
  }
  t.edges.Put(reinterpret_cast<uintptr_t>(from), token, static_cast<uint32_t>(t.targets.size()));
  t.targets.push_back(to);
  return to;
}

size_t SllAutomaton::CoveringAlt(const State& s) {
  if (!s.coveringKnown) {
    s.covering = FindCoveringAlt(s);
    s.coveringKnown = true;
  }
  return s.covering;
}

// Why the answer holds. A step (the move over a token, the closure, the
// merges) takes more stacks to more, never fewer, and each alternative's
// configurations evolve apart from the other's: the covered alternative
// stays covered, so it is never left alone and never lives where the
// lesser is gone. The walk then ends with the lesser alone; or with a
// conflict, which SLL answers with the least alternative and LL with the
// full-context choice; or with no configuration taking the token, where
// the answer is the least alternative that finished the rule (every
// configuration has stepped out of it, and every later one will have). At
// the end of the input both keep what stands at a rule's end alike.
size_t SllAutomaton::FindCoveringAlt(const State& s) {
  if (s.predicated || s.accept || s.configs.empty()) return kInvalidAlt;
  size_t a = kInvalidAlt, b = kInvalidAlt;
  for (const Config& c : s.configs) {
    if (!OutOfRule(c)) return kInvalidAlt;
    if (a == kInvalidAlt || c.alt == a) {
      a = c.alt;
    } else if (b == kInvalidAlt || c.alt == b) {
      b = c.alt;
    } else {
      return kInvalidAlt;
    }
  }
  if (b == kInvalidAlt) return kInvalidAlt;
  if (a > b) std::swap(a, b);
  // Configurations of one state and two alternatives at most 30 apart never
  // share a key of the run time's set (7, state, alternative and no
  // semantic context, by 31): the two evolve apart.
  if (b - a > 30) return kInvalidAlt;
  Tables& t = *t_;
  t.conflictPairs.Clear();
  for (const Config& c : s.configs)
    if (c.alt == a) t.conflictPairs.Put(c.state, 0, c.context);
  for (const Config& c : s.configs) {
    if (c.alt != b) continue;
    const uint32_t held = t.conflictPairs.Find(c.state, 0);
    if (held == PairMap::kAbsent) return kInvalidAlt;
    if (held != c.context && held != kEmpty && t.contexts.Merge(held, c.context) != held) return kInvalidAlt;
  }
  return a;
}

void SllAutomaton::Predicate(State& s) {
  // The run time's predicateDFAState: per alternative in question (the
  // unique one or those in conflict), the OR of its configurations'
  // semantic contexts.
  Tables& t = *t_;
  const size_t alts = atn_.getDecisionState(s.decision)->transitions.size();
  std::vector<bool> inQuestion(alts + 1, false);
  if (s.uniqueAlt != kInvalidAlt) {
    inQuestion[s.uniqueAlt] = true;
  } else {
    for (const auto& c : s.configs) inQuestion[c.alt] = true;
  }
  std::vector<std::shared_ptr<SemanticContext>> altToPred(alts + 1);
  for (const auto& c : s.configs) {
    if (inQuestion[c.alt]) altToPred[c.alt] = SemanticContext::Or(altToPred[c.alt], t.semantics.Object(c.semantic));
  }
  size_t predicatedAlts = 0;
  for (size_t i = 1; i <= alts; ++i) {
    if (altToPred[i] == nullptr) {
      altToPred[i] = SemanticContext::NONE;
    } else if (altToPred[i] != SemanticContext::NONE) {
      ++predicatedAlts;
    }
  }
  size_t least = kInvalidAlt;
  for (size_t i = 1; i <= alts && least == kInvalidAlt; ++i)
    if (inQuestion[i]) least = i;
  if (predicatedAlts == 0) {
    s.prediction = least;
    return;
  }
  bool containsPredicate = false;
  for (size_t i = 1; i <= alts; ++i) {
    if (inQuestion[i]) {
      s.ownedPredicates.push_back(
          std::make_unique<antlr4::dfa::DFAState::PredPrediction>(altToPred[i], static_cast<int>(i)));
      s.predicates.push_back(s.ownedPredicates.back().get());
    }
    if (altToPred[i] != SemanticContext::NONE) containsPredicate = true;
  }
  if (!containsPredicate) {
    s.predicates.clear();
    s.ownedPredicates.clear();
    s.prediction = least;
    return;
  }
  s.prediction = kInvalidAlt;
}

size_t SllAutomaton::AltThatFinishedDecisionEntryRule(
    const State* s, const std::function<bool(uint32_t semantic, size_t alt)>& holds) const {
  // The run time splits the set by its predicates first.
  size_t valid = std::numeric_limits<size_t>::max(), invalid = valid;
  for (const auto& c : s->configs) {
    const bool finished = OutOfRule(c) || (t_->states[c.state].type == ATNState::RULE_STOP && c.context == kEmpty);
    if (!finished) continue;
    if (c.semantic == kNone || holds(c.semantic, c.alt)) {
      valid = std::min<size_t>(valid, c.alt);
    } else {
      invalid = std::min<size_t>(invalid, c.alt);
    }
  }
  if (valid != std::numeric_limits<size_t>::max()) return valid;
  return invalid != std::numeric_limits<size_t>::max() ? invalid : kInvalidAlt;
}

std::unique_ptr<antlr4::atn::ATNConfigSet> SllAutomaton::DeadEnds(const State* s) const {
  auto set = std::make_unique<antlr4::atn::ATNConfigSet>(false);
  for (const auto& c : s->configs) {
    set->configs.push_back(std::make_shared<antlr4::atn::ATNConfig>(
        atn_.states[c.state], c.alt, antlr4::atn::PredictionContext::EMPTY, t_->semantics.Object(c.semantic)));
  }
  return set;
}

namespace {

struct Automata {
  std::unordered_map<const antlr4::atn::ATN*, std::unique_ptr<SllAutomaton>> byAtn;
};

Automata& AllAutomata() {
  static Automata a;
  return a;
}

// What the run time's full-context prediction is handed as the SLL state
// it came from (it only reports it to listeners).
antlr4::dfa::DFAState* ConflictState() {
  static antlr4::dfa::DFAState state;
  return &state;
}

}  // namespace

SllAutomaton& SllAutomatonOf(const antlr4::atn::ATN& atn) {
  auto& slot = AllAutomata().byAtn[&atn];
  if (slot == nullptr) slot = std::make_unique<SllAutomaton>(atn);
  return *slot;
}

SllAutomaton& PredictionSimulator::Automaton() {
  // An automaton, once made, lives as long as the process (Forget empties it).
  if (automaton_ == nullptr) automaton_ = &SllAutomatonOf(atn);
  return *automaton_;
}

void SllAutomaton::Prepare() {
  t_->contexts.Headroom();
  t_->edges.Headroom();
  const size_t targets = t_->targets.size();
  t_->targets.resize(std::max<size_t>(targets * 2, 64));
  t_->targets.resize(targets);
  // A new cell's first completion makes up to about 80,000 configurations.
  t_->store.Headroom(size_t{1} << 17);
}

void PrepareSllAutomata() {
  for (auto& [atn, automaton] : AllAutomata().byAtn) automaton->Prepare();
}

void ForgetSllAutomata() {
  for (auto& [atn, automaton] : AllAutomata().byAtn) automaton->Clear();
}

size_t PredictionSimulator::OwnPrediction(antlr4::TokenStream* input, size_t decision,
                                          antlr4::ParserRuleContext* outerContext, size_t start, size_t last) {
  SllAutomaton& automaton = Automaton();
  const SllAutomaton::State* d =
      automaton.Start(decision, automaton.PrecedenceDecision(decision) ? parser->getPrecedence() : 0);
  if (d == SllAutomaton::RunTime()) return ParserATNSimulator::adaptivePredict(input, decision, outerContext);
  const bool sll = getPredictionMode() == antlr4::atn::PredictionMode::SLL;
  if (d != nullptr && tabled_ != nullptr && start < tabled_->size() && tabled_->OnChannelFrom(start) == start) {
    // A walk of the edges the automaton holds, read from the index. As the
    // cached walks over the run time's DFA, a walk the statement ends do not
    // bound meets the walks before it where it passes one.
    WalkEnds* ends = remember_ && last == std::numeric_limits<size_t>::max() && statementEnd_ != INVALID_INDEX
                         ? walkEnds_.get()
                         : nullptr;
    if (ends != nullptr) ends->crossed.clear();
    const auto reached = [&](const WalkEnds::End& e) {
      if (e.fullContext != nullptr) {
        return FullContextAfter(ConflictState(), input, decision,
                                outerContext != nullptr ? outerContext : &antlr4::ParserRuleContext::EMPTY);
      }
      // As the run time's prediction leaves them.
      _input = input;
      _startIndex = start;
      _outerContext = outerContext;
      return e.alt;
    };
    const SllAutomaton::State* const error = SllAutomaton::Error();
    size_t at = start;
    int endsRead = 0;
    for (size_t step = 1;; ++step) {
      const size_t type = tabled_->TypeAt(at);
      if (ends != nullptr && type == statementEnd_) {
        if (const WalkEnds::End* found = ends->Find(d, at)) {
          const WalkEnds::End known = *found;
          ends->Remember(known);
          return reached(known);
        }
        ends->crossed.emplace_back(d, at);
      }
      const bool end = type == antlr4::Token::EOF || at > last;
      const SllAutomaton::State* next = automaton.EdgeHere(d, end ? antlr4::Token::EOF : type);
      if (next == nullptr || next == error || !next->predicates.empty()) break;
      if ((next->fullContext && !sll) || next->accept) {
        const WalkEnds::End e = next->fullContext && !sll
                                    ? WalkEnds::End{antlr4::atn::ATN::INVALID_ALT_NUMBER, ConflictState()}
                                    : WalkEnds::End{next->prediction, nullptr};
        if (ends != nullptr && !ends->crossed.empty()) ends->Remember(e);
        return reached(e);
      }
      d = next;
      // The run time stays on the end of the input and reads it again.
      if (end) {
        if (++endsRead > 8) break;
      } else {
        at = tabled_->OnChannelFrom(at + 1);  // a token before the end has one after it
      }
      if (step % 64 == 0) tabled_->Poll();
    }
  }
  return OwnWalk(input, decision, outerContext);
}

size_t PredictionSimulator::PrepareStartStates(size_t from, size_t count) {
  SllAutomaton& automaton = Automaton();
  const size_t end = std::min(decisionToDFA.size(), from + count);
  // A precedence decision's start depends on the precedence its rule was
  // entered with: those its calls give it.
  std::vector<std::vector<int>> precedences;
  for (size_t decision = from; decision < end && precedences.empty(); ++decision) {
    if (!decisionToDFA[decision].isPrecedenceDfa()) continue;
    precedences.resize(atn.ruleToStartState.size());
    for (const antlr4::atn::ATNState* state : atn.states) {
      if (state == nullptr) continue;
      for (const antlr4::atn::Transition* tr : state->transitions) {
        if (tr->getSerializationType() != antlr4::atn::Transition::RULE) continue;
        const auto* call = static_cast<const antlr4::atn::RuleTransition*>(tr);
        std::vector<int>& of = precedences[call->ruleIndex];
        if (std::find(of.begin(), of.end(), call->precedence) == of.end()) of.push_back(call->precedence);
      }
    }
  }
  antlr4::ParserRuleContext* const outer = _outerContext;
  for (size_t decision = from; decision < end; ++decision) {
    antlr4::dfa::DFA& dfa = decisionToDFA[decision];
    // As OwnWalk reads them in.
    _dfa = &dfa;
    _outerContext = &antlr4::ParserRuleContext::EMPTY;
    if (!dfa.isPrecedenceDfa()) {
      if (automaton.Start(decision, 0) == nullptr) {
        std::unique_ptr<antlr4::atn::ATNConfigSet> closure =
            computeStartState(dfa.atnStartState, &antlr4::ParserRuleContext::EMPTY, false);
        automaton.SetStart(decision, 0, *closure);
      }
    } else {
      const size_t rule = dfa.atnStartState->ruleIndex;
      for (const int precedence : precedences[rule]) {
        if (automaton.Start(decision, precedence) != nullptr) continue;
        antlr4::ParserRuleContext entered;
        parser->enterRecursionRule(&entered, dfa.atnStartState->stateNumber, rule, precedence);
        std::unique_ptr<antlr4::atn::ATNConfigSet> closure =
            computeStartState(dfa.atnStartState, &antlr4::ParserRuleContext::EMPTY, false);
        closure = applyPrecedenceFilter(closure.get());
        parser->unrollRecursionContexts(nullptr);
        automaton.SetStart(decision, precedence, *closure);
      }
    }
    mergeCache.clear();
    _dfa = nullptr;
    _outerContext = outer;
  }
  return end;
}

Result<size_t> PrepareStartStates(const VendorVersion& key, size_t from) {
  auto made = CreateParser(key.vendor, key.version, key.dialect, NewCharStream(""));
  if (!made.ok()) return made.error();
  antlr4::Parser& parser = (*made)->Runtime();
  auto* simulator = dynamic_cast<PredictionSimulator*>(parser.getInterpreter<antlr4::atn::ATNSimulator>());
  if (simulator == nullptr) return from;
  return simulator->PrepareStartStates(from, 4);
}

size_t PredictionSimulator::OwnWalk(antlr4::TokenStream* input, size_t decision,
                                    antlr4::ParserRuleContext* outerContext) {
  SllAutomaton& automaton = Automaton();
  antlr4::dfa::DFA& dfa = decisionToDFA[decision];
  const size_t start = input->index();
  _input = input;
  _startIndex = start;
  _outerContext = outerContext;
  _dfa = &dfa;
  const int precedence = dfa.isPrecedenceDfa() ? parser->getPrecedence() : 0;
  const SllAutomaton::State* previous = automaton.Start(decision, precedence);
  if (previous == nullptr) {
    // The run time's own start state, read in.
    std::unique_ptr<antlr4::atn::ATNConfigSet> closure =
        computeStartState(dfa.atnStartState, &antlr4::ParserRuleContext::EMPTY, false);
    if (dfa.isPrecedenceDfa()) closure = applyPrecedenceFilter(closure.get());
    mergeCache.clear();
    previous = automaton.SetStart(decision, precedence, *closure);
  }
  if (previous == SllAutomaton::RunTime()) {
    _dfa = nullptr;
    return ParserATNSimulator::adaptivePredict(input, decision, outerContext);
  }
  const ssize_t marker = input->mark();
  PredictionExit exit{this, input, start, marker};
  antlr4::ParserRuleContext* outer = outerContext != nullptr ? outerContext : &antlr4::ParserRuleContext::EMPTY;
  const size_t precedenceRule = dfa.isPrecedenceDfa() ? dfa.atnStartState->ruleIndex : INVALID_INDEX;
  const bool sll = getPredictionMode() == antlr4::atn::PredictionMode::SLL;
  size_t t = input->LA(1);
  // Once one alternative covers the other, SLL can only answer it (see
  // CoveringAlt), and the walk stops there: it would otherwise read on to
  // the end of the statement, as it does after every column reference of a
  // cell. LL may also end with the full-context choice, which is then
  // asked for at once: when it is the covering alternative, that is the
  // answer whichever way the walk would have ended; else the walk reads on.
  bool asked = false;
  for (;;) {
    const SllAutomaton::State* d = automaton.Next(previous, t, precedenceRule, sll);
    if (d == SllAutomaton::Error()) {
      // No configuration takes the token: an alternative that finished
      // the decision rule, else the error (at the token that failed).
      antlr4::Token* offending = input->LT(1);
      input->seek(start);
      const size_t alt = automaton.AltThatFinishedDecisionEntryRule(previous, [&](uint32_t semantic, size_t a) {
        return evalSemanticContext(automaton.Semantic(semantic), outer, a, false);
      });
      if (alt != antlr4::atn::ATN::INVALID_ALT_NUMBER) return alt;
      throw antlr4::NoViableAltException(parser, input, input->get(start), offending,
                                         automaton.DeadEnds(previous).release(), outer, true);
    }
    if (d->fullContext && !sll) {
      input->seek(start);
      if (!d->predicates.empty()) {
        const antlrcpp::BitSet alts = evalSemanticContext(d->predicates, outer, true);
        if (alts.count() == 1) return alts.nextSetBit(0);
      }
      return FullContextAfter(ConflictState(), input, decision, outer);
    }
    if (d->accept) {
      if (d->predicates.empty()) return d->prediction;
      input->seek(start);
      const antlrcpp::BitSet alts = evalSemanticContext(d->predicates, outer, true);
      if (alts.count() == 0) {
        throw antlr4::NoViableAltException(parser, input, input->get(start), input->LT(1),
                                           automaton.DeadEnds(d).release(), outer, true);
      }
      return alts.nextSetBit(0);
    }
    if (const size_t covering = asked ? kInvalidAlt : automaton.CoveringAlt(*d); covering != kInvalidAlt) {
      if (sll) return covering;
      asked = true;
      const size_t here = input->index();
      input->seek(start);
      size_t alt = antlr4::atn::ATN::INVALID_ALT_NUMBER;
      try {
        alt = FullContextAfter(ConflictState(), input, decision, outer);
      } catch (const antlr4::NoViableAltException&) {
        // The walk may still end with the covering alternative alone.
      }
      if (alt == covering) return alt;
      _input = input;
      _startIndex = start;
      _outerContext = outerContext;
      _dfa = &dfa;
      input->seek(here);
    }
    previous = d;
    if (t != antlr4::Token::EOF) {
      input->consume();
      t = input->LA(1);
    }
  }
}

size_t PredictionSimulator::OwnFullContext(antlr4::dfa::DFA& dfa, antlr4::TokenStream* input, size_t startIndex,
                                           antlr4::ParserRuleContext* outerContext) {
  SllAutomaton& automaton = Automaton();
  SllAutomaton::Tables& t = *automaton.t_;
  // The run time's computeStartState with full context: the call stack as
  // a context (PredictionContext::fromRuleContext), each alternative's
  // closure from it with the predicates evaluated where the input starts.
  uint32_t context = kEmpty;
  const std::vector<size_t> stack = InvokingStates(outerContext);
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const auto* call = static_cast<const antlr4::atn::RuleTransition*>(atn.states[*it]->transitions[0]);
    context = t.contexts.Push(context, static_cast<uint32_t>(call->followState->stateNumber));
  }
  input->seek(startIndex);
  auto eval = [&](const Transition* tr, size_t alt, bool inContext = true) {
    std::shared_ptr<SemanticContext> predicate;
    if (tr->getSerializationType() == Transition::PRECEDENCE) {
      predicate = static_cast<const antlr4::atn::PrecedencePredicateTransition*>(tr)->getPredicate();
    } else {
      const auto* p = static_cast<const antlr4::atn::PredicateTransition*>(tr);
      if (p->isCtxDependent && !inContext) return true;
      predicate = p->getPredicate();
    }
    return evalSemanticContext(predicate, outerContext, alt, true);
  };
  ConfigSet& start = t.fullStart;
  start.Reset();
  const ATNState* decisionState = dfa.atnStartState;
  for (size_t i = 0; i < decisionState->transitions.size(); ++i) {
    t.fullBusy.Clear();
    FullClosure<decltype(eval)> closure{t, atn, start, false, eval};
    closure.CheckingStopState(Config{static_cast<uint32_t>(decisionState->transitions[i]->target->stateNumber),
                                     static_cast<uint32_t>(i + 1), context, kNone, 0},
                              true, 0);
  }
  // Its execATNWithFullContext.
  std::vector<Config> previous(start.configs.begin(), start.configs.end());
  size_t token = input->LA(1);
  for (size_t step = 1;; ++step) {
    const ConfigSet* reach = FullReach(t, atn, previous, token);
    if (reach == nullptr) {
      antlr4::Token* offending = input->LT(1);
      input->seek(startIndex);
      // An alternative that reached the end of the start rule wins; else
      // the error, with the configurations that had come this far.
      size_t least = kInvalidAlt;
      for (const Config& c : previous) {
        if (t.states[c.state].type == ATNState::RULE_STOP && HasEmptyPath(t, c.context) &&
            (least == kInvalidAlt || c.alt < least))
          least = c.alt;
      }
      if (least != kInvalidAlt) return least;
      auto deadEnds = std::make_unique<antlr4::atn::ATNConfigSet>(true);
      for (const Config& c : previous) {
        deadEnds->configs.push_back(std::make_shared<antlr4::atn::ATNConfig>(atn.states[c.state], c.alt,
                                                                             antlr4::atn::PredictionContext::EMPTY));
      }
      throw antlr4::NoViableAltException(parser, input, input->get(startIndex), offending, deadEnds.release(),
                                         outerContext, true);
    }
    if (const size_t alt = UniqueAlt(reach->configs); alt != kInvalidAlt) return alt;
    if (const size_t alt = SingleViableAlt(t, reach->configs); alt != kInvalidAlt) return alt;
    previous.assign(reach->configs.begin(), reach->configs.end());
    if (token != antlr4::Token::EOF) {
      input->consume();
      token = input->LA(1);
    }
    if (step % 64 == 0 && tabled_ != nullptr) tabled_->Poll();
  }
}

bool PredictionSimulator::OwnFullContextUsable() { return Automaton().t_->usable; }

}  // namespace kv::korvelinparser
