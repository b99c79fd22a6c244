// Rows of typed values packed for one batch insert: a cell per value, row
// after row, and the bytes of every present value in one buffer, so that a
// batch of any size costs a few allocations and no object per value. The
// data load builds its batches in this form and hands one over as a single
// argument (a driver value of the generic SQL layer); the driver's batch
// binding converts it (in place when it is handed over, below; else into
// another TypedRows), and the batch and bulk-load requests compose their
// data parcels from the converted rows.
//
// Values read back (`value`) are views of the batch's bytes: they stay valid
// while the batch lives and is not added to or changed.
//
// A batch its maker hands over (`handOver`) is converted where it lies
// rather than in a copy: its maker reads none of its values after giving it
// to the driver, only empties it for its next rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/statements/typed_values.h"
#include "platform/large_blocks.h"
#include "platform/sql/sql.h"

namespace korvelinsql {

class TypedRows final : public kv::sql::DriverValue {
 public:
  explicit TypedRows(size_t columns) : columns_(columns == 0 ? 1 : columns) {}
  TypedRows(TypedRows&&) = default;
  TypedRows(const TypedRows&) = delete;
  TypedRows& operator=(const TypedRows&) = delete;
  // A copy of `source`'s values to convert: its bytes stay in `source`,
  // which the copy keeps; values set later keep theirs in the copy.
  static std::shared_ptr<TypedRows> convertedFrom(std::shared_ptr<const TypedRows> source);
  // The binding may change this batch's values in place (see above).
  void handOver() { handedOver_ = true; }
  bool handedOver() const { return handedOver_ && !source_; }

  size_t columns() const { return columns_; }
  // Whole rows only: a row being added counts once its last value is in.
  size_t rows() const { return cells_.size() / columns_; }
  void reserve(size_t rows, size_t bytes) {
    cells_.reserve(rows * columns_);
    bytes_.reserve(bytes);
  }

  // Adding, value after value in row order. A present value's bytes are
  // copied; a failed value is kept with its error, so that the binding
  // refuses it where it stands.
  void add(const KorvelinValue& v);
  // A value of no type (an absent host value): the binding types it.
  void addAbsent() { cells_.push_back(Cell{0, 0, 0, 0, kAbsent}); }
  // A present value whose `size` bytes the caller writes at once into the
  // space returned (valid until the next change of the batch).
  uint8_t* addPresent(uint16_t code, uint8_t scale, size_t size);
  void addText(uint16_t code, std::string_view text);
  // Empties the batch; its storage stays for the next rows.
  void clear() {
    cells_.clear();
    bytes_.clear();
    failures_.clear();
  }

  bool absent(size_t row, size_t column) const { return (cell(row, column).flags & kAbsent) != 0; }
  // A present value or a typed null (neither absent nor failed).
  bool typed(size_t row, size_t column) const { return (cell(row, column).flags & (kAbsent | kFailed)) == 0; }
  uint8_t rawScale(size_t row, size_t column) const { return cell(row, column).scale; }
  uint16_t code(size_t row, size_t column) const { return cell(row, column).code; }
  KorvelinValue value(size_t row, size_t column) const;
  // A value as a data parcel writes it, without a KorvelinValue.
  struct Wire {
    uint16_t code;
    bool present;
    uint32_t size;  // present: its byte count; a null: its declared byte count
    const uint8_t* bytes;
  };
  Wire wire(size_t row, size_t column) const {
    const Cell& c = cell(row, column);
    return Wire{c.code, (c.flags & kPresent) != 0, c.size, bytesOf(c)};
  }
  // The bytes a row's values hold (a typed null counts its byte count).
  uint64_t rowBytes(size_t row) const;
  // Replaces one value; its bytes are copied unless they are the ones the
  // cell already holds.
  void set(size_t row, size_t column, const KorvelinValue& v);
  // A typed value under another code and scale: a present one keeps its
  // bytes, a null takes the byte count `nullSize`.
  void retype(size_t row, size_t column, uint16_t code, uint8_t scale, uint32_t nullSize) {
    Cell& c = cell(row, column);
    c.code = code;
    c.scale = scale;
    if (!(c.flags & kPresent)) c.size = nullSize;
  }

  std::string String() const override;

 private:
  // kOwn: the bytes are in this batch's buffer although it has a source.
  enum : uint8_t { kPresent = 1, kAbsent = 2, kFailed = 4, kOwn = 8 };
  struct Cell {
    uint64_t at;    // present: where its bytes begin
    uint32_t size;  // present: its byte count; a typed null: its declared byte count
    uint16_t code;
    uint8_t scale;
    uint8_t flags;
  };
  const Cell& cell(size_t row, size_t column) const { return cells_[row * columns_ + column]; }
  const uint8_t* bytesOf(const Cell& c) const {
    return (source_ && !(c.flags & kOwn) ? source_->bytes_.data() : bytes_.data()) + c.at;
  }
  Cell& cell(size_t row, size_t column) { return cells_[row * columns_ + column]; }
  // The cell of a value that goes at cell index `index` (its bytes appended).
  Cell cellOf(const KorvelinValue& v, size_t index);
  // The flags of a present value whose bytes this batch holds.
  uint8_t ownFlags() const { return source_ ? uint8_t(kPresent | kOwn) : uint8_t(kPresent); }

  size_t columns_;
  // A batch's cells and bytes run to many megabytes and are made anew for
  // each load: they live in large blocks once they are that big.
  std::vector<Cell, kv::platform::LargeBlockAllocator<Cell>> cells_;
  // Bytes that grow without being cleared first: every byte added is
  // written at once.
  class Buffer {
   public:
    Buffer() = default;
    Buffer(Buffer&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    Buffer& operator=(Buffer&&) = delete;
    ~Buffer() { kv::platform::LargeBlockAllocator<uint8_t>().deallocate(data_, capacity_); }
    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void reserve(size_t n);
    // `n` more bytes at the end; their address is valid until the next grow.
    uint8_t* grow(size_t n) {
      if (size_ + n > capacity_) reserve(std::max({2 * capacity_, size_ + n, size_t(4096)}));
      uint8_t* p = data_ + size_;
      size_ += n;
      return p;
    }

   private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
  };

  Buffer bytes_;
  std::map<size_t, kv::Error> failures_;  // by cell index
  std::shared_ptr<const TypedRows> source_;
  bool handedOver_ = false;
};

// The rows of a converted batch that one data session of a bulk load sends,
// in order, each with its number in the load appended as a last INTEGER
// value.
struct TypedRowsShare {
  std::shared_ptr<const TypedRows> rows;
  std::vector<uint32_t> indices;
  int32_t firstNumber = 0;  // the number of the batch's row 0; its row i has firstNumber + i
};

}  // namespace korvelinsql
