#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::korvelinparser {

// DFA edges (a state and a symbol to the next state) in one open-addressed
// table: the run time's edge maps cost a division and a few cache misses for
// every symbol read. An edge, once there, never changes, and DFA states live
// as long as their DFA, so a table only forgets with the DFAs (clearDFA).
// Not thread-safe: the parse lock guards the tables.
class EdgeTable {
 public:
  const void* Find(const void* from, size_t symbol) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Hash(from, symbol) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.from == from && slot.symbol == symbol) return slot.to;
      if (slot.from == nullptr) return nullptr;
    }
  }
  void Put(const void* from, size_t symbol, const void* to) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Place(from, symbol, to);
  }
  void Clear() {
    slots_.clear();
    mask_ = 0;
    used_ = 0;
  }

 private:
  struct Slot {
    const void* from = nullptr;
    size_t symbol = 0;
    const void* to = nullptr;
  };
  static size_t Hash(const void* from, size_t symbol) {
    const auto h = (reinterpret_cast<uintptr_t>(from) >> 4) * 0x9E3779B97F4A7C15ull ^ (symbol + 1) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  void Place(const void* from, size_t symbol, const void* to) {
    for (size_t i = Hash(from, symbol) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.from == from && slot.symbol == symbol) return;
      if (slot.from == nullptr) {
        slot = Slot{from, symbol, to};
        ++used_;
        return;
      }
    }
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& slot : old)
      if (slot.from != nullptr) Place(slot.from, slot.symbol, slot.to);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

}  // namespace kv::korvelinparser
