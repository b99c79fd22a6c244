// The rule contexts of one parser, made in large blocks.
//
// A parse makes one context for every rule it enters (a dozen for each item
// of a select list: 25,000 for a list of 2,000), and the runtime makes each
// with operator new and keeps it until the parser is reset or destroyed.
// Here they are placed one after another in blocks of their parser's own and
// taken apart together, in the same two moments: a context must outlive
// every use of the parse (the tree, the rule contexts errors name) and no
// longer.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "tree/ParseTree.h"

namespace kv::antlr {

class ContextArena {
 public:
  ContextArena() = default;
  ~ContextArena();
  ContextArena(const ContextArena&) = delete;
  ContextArena& operator=(const ContextArena&) = delete;

  template <class T, class... Args>
  T* Make(Args&&... args) {
    static_assert(std::is_base_of_v<antlr4::tree::ParseTree, T>, "a parse tree node");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the blocks' alignment");
    void* at = Allocate(sizeof(T), alignof(T));
    T* made = new (at) T(std::forward<Args>(args)...);
    made_.push_back(made);
    return made;
  }

  // Destroys every context made so far; the blocks stay for the next parse.
  void Clear();

  size_t Made() const { return made_.size(); }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;

  void* Allocate(size_t size, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (current_ < blocks_.size() && at + size <= blocks_[current_].size) {
      used_ = at + size;
      return blocks_[current_].bytes.get() + at;
    }
    return Next(size);
  }
  // The start of a block with room for `size` bytes, which it takes: a
  // block's start is aligned for every context.
  void* Next(size_t size);

  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;  // the block being filled
  size_t used_ = 0;     // its bytes in use
  std::vector<antlr4::tree::ParseTree*> made_;
};

}  // namespace kv::antlr
