// A CSV record reader for data loads: comma-separated fields, records
// ending at a line feed (a carriage return before it is dropped), fields in
// double quotes with doubled double quotes inside (they may hold commas, line
// feeds and carriage returns, kept as they are), leading blanks kept, empty
// lines skipped. The first record fixes the number of fields; a later record
// with another number comes back with its fields and the status FieldCount.
//
// The file is read in large pieces into one buffer, and a record's fields are
// views of that buffer (a quoted field's doubled quotes undone where it
// lies): no field is copied. A record longer than the buffer grows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kv::dataload {

class CsvReader {
 public:
  enum class Status { Ok, EndOfFile, FieldCount, Malformed, ReadFailed };
  struct Record {
    Status status = Status::Ok;
    // Views of the reader's buffer, valid until its next Read.
    std::vector<std::string_view> fields;
    Error err;  // for every status but Ok
  };

  static constexpr size_t kBufferBytes = size_t{256} << 10;

  explicit CsvReader(std::istream& in, size_t bufferBytes = kBufferBytes);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  Record Read();
  // The same into `r`, whose fields keep their storage from one record to
  // the next.
  void Read(Record& r);

 private:
  // One record from pos_ on, over the bytes buffered so far, into `r`; false
  // when the record goes on past them (then only the empty lines before it
  // are consumed).
  bool ParseRecord(Record& r);
  // More of the input behind what is buffered, the record being read moved
  // to the buffer's start first (the buffer grows when it is all one
  // record); at the end of the input, marks it ended.
  void More();
  // True when the byte at `at` is not buffered yet but may come.
  bool Short(size_t at) const { return at >= len_ && !ended_; }

  std::istream& in_;
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t pos_ = 0, len_ = 0;
  bool ended_ = false, failed_ = false;
  int64_t line_ = 1;
  long fields_ = -1;
  std::vector<size_t> doubled_;  // the record's fields that hold doubled quotes
};

}  // namespace kv::dataload
