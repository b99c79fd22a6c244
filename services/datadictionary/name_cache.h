// A fixed-capacity cache with adaptive replacement (ARC: recency list T1,
// frequency list T2 and their ghost lists B1, B2 steering the target size
// p). Capacity counts entries. Nothing expires; entries leave only by
// replacement, and each one that leaves is reported to the eviction
// callback with its key (after the cache's lock is released).
// Safe to use from several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::datadictionary {

template <typename V>
class ArcCache {
 public:
  using EvictFn = std::function<void(const std::string& key)>;

  ArcCache(size_t capacity, EvictFn onEvict) : c_(capacity < 1 ? 1 : capacity), onEvict_(std::move(onEvict)) {}
  ArcCache(const ArcCache&) = delete;
  ArcCache& operator=(const ArcCache&) = delete;

  // A hit moves the entry to the frequency list.
  std::optional<V> Get(const std::string& key) {
    std::lock_guard l(mu_);
    auto it = index_.find(key);
    if (it == index_.end() || (it->second.list != kT1 && it->second.list != kT2)) return std::nullopt;
    V v = it->second.value;
    moveTo(it->second, kT2);
    return v;
  }

  void Add(const std::string& key, V value) {
    std::vector<std::string> evicted;
    {
      std::lock_guard l(mu_);
      add(key, std::move(value), evicted);
    }
    if (onEvict_)
      for (const auto& k : evicted) onEvict_(k);
  }

  size_t Len() const {
    std::lock_guard l(mu_);
    return lists_[kT1].size() + lists_[kT2].size();
  }
  size_t Capacity() const { return c_; }

 private:
  enum Which { kT1 = 0, kT2 = 1, kB1 = 2, kB2 = 3 };
  struct Entry {
    Which list;
    std::list<std::string>::iterator pos;  // in lists_[list]; front is MRU
    V value{};
  };

  void moveTo(Entry& e, Which to) {
    auto& from = lists_[e.list];
    auto& dest = lists_[to];
    dest.splice(dest.begin(), from, e.pos);
    e.pos = dest.begin();
    e.list = to;
  }

  // Moves the LRU entry of T1 or T2 into its ghost list, dropping its value.
  void replace(bool keyInB2, std::vector<std::string>& evicted) {
    size_t t1 = lists_[kT1].size();
    bool fromT1 = t1 >= 1 && ((keyInB2 && t1 == p_) || t1 > p_);
    if (!fromT1 && lists_[kT2].empty()) fromT1 = t1 >= 1;
    if (!fromT1 && lists_[kT2].empty()) return;
    Which src = fromT1 ? kT1 : kT2;
    const std::string k = lists_[src].back();
    Entry& e = index_.at(k);
    e.value = V{};
    moveTo(e, fromT1 ? kB1 : kB2);
    evicted.push_back(k);
  }

  void dropLRU(Which w) {
    const std::string k = lists_[w].back();
    lists_[w].pop_back();
    index_.erase(k);
  }

  void add(const std::string& key, V value, std::vector<std::string>& evicted) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      Entry& e = it->second;
      if (e.list == kT1 || e.list == kT2) {  // stored meanwhile by another caller
        e.value = std::move(value);
        moveTo(e, kT2);
        return;
      }
      const size_t b1 = lists_[kB1].size(), b2 = lists_[kB2].size();
      if (e.list == kB1) {
        size_t delta = b1 >= b2 ? 1 : b2 / b1;
        p_ = std::min(c_, p_ + delta);
        replace(false, evicted);
      } else {
        size_t delta = b2 >= b1 ? 1 : b1 / b2;
        p_ = p_ > delta ? p_ - delta : 0;
        replace(true, evicted);
      }
      Entry& again = index_.at(key);
      again.value = std::move(value);
      moveTo(again, kT2);
      return;
    }
    const size_t t1 = lists_[kT1].size(), t2 = lists_[kT2].size();
    const size_t b1 = lists_[kB1].size(), b2 = lists_[kB2].size();
    if (t1 + b1 == c_) {
      if (t1 < c_) {
        dropLRU(kB1);
        replace(false, evicted);
      } else {
        // T1 alone fills the cache: its LRU entry leaves without a ghost.
        const std::string k = lists_[kT1].back();
        dropLRU(kT1);
        evicted.push_back(k);
      }
    } else if (t1 + t2 + b1 + b2 >= c_) {
      if (t1 + t2 + b1 + b2 == 2 * c_) dropLRU(kB2);
      if (t1 + t2 >= c_) replace(false, evicted);
    }
    lists_[kT1].push_front(key);
    index_.emplace(key, Entry{kT1, lists_[kT1].begin(), std::move(value)});
  }

  const size_t c_;
  EvictFn onEvict_;
  mutable std::mutex mu_;
  size_t p_ = 0;  // target size of T1
  std::list<std::string> lists_[4];
  std::unordered_map<std::string, Entry> index_;
};

}  // namespace kv::datadictionary
