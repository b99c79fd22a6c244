/*
 * Turns loosely typed catalog rows into the navigator's records, and those records into JSON
 * records. A row's values pass through the small text, integer and floating readers, the getUI
 * functions assemble the record, and the getJSON functions copy it field by field. Column
 * distribution rows skip the middle step and go straight to JSON. No state is kept between calls,
 * and a value of an unexpected kind becomes "" or 0 instead of an error, so picking the wrong
 * reader shows up only as blank or zero data.
 */
#include "services/datadictionary/conversions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/kernel_utils.h"

namespace kv::datadictionary {

// std::get_if gives null for another alternative where std::get would throw, so one odd value does
// not stop the whole row.
std::string TextValue(const dd::CatalogValue& v) {
  const std::string* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

// After this a NULL and a stored 0 look the same.
int64_t IntegerValue(const dd::CatalogValue& v) {
  const int64_t* i = std::get_if<int64_t>(&v);
  return i ? *i : 0;
}

// An integer in a floating column also reads as 0: the value is not converted between kinds.
double FloatValue(const dd::CatalogValue& v) {
  const double* d = std::get_if<double>(&v);
  return d ? *d : 0;
}

// Keeps the low 32 bits instead of clamping, by way of unsigned types: 4294967301 (2^32 + 5) gives
// 5, and 2147483648 gives -2147483648.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Writes the number in scientific form first, only to learn its decimal exponent, then again in
// fixed form if that exponent is small enough. 123456 gives "1.23456e+05", exponent 5, so "123456"
// is returned; 1000000 has exponent 6 and stays "1e+06".
std::string ShortestFloatText(double v) {
  // Infinities and NaN have no exponent to parse below, so they are answered first.
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  // 64 characters suffice because the fixed form is written only for exponents -4..5. A wider
  // range would need a larger buffer: 1e64 takes 65 digits. std::to_chars adds no terminator, so
  // the strings are built from the returned end pointer.
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // atoi accepts the sign and the leading zero: "+05" gives 5, "-04" gives -4.
  int exp = std::atoi(s.c_str() + s.find('e') + 1);
  if (v == 0 || (exp >= -4 && exp <= 5)) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  return s;
}

// The whole text must be one number: "16.20" gives 16.2, while "16.20.53" stops at the second dot
// and gives dflt.
double VersionNumber(const std::string& version, double dflt) {
  // Needed because strtod on an empty text leaves end at the terminator, which would pass the test
  // below and return 0.
  if (version.empty()) return dflt;
  char* end = nullptr;
  double v = std::strtod(version.c_str(), &end);
  return end && *end == '\0' ? v : dflt;
}

namespace {

// Fills what both row layouts share and leaves the three space texts empty for the caller to set.
pb::Database DatabaseCommon(const dd::DbcDatabase& r) {
  pb::Database d;
  d.Name = TextValue(r.Name);
  d.Type = TextValue(r.Type);
  d.AccessCount = Low32(IntegerValue(r.AccessCount));
  d.LastAccess = TextValue(r.LastAccess);
  d.AccountName = TextValue(r.AccountName);
  d.FallBack = TextValue(r.Fallback);
  d.JournalFlag = TextValue(r.JournalFlag);
  d.OwnerName = TextValue(r.OwnerName);
  d.CreatorName = TextValue(r.CreatorName);
  d.CommentString = TextValue(r.CommentString);
  return d;
}

}  // namespace

// For floating space columns: 2500000000.0 becomes "2.5e+09".
pb::Database getUIDatabase(const dd::DbcDatabase& r) {
  pb::Database d = DatabaseCommon(r);
  d.PermSpace = ShortestFloatText(FloatValue(r.PermSpace));
  d.SpoolSpace = ShortestFloatText(FloatValue(r.SpoolSpace));
  d.TempSpace = ShortestFloatText(FloatValue(r.TempSpace));
  return d;
}

// For integer space columns: 2500000000 becomes "2500000000". A floating value here would read as
// "0", so the caller has to choose by version.
pb::Database getUIDatabase16(const dd::DbcDatabase& r) {
  pb::Database d = DatabaseCommon(r);
  d.PermSpace = std::to_string(IntegerValue(r.PermSpace));
  d.SpoolSpace = std::to_string(IntegerValue(r.SpoolSpace));
  d.TempSpace = std::to_string(IntegerValue(r.TempSpace));
  return d;
}

pb::Table getUITable(const dd::DbcTable& r) {
  pb::Table t;
  t.Name = TextValue(r.Name);
  t.Type = TextValue(r.Type);
  t.RawTableKind = TextValue(r.RawTableKind);
  t.CreatorName = TextValue(r.CreatorName);
  t.AccessCount = Low32(IntegerValue(r.AccessCount));
  t.LastAccess = TextValue(r.LastAccess);
  t.Version = Low32(IntegerValue(r.Version));
  t.Fallback = TextValue(r.FallBack);
  t.Queue = TextValue(r.Queue);
  t.CommentString = TextValue(r.CommentString);
  t.Sql = TextValue(r.SQL);
  t.Commit = TextValue(r.Commit);
  t.Journal = TextValue(r.Journal);
  // The check option is not shown: Check stays empty.
  return t;
}

// Relies on pb::Table being convertible to pb::View; views go through the same field mapping as
// tables.
pb::View getUIView(const dd::DbcTable& r) { return getUITable(r); }

pb::Column getUIColumn(const dd::DbcColumn& r) {
  pb::Column c;
  c.Name = TextValue(r.Name);
  c.Format = TextValue(r.Format);
  c.Title = TextValue(r.Title);
  // Trimmed so that a blank-padded code finds the same entry as the bare one. A code not in the
  // table gives an empty type, not an error.
  auto it = dd::ColumnTypeNames().find(std::string(TrimSpace(TextValue(r.ColumnType))));
  c.ColumnType = it == dd::ColumnTypeNames().end() ? "" : it->second;
  c.UdtName = TextValue(r.UdtName);
  c.Length = Low32(IntegerValue(r.Length));
  c.DefaultValue = TextValue(r.DefaultValue);
  c.Nullable = TextValue(r.Nullable);
  c.Comment = TextValue(r.Comment);
  c.TotalDigits = Low32(IntegerValue(r.TotalDigits));
  c.FractionalDigits = Low32(IntegerValue(r.FractionalDigits));
  c.ColumnId = Low32(IntegerValue(r.ColumnID));
  c.UpperCase = TextValue(r.UpperCase);
  c.Compressible = TextValue(r.Compressible);
  c.Creator = TextValue(r.Creator);
  c.AccessCount = Low32(IntegerValue(r.AccessCount));
  c.LastAccess = TextValue(r.LastAccess);
  c.CompressValueList = TextValue(r.CompressValueList);
  c.CharType = sql::ValueText(r.CharType);  // whatever its kind: 1 gives "1", NULL "<nil>"
  c.SPParameterType = TextValue(r.SPParameterType);
  return c;
}

// These rows already hold typed fields, so no reader is needed. Fields not set here, such as Title
// and Format, keep their defaults.
pb::Column getUIViewColumn(const dd::DbcViewColumn& r) {
  pb::Column c;
  c.Name = r.Name;
  c.ColumnType = r.ColumnType;
  c.Length = r.Length;
  c.FractionalDigits = r.FractionalDigits;
  c.TotalDigits = r.TotalDigits;
  c.Nullable.assign(1, r.Nullable ? 'Y' : 'N');
  return c;
}

// Only the type is trimmed. The column name stays as the catalog gives it, which matters to
// getIndexType, since it compares names exactly.
pb::Index getUIIndex(const dd::DbcIndex& r) {
  return pb::Index{TextValue(r.ColumnName), std::string(TrimSpace(TextValue(r.IndexType)))};
}

// Filled by position: the order must follow the members of dd::JSONDatabase. Swapping two
// neighbouring texts would still compile and mislabel the data.
dd::JSONDatabase getJSONDatabase(const pb::Database& d) {
  return dd::JSONDatabase{d.Name,       d.Type,        d.PermSpace,   d.SpoolSpace,  d.TempSpace,
                          d.AccessCount, d.LastAccess, d.AccountName, d.FallBack,    d.JournalFlag,
                          d.OwnerName,  d.CreatorName, d.CommentString};
}

// Also filled by position. Check comes before Journal here and is empty for records made by
// getUITable.
dd::JSONTableView getJSONTableView(const pb::Table& t) {
  return dd::JSONTableView{t.Name,     t.Type,     t.RawTableKind,  t.CreatorName, t.AccessCount,
                           t.LastAccess, t.Version, t.Fallback,     t.Queue,       t.CommentString,
                           t.Sql,      t.Commit,   t.Check,         t.Journal};
}

// Copies by name, so a field added to both records is lost silently until it gets a line here.
dd::JSONColumn getJSONColumn(const pb::Column& c) {
  dd::JSONColumn j;
  j.Name = c.Name;
  j.Format = c.Format;
  j.Title = c.Title;
  j.ColumnType = c.ColumnType;
  j.UdtName = c.UdtName;
  j.Length = c.Length;
  j.DefaultValue = c.DefaultValue;
  j.Nullable = c.Nullable;
  j.Comment = c.Comment;
  j.TotalDigits = c.TotalDigits;
  j.CharType = c.CharType;
  j.SPParameterType = c.SPParameterType;
  j.FractionalDigits = c.FractionalDigits;
  j.ColumnId = c.ColumnId;
  j.UpperCase = c.UpperCase;
  j.Compressible = c.Compressible;
  j.Creator = c.Creator;
  j.AccessCount = c.AccessCount;
  j.LastAccess = c.LastAccess;
  j.CompressValueList = c.CompressValueList;
  return j;
}

// The counts keep their full 64 bits, unlike the numbers in the navigator records.
dd::JSONColumnDist getJSONColumnDist(const dd::DbcColumnDist& r) {
  return dd::JSONColumnDist{IntegerValue(r.AmpNumber), IntegerValue(r.HashCount)};
}

// For a column in several indexes the order of the rows decides the answer. "" means either no
// index or an index row with a blank type.
std::string getIndexType(const std::string& columnName, const std::vector<pb::Index>& indexes) {
  for (const auto& i : indexes)
    if (i.ColumnName == columnName) return i.IndexType;
  return "";
}

}  // namespace kv::datadictionary
