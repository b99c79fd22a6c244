#include "services/dataload/csv_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kv::dataload {

bool CsvReader::Fill() {
  if (failed_ || !in_) return false;
  in_.read(buf_, sizeof buf_);
  len_ = static_cast<size_t>(in_.gcount());
  pos_ = 0;
  if (in_.bad()) failed_ = true;
  return len_ > 0;
}

int CsvReader::Peek() {
  if (pos_ == len_ && !Fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_]);
}

int CsvReader::Next() {
  int c = Peek();
  if (c >= 0) ++pos_;
  if (c == '\n') ++line_;
  return c;
}

namespace {

// The bytes that end a run of an unquoted field.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {',', '\n', '\r', '"'}) t[c] = true;
  return t;
}();

}  // namespace

void CsvReader::TakeUnquoted(std::string& field) {
  // The bytes up to the next separator, line end, carriage return or quote
  // go in one piece; those bytes themselves are left to the caller.
  while (pos_ < len_ || Fill()) {
    const char* b = buf_ + pos_;
    const char* e = buf_ + len_;
    const char* p = b;
    while (p < e && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
    field.append(b, static_cast<size_t>(p - b));
    pos_ += static_cast<size_t>(p - b);
    if (p < e) return;
  }
}

bool CsvReader::TakeQuoted(std::string& field) {
  // Inside quotes every byte is the field's own, a carriage return before a
  // line feed included: an exported text keeps its CRLFs.
  for (;;) {
    if (pos_ == len_ && !Fill()) return false;
    const char* b = buf_ + pos_;
    const void* q = std::memchr(b, '"', len_ - pos_);
    const char* p = q ? static_cast<const char*>(q) : buf_ + len_;
    line_ += std::count(b, p, '\n');
    field.append(b, static_cast<size_t>(p - b));
    pos_ += static_cast<size_t>(p - b);
    if (!q) continue;
    ++pos_;  // the quote
    if (Peek() != '"') return true;
    ++pos_;  // a doubled quote stands for one
    field.push_back('"');
  }
}

CsvReader::Record CsvReader::Read() {
  Record r;
  Read(r);
  return r;
}

void CsvReader::Read(Record& r) {
  r.status = Status::Ok;
  r.err = Error();
  size_t n = 0;
  auto newField = [&]() -> std::string& {
    if (n == r.fields.size()) r.fields.emplace_back();
    std::string& f = r.fields[n++];
    f.clear();
    return f;
  };
  auto malformed = [&](int64_t line, const char* what) {
    r.fields.resize(n);
    r.status = Status::Malformed;
    r.err = Error::Format("record on line {}: {}", line, what);
  };
  // Empty lines hold no record.
  for (;;) {
    int c = Peek();
    if (c == '\n') {
      Next();
    } else if (c == '\r' && (Next(), Peek() == '\n')) {
      Next();
    } else if (c == '\r') {
      // A lone carriage return is data: the record is the one field "\r..."
      newField().push_back('\r');
      break;
    } else if (c < 0) {
      r.fields.clear();
      r.status = failed_ ? Status::ReadFailed : Status::EndOfFile;
      r.err = Error(failed_ ? "unable to read the file" : "end of file");
      return;
    } else {
      newField();
      break;
    }
  }
  const int64_t first = line_;
  bool atStart = r.fields[n - 1].empty();
  for (;;) {
    std::string& field = r.fields[n - 1];
    bool quoted = false;
    if (atStart && Peek() == '"') {
      Next();
      if (!TakeQuoted(field)) return malformed(first, "a quoted field has no closing quote");
      quoted = true;
    } else {
      TakeUnquoted(field);
    }
    atStart = false;
    int c = Next();
    if (c == '\r' && Peek() == '\n') c = Next();
    if (c == ',') {
      newField();
      atStart = true;
      continue;
    }
    if (c == '\n' || c < 0) break;
    if (quoted) return malformed(line_, "extraneous text after a quoted field");
    if (c == '"') return malformed(line_, "a double quote inside a field that is not quoted");
    field.push_back(static_cast<char>(c));
  }
  r.fields.resize(n);
  if (failed_) {
    r.status = Status::ReadFailed;
    r.err = Error("unable to read the file");
    return;
  }
  long count = static_cast<long>(n);
  if (fields_ < 0) {
    fields_ = count;
  } else if (count != fields_) {
    r.status = Status::FieldCount;
    r.err = Error::Format("record on line {}: wrong number of fields", first);
  }
}

}  // namespace kv::dataload
