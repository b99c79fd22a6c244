// A CSV record reader for data loads: comma-separated fields, records
// ending at a line feed (a carriage return before it is dropped), fields in
// double quotes with doubled double quotes inside (they may hold commas, line
// feeds and carriage returns, kept as they are), leading blanks kept, empty
// lines skipped. The first record fixes the number of fields; a later record
// with another number comes back with its fields and the status FieldCount.
// The file is read through one 4096-byte buffer.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "util/error.h"

namespace kv::dataload {

class CsvReader {
 public:
  enum class Status { Ok, EndOfFile, FieldCount, Malformed, ReadFailed };
  struct Record {
    Status status = Status::Ok;
    std::vector<std::string> fields;
    Error err;  // for every status but Ok
  };

  explicit CsvReader(std::istream& in) : in_(in) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  Record Read();

 private:
  // The next byte, or -1 at the end of the input.
  int Next();
  int Peek();
  bool Fill();

  std::istream& in_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
  int64_t line_ = 1;
  long fields_ = -1;
};

}  // namespace kv::dataload
