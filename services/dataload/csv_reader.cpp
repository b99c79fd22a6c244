#include "services/dataload/csv_reader.h"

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

CsvReader::Record CsvReader::Read() {
  Record r;
  auto malformed = [&](int64_t line, const char* what) {
    r.status = Status::Malformed;
    r.err = Error::Format("record on line {}: {}", line, what);
    return std::move(r);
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
      r.fields.emplace_back("\r");
      break;
    } else if (c < 0) {
      r.status = failed_ ? Status::ReadFailed : Status::EndOfFile;
      r.err = Error(failed_ ? "unable to read the file" : "end of file");
      return r;
    } else {
      r.fields.emplace_back();
      break;
    }
  }
  const int64_t first = line_;
  bool atStart = r.fields.back().empty();
  for (;;) {
    std::string& field = r.fields.back();
    bool quoted = false;
    if (atStart && Peek() == '"') {
      Next();
      for (;;) {
        int c = Next();
        if (c < 0) return malformed(first, "a quoted field has no closing quote");
        // Inside quotes every byte is the field's own, a carriage return
        // before a line feed included: an exported text keeps its CRLFs.
        if (c == '"') {
          if (Peek() != '"') break;
          Next();
        }
        field.push_back(static_cast<char>(c));
      }
      quoted = true;
    }
    atStart = false;
    int c = Next();
    if (c == '\r' && Peek() == '\n') c = Next();
    if (c == ',') {
      r.fields.emplace_back();
      atStart = true;
      continue;
    }
    if (c == '\n' || c < 0) break;
    if (quoted) return malformed(line_, "extraneous text after a quoted field");
    if (c == '"') return malformed(line_, "a double quote inside a field that is not quoted");
    field.push_back(static_cast<char>(c));
  }
  if (failed_) {
    r.status = Status::ReadFailed;
    r.err = Error("unable to read the file");
    return r;
  }
  long n = static_cast<long>(r.fields.size());
  if (fields_ < 0) {
    fields_ = n;
  } else if (n != fields_) {
    r.status = Status::FieldCount;
    r.err = Error::Format("record on line {}: wrong number of fields", first);
  }
  return r;
}

}  // namespace kv::dataload
