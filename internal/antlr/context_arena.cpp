#include "internal/antlr/context_arena.h"

namespace kv::antlr {

ContextArena::~ContextArena() { Clear(); }

void ContextArena::Clear() {
  // The runtime's contexts point at each other but take nothing apart in
  // their destructors, so the order does not matter.
  for (antlr4::tree::ParseTree* made : made_) made->~ParseTree();
  made_.clear();
  current_ = 0;
  used_ = 0;
}

void* ContextArena::Next(size_t size) {
  if (current_ < blocks_.size() && used_ > 0) ++current_;
  // A block kept from an earlier parse, or a new one; a context larger than
  // a block (none is) would get a block of its own.
  if (current_ == blocks_.size() || blocks_[current_].size < size) {
    const size_t bytes = size > kBlockSize ? size : kBlockSize;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_),
                   Block{std::unique_ptr<std::byte[]>(new std::byte[bytes]), bytes});
  }
  used_ = size;
  return blocks_[current_].bytes.get();
}

}  // namespace kv::antlr
