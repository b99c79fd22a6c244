/*
 * Stores a table of typed values as one flat list of cells, row after row, with their bytes packed
 * into a growing buffer. A cell holds an offset, size, type code, scale and flags, while errors
 * are kept aside in a map under the cell's index. A converted batch starts from a copy of its
 * source's cells and can leave the bytes where they are. New bytes are only ever appended, so
 * replacing a value does not free the old ones.
 */
#include "korvelinsql/statements/typed_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korvelinsql {

namespace {

// No value of a request comes near 4 GiB; a larger declared count is kept
// at the largest the cell holds.
uint32_t cellSize(uint64_t n) { return uint32_t(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max())); }

}  // namespace

// Moves the contents to a new block, so pointers into the buffer taken earlier are no longer
// valid.
void TypedRows::Buffer::reserve(size_t n) {
  if (n <= capacity_) return;
  kv::platform::LargeBlockAllocator<uint8_t> blocks;
  uint8_t* bigger = blocks.allocate(n);
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  blocks.deallocate(data_, capacity_);
  data_ = bigger;
  capacity_ = n;
}

// Bytes are shared across one level only: a source that owns all its bytes is kept alive and
// referred to.
std::shared_ptr<TypedRows> TypedRows::convertedFrom(std::shared_ptr<const TypedRows> source) {
  auto out = std::make_shared<TypedRows>(source->columns_);
  out->cells_ = source->cells_;
  out->failures_ = source->failures_;
  if (!source->source_) {
    out->source_ = std::move(source);
    return out;
  }
  // A source with a source of its own: its bytes are gathered here.
  for (size_t i = 0; i < out->cells_.size(); ++i) {
    Cell& c = out->cells_[i];
    if (!(c.flags & kPresent)) continue;
    const uint8_t* b = source->bytesOf(source->cells_[i]);
    c.at = out->bytes_.size();
    if (c.size > 0) std::memcpy(out->bytes_.grow(c.size), b, c.size);
  }
  return out;
}

TypedRows::Cell TypedRows::cellOf(const KorvelinValue& v, size_t index) {
  // A cell being replaced may have failed before; its old error must go.
  if (!failures_.empty()) failures_.erase(index);
  if (!v.Err().ok()) {
    failures_[index] = v.Err();
    return Cell{0, 0, 0, 0, kFailed};
  }
  // A null keeps its declared size although no bytes are stored, so rowBytes counts it too.
  if (!v.Valid()) return Cell{0, cellSize(v.ByteCount()), v.CookedDataType(), v.RawScale(), 0};
  ByteView b = *v.Bytes();
  Cell c{bytes_.size(), cellSize(b.size()), v.CookedDataType(), v.RawScale(), ownFlags()};
  if (b.empty()) return c;
  const uint8_t* base = bytes_.data();
  // The position is remembered as an offset, which stays valid when the buffer moves.
  if (base && b.data() >= base && b.data() < base + bytes_.size()) {
    // The bytes are this batch's own: growing may move them.
    const size_t from = size_t(b.data() - base);
    uint8_t* to = bytes_.grow(b.size());
    std::memcpy(to, bytes_.data() + from, b.size());
  } else {
    std::memcpy(bytes_.grow(b.size()), b.data(), b.size());
  }
  return c;
}

void TypedRows::add(const KorvelinValue& v) {
  Cell c = cellOf(v, cells_.size());
  cells_.push_back(c);
}

// The caller fills the returned bytes before adding anything else, since growth may move them.
uint8_t* TypedRows::addPresent(uint16_t code, uint8_t scale, size_t size) {
  cells_.push_back(Cell{bytes_.size(), cellSize(size), code, scale, ownFlags()});
  return bytes_.grow(size);
}

void TypedRows::addText(uint16_t code, std::string_view text) {
  if (!text.empty()) std::memcpy(addPresent(code, 0, text.size()), text.data(), text.size());
  else addPresent(code, 0, 0);
}

KorvelinValue TypedRows::value(size_t row, size_t column) const {
  const Cell& c = cell(row, column);
  if (c.flags & kFailed) return KorvelinValue::Failed(failures_.at(row * columns_ + column));
  if (c.flags & kPresent) return KorvelinValue::Present(c.code, c.scale, ByteView(bytesOf(c), c.size), {});
  return KorvelinValue::Null(c.code, c.scale, c.size);
}

uint64_t TypedRows::rowBytes(size_t row) const {
  uint64_t n = 0;
  for (size_t c = 0; c < columns_; ++c) n += cell(row, c).size;
  return n;
}

void TypedRows::set(size_t row, size_t column, const KorvelinValue& v) {
  Cell& now = cell(row, column);
  if (v.Err().ok() && v.Valid() && (now.flags & kPresent)) {
    ByteView b = *v.Bytes();
    // The value still points at this cell's bytes, so only the type and scale change and nothing
    // is copied.
    if (b.data() == bytesOf(now) && b.size() == now.size) {
      now.code = v.CookedDataType();
      now.scale = v.RawScale();
      return;
    }
  }
  Cell c = cellOf(v, row * columns_ + column);
  cell(row, column) = c;
}

std::string TypedRows::String() const { return fmt::format("{} rows of {} typed values", rows(), columns_); }

}  // namespace korvelinsql
