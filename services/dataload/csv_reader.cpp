#include "services/dataload/csv_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::dataload {

namespace {

// The bytes that end a run of an unquoted field.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {',', '\n', '\r', '"'}) t[c] = true;
  return t;
}();

// The first byte from `p` on (before `end`) that ends a run of an unquoted
// field, or `end`: sixteen bytes at a time where the processor allows.
const char* RunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                quote = _mm_set1_epi8('"');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quote)));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && !kSpecial[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

CsvReader::CsvReader(std::istream& in, size_t bufferBytes)
    : in_(in),
      buf_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(bufferBytes, 16))),
      capacity_(std::max<size_t>(bufferBytes, 16)) {}

void CsvReader::More() {
  if (ended_) return;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ == capacity_) {
    // One record fills the buffer: it takes twice the room.
    auto bigger = std::make_unique_for_overwrite<char[]>(2 * capacity_);
    std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    capacity_ *= 2;
  }
  in_.read(buf_.get() + len_, static_cast<std::streamsize>(capacity_ - len_));
  const auto got = static_cast<size_t>(in_.gcount());
  len_ += got;
  if (in_.bad()) failed_ = true;
  // A short read is the end of the input (or its failure).
  if (!in_ || got == 0) ended_ = true;
}

bool CsvReader::ParseRecord(Record& r) {
  char* b = buf_.get();
  // Empty lines hold no record; they are gone for good.
  for (;;) {
    if (pos_ >= len_) {
      if (!ended_) return false;
      r.fields.clear();
      r.status = failed_ ? Status::ReadFailed : Status::EndOfFile;
      r.err = Error(failed_ ? "unable to read the file" : "end of file");
      return true;
    }
    if (b[pos_] == '\n') {
      ++pos_;
      ++line_;
      continue;
    }
    if (b[pos_] == '\r') {
      if (Short(pos_ + 1)) return false;
      if (pos_ + 1 < len_ && b[pos_ + 1] == '\n') {
        pos_ += 2;
        ++line_;
        continue;
      }
      // A lone carriage return is data: the record's first field begins
      // with it.
    }
    break;
  }

  const int64_t first = line_;
  // Not all of the record is here yet: it is read again from its start.
  auto more = [&] {
    line_ = first;
    return false;
  };
  // The fields go where the record's last ones went.
  size_t n = 0;
  auto field = [&](size_t begin, size_t end) __attribute__((always_inline)) {
    if (n == r.fields.size()) r.fields.emplace_back();
    r.fields[n++] = std::string_view(b + begin, end - begin);
  };
  auto malformed = [&](size_t at, int64_t line, const char* what) {
    pos_ = at;
    r.fields.resize(n);
    r.status = Status::Malformed;
    r.err = Error::Format("record on line {}: {}", line, what);
    return true;
  };
  doubled_.clear();
  size_t p = pos_;
  for (bool last = false; !last;) {
    if (Short(p)) return more();
    if (p < len_ && b[p] == '"') {
      // Inside quotes every byte is the field's own, a carriage return
      // before a line feed included: an exported text keeps its CRLFs.
      size_t q = p + 1;
      bool doubled = false;
      for (;;) {
        const void* found = q < len_ ? std::memchr(b + q, '"', len_ - q) : nullptr;
        if (!found) {
          if (!ended_) return more();
          line_ += std::count(b + q, b + len_, '\n');
          return malformed(len_, first, "a quoted field has no closing quote");
        }
        const auto at = static_cast<size_t>(static_cast<const char*>(found) - b);
        line_ += std::count(b + q, b + at, '\n');
        if (Short(at + 1)) return more();
        if (at + 1 < len_ && b[at + 1] == '"') {
          // A doubled quote stands for one.
          doubled = true;
          q = at + 2;
          continue;
        }
        if (doubled) doubled_.push_back(n);
        field(p + 1, at);
        p = at + 1;
        break;
      }
      if (Short(p)) return more();
      if (p >= len_) break;
      if (b[p] == ',') {
        ++p;
        continue;
      }
      if (b[p] == '\n') {
        ++p;
        ++line_;
        break;
      }
      if (b[p] == '\r') {
        if (Short(p + 1)) return more();
        if (p + 1 < len_ && b[p + 1] == '\n') {
          p += 2;
          ++line_;
          break;
        }
      }
      return malformed(p, line_, "extraneous text after a quoted field");
    }
    // The bytes up to the next separator or line end go in one piece.
    const size_t start = p;
    for (;;) {
      p = static_cast<size_t>(RunEnd(b + p, b + len_) - b);
      if (p >= len_) {
        if (!ended_) return more();
        field(start, p);
        last = true;
        break;
      }
      const char c = b[p];
      if (c == ',') {
        field(start, p);
        ++p;
        break;
      }
      if (c == '\n') {
        field(start, p);
        ++p;
        ++line_;
        last = true;
        break;
      }
      if (c == '"') return malformed(p, line_, "a double quote inside a field that is not quoted");
      if (Short(p + 1)) return more();
      if (p + 1 < len_ && b[p + 1] == '\n') {
        field(start, p);
        p += 2;
        ++line_;
        last = true;
        break;
      }
      ++p;  // a lone carriage return is the field's own
    }
  }
  pos_ = p;
  r.fields.resize(n);
  for (size_t i : doubled_) {
    // One quote of each pair stays, where the field lies.
    std::string_view& f = r.fields[i];
    char* const begin = b + (f.data() - b);
    char* to = begin;
    for (const char* from = begin; from < begin + f.size(); ++from) {
      *to++ = *from;
      if (*from == '"') ++from;
    }
    f = std::string_view(begin, static_cast<size_t>(to - begin));
  }
  if (failed_) {
    r.status = Status::ReadFailed;
    r.err = Error("unable to read the file");
    return true;
  }
  const long count = static_cast<long>(r.fields.size());
  if (fields_ < 0) {
    fields_ = count;
  } else if (count != fields_) {
    r.status = Status::FieldCount;
    r.err = Error::Format("record on line {}: wrong number of fields", first);
  }
  return true;
}

CsvReader::Record CsvReader::Read() {
  Record r;
  Read(r);
  return r;
}

void CsvReader::Read(Record& r) {
  r.status = Status::Ok;
  r.err = Error();
  while (!ParseRecord(r)) More();
}

}  // namespace kv::dataload
