/*
 * Converts column values, held in a variant, into the C++ types of record members, and gathers
 * result rows into maps or lists. Each Convert overload tests which alternative the value holds,
 * then writes the target or returns an error and leaves the target as it was. ValueText supplies
 * the text that string targets store and that number and bool targets parse, so text and byte
 * columns share one parsing path. The two scanners pull rows until Next reports the end and leave
 * closing to the caller.
 */
#include "platform/sql/scan.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/kernel_utils.h"

namespace kv::sql {

namespace {

// The case numbers are positions in Value's list of alternatives, here and in ValueText, so a
// change to that list must be carried into both switches.
const char* KindName(const Value& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "int64";
    case 2: return "uint64";
    case 3: return "float64";
    case 4: return "string";
    case 5: return "[]byte";
    case 6: return "driver value";
    default: return "batch";
  }
}

Error Unsupported(const Value& v, const char* to) {
  return Error::Format("unsupported scan, storing a value of type {} into type {}", KindName(v), to);
}

// The plain fmt form writes the fewest digits that read back as the same double, so 0.1 stays 0.1.
std::string ShortestDouble(double d) { return fmt::format("{}", d); }

}  // namespace

std::string ValueText(const Value& v) {
  switch (v.index()) {
    case 0: return "<nil>";
    case 1: return std::to_string(std::get<int64_t>(v));
    case 2: return std::to_string(std::get<uint64_t>(v));
    case 3: return ShortestDouble(std::get<double>(v));
    case 4: return std::get<std::string>(v);
    case 5: {
      const auto& b = std::get<Bytes>(v);
      return std::string(b.begin(), b.end());
    }
    case 6: {
      const auto& d = std::get<std::shared_ptr<const DriverValue>>(v);
      return d ? d->String() : "<nil>";
    }
    default: return "<batch>";
  }
}

Error Convert(const Value& v, std::string& out) {
  // NULL and batches are turned away before ValueText, whose placeholder text would otherwise be
  // stored as if it were data.
  if (IsNull(v)) return Error("converting NULL to string is unsupported");
  if (std::holds_alternative<std::shared_ptr<const Batch>>(v)) return Unsupported(v, "string");
  out = ValueText(v);
  return {};
}

Error Convert(const Value& v, Bytes& out) {
  // NULL gives an empty buffer and no error, so a caller cannot tell it from a value of zero
  // bytes.
  if (IsNull(v)) {
    out.clear();
    return {};
  }
  if (auto* b = std::get_if<Bytes>(&v)) {
    out = *b;
    return {};
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    out.assign(s->begin(), s->end());
    return {};
  }
  return Unsupported(v, "[]byte");
}

Error Convert(const Value& v, int64_t& out) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    out = *i;
    return {};
  }
  if (auto* u = std::get_if<uint64_t>(&v)) {
    // A uint64 above 2^63 - 1 has no int64 counterpart; the cast would turn it negative.
    if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Error::Format("converting a value of type uint64 (\"{}\") to a int64: value out of range", *u);
    out = static_cast<int64_t>(*u);
    return {};
  }
  if (auto* d = std::get_if<double>(&v)) {
    // The first test refuses fractions such as 1.5, and NaN, which never equals itself. The second
    // refuses infinities and keeps the cast in range: 9.2e18 lies just below 2^63, about 9.223e18.
    if (std::trunc(*d) != *d || std::abs(*d) > 9.2e18)
      return Error::Format("converting a value of type float64 (\"{}\") to a int64: invalid syntax", *d);
    out = static_cast<int64_t>(*d);
    return {};
  }
  if (std::holds_alternative<std::string>(v) || std::holds_alternative<Bytes>(v)) {
    std::string s = ValueText(v);
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // fail a good number.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // The number must reach the end of the text: "42" passes, while "x1" and "42 " leave
    // characters over and fail.
    if (s.empty() || *end != '\0' || errno == ERANGE)
      return Error::Format("converting a value of type {} (\"{}\") to a int64: invalid syntax", KindName(v), s);
    out = n;
    return {};
  }
  if (IsNull(v)) return Error("converting NULL to int64 is unsupported");
  return Unsupported(v, "int64");
}

Error Convert(const Value& v, int32_t& out) {
  // Going through int64 gives this overload the same accepted inputs; only the narrower range is
  // added. 1 << 40 converts to int64 and is then refused here.
  int64_t n = 0;
  if (auto e = Convert(v, n); !e.ok()) return e;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return Error::Format("converting a value (\"{}\") to a int32: value out of range", n);
  out = static_cast<int32_t>(n);
  return {};
}

Error Convert(const Value& v, double& out) {
  if (auto* d = std::get_if<double>(&v)) {
    out = *d;
    return {};
  }
  if (auto* i = std::get_if<int64_t>(&v)) {
    // Integers beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53.
    out = static_cast<double>(*i);
    return {};
  }
  if (auto* u = std::get_if<uint64_t>(&v)) {
    out = static_cast<double>(*u);
    return {};
  }
  if (std::holds_alternative<std::string>(v) || std::holds_alternative<Bytes>(v)) {
    std::string s = ValueText(v);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0')
      return Error::Format("converting a value of type {} (\"{}\") to a float64: invalid syntax", KindName(v), s);
    out = d;
    return {};
  }
  if (IsNull(v)) return Error("converting NULL to float64 is unsupported");
  return Unsupported(v, "float64");
}

Error Convert(const Value& v, bool& out) {
  if (auto* i = std::get_if<int64_t>(&v)) {
    // Only 0 and 1 count as booleans, so a 2 is an error and not true.
    if (*i != 0 && *i != 1) return Error::Format("sql/driver: couldn't convert {} into type bool", *i);
    out = *i == 1;
    return {};
  }
  if (std::holds_alternative<std::string>(v) || std::holds_alternative<Bytes>(v)) {
    std::string s = ToLower(ValueText(v));
    if (s == "1" || s == "t" || s == "true") {
      out = true;
      return {};
    }
    if (s == "0" || s == "f" || s == "false") {
      out = false;
      return {};
    }
    return Error::Format("sql/driver: couldn't convert \"{}\" into type bool", s);
  }
  if (IsNull(v)) return Error("converting NULL to bool is unsupported");
  return Unsupported(v, "bool");
}

kv::Result<std::vector<RowMap>> ScanMaps(Rows& rows) {
  auto cols = rows.Columns();
  std::vector<RowMap> out;
  for (;;) {
    auto more = rows.Next();
    if (!more.ok()) return more.error();
    if (!*more) break;
    RowMap m;
    const auto& row = rows.Row();
    // A column name that occurs twice keeps its last value, since the later assignment replaces
    // the earlier one.
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i) m[cols[i]] = row[i];
    out.push_back(std::move(m));
  }
  return out;
}

// Values stay in column order, so columns sharing a name all survive, unlike in ScanMaps. An error
// drops the rows gathered so far.
kv::Result<std::vector<std::vector<Value>>> ScanLists(Rows& rows) {
  std::vector<std::vector<Value>> out;
  for (;;) {
    auto more = rows.Next();
    if (!more.ok()) return more.error();
    if (!*more) break;
    out.push_back(rows.Row());
  }
  return out;
}

}  // namespace kv::sql
