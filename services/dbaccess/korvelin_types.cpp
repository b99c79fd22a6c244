// Column values of the ad-hoc connection: each fetched value of the driver
// (its typed value) is wrapped as a DataValue and converted only when a
// reading is asked for. The table maps the driver's cooked type codes to
// the layer's DataType numbers and to the base kind that decides which
// typed readings a value offers.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "korvelinsql/statements/sql_value.h"
#include "services/dbaccess/korvelin_access.h"
#include "services/logging/logging.h"

namespace kv::dbaccess {

namespace {

// Turns plain or driver-fetched values into DataValue objects. A value enters through
// NewKVDataType or NewKVDataRow; MakeValue then points at the typed value the driver already holds
// or builds one from the plain value, and the wrapper keeps a shared owner beside its raw pointer.
// The integer, float and byte readings first check the value's base kind in a table built on first
// use, then parse the value's text. A failed parse is logged and shows in the returned flag or in
// shortened bytes, not as an error.
const std::unordered_map<uint16_t, DataTypeInfo>& Table() {
  // Built once, thread-safely, by the first call and never freed, so a lookup while the process
  // exits still finds it.
  static const auto* table = [] {
    struct Row {
      DataType dataType;
      BaseKind base;
      std::initializer_list<uint16_t> codes;
    };
    const Row rows[] = {
        {1, kBaseCharacter, {448}},
        {2, kBaseCharacter, {452}},
        {3, kBaseCharacter, {456}},
        {4, kBaseCharacter, {468}},
        {5, kBaseCharacter, {464}},
        {6, kBaseCharacter, {472}},
        {7, kBaseOther, {748}},
        {8, kBaseOther, {752}},
        {9, kBaseOther, {760}},
        {10, kBaseOther, {768}},
        {11, kBaseOther, {764}},
        {12, kBaseOther, {772}},
        {13, kBaseOther, {776}},
        {14, kBaseOther, {780}},
        {15, kBaseOther, {784}},
        {16, kBaseOther, {788}},
        {17, kBaseOther, {792}},
        {18, kBaseOther, {796}},
        {19, kBaseOther, {800}},
        {20, kBaseOther, {804}},
        {21, kBaseOther, {808}},
        {22, kBaseOther, {812}},
        {23, kBaseOther, {816}},
        {24, kBaseOther, {820}},
        {25, kBaseOther, {824}},
        {26, kBaseOther, {832}},
        {27, kBaseOther, {836}},
        {28, kBaseOther, {840}},
        {29, kBaseOther, {844}},
        {30, kBaseOther, {848}},
        {31, kBaseBytes, {688}},
        {32, kBaseBytes, {692}},
        {33, kBaseBytes, {696}},
        {34, kBaseInteger, {756}},
        {35, kBaseInteger, {500}},
        {36, kBaseInteger, {496}},
        {37, kBaseInteger, {600}},
        {38, kBaseFloat, {480}},
        {39, kBaseOther, {484}},
        {40, kBaseOther, {604}},
        {41, kBaseBytes, {400, 404, 408, 412}},
        {42, kBaseCharacter, {416, 420, 424, 428}},
        {43, kBaseCharacter, {880, 884, 888}},
        {44, kBaseCharacter, {852, 856, 860}},
        {45, kBaseOther, {440}},
        {46, kBaseOther, {504, 508}},
    };
    auto* t = new std::unordered_map<uint16_t, DataTypeInfo>;
    // One entry per code: the row of DataType 41 yields four, for 400, 404, 408 and 412. A code
    // listed in two rows would keep the later one, since the assignment overwrites.
    for (const auto& r : rows)
      for (uint16_t c : r.codes) (*t)[c] = DataTypeInfo{r.dataType, r.base};
    return t;
  }();
  return *table;
}

// Gives -1 for anything but a hex digit, which ByteValue relies on to detect bad text. Both letter
// cases count: 'b' and 'B' are 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class KVDataType final : public DataValue {
 public:
  // `holder` keeps the typed value alive; `value` points into it.
  KVDataType(std::shared_ptr<const void> holder, const korvelinsql::KorvelinValue* value)
      : holder_(std::move(holder)), value_(value) {}

  DataType GetDataType() const override { return DataTypeOf(value_->CookedDataType()).dataType; }
  bool IsNull() const override { return !value_->Valid(); }
  // NULL reads as an empty string, so only IsNull tells it from an empty text.
  std::string StringValue() const override { return value_->Valid() ? value_->String() : std::string(); }
  uint8_t Scale() const override { return value_->Scale(); }

  // The flag says whether the number is a true reading. NULL and other base kinds give {0, false}
  // without a log line; code 484, for example, is kBaseOther and is refused here and in
  // FloatValue.
  std::pair<int64_t, bool> IntegerValue() const override {
    if (!Offers(kBaseInteger)) return {0, false};
    std::string text = value_->String();
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "12.5" instead of reading it as 12.
    if (ec == std::errc() && end == text.data() + text.size()) return {v, true};
    // On overflow from_chars leaves v unchanged, so the sign picks the bound:
    // "9223372036854775808" gives INT64_MAX, still with false.
    if (ec == std::errc::result_out_of_range) v = !text.empty() && text[0] == '-' ? INT64_MIN : INT64_MAX;
    else v = 0;
    log::Errorf("The value '{}' didn't parse as an integer. {}\n", text,
                ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
    return {v, false};
  }

  std::pair<double, bool> FloatValue() const override {
    if (!Offers(kBaseFloat)) return {0, false};
    std::string text = value_->String();
    // strtod never clears errno on success; a stale ERANGE would make a good number fail below.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test: strtod consumes nothing there, so end would equal the end of
    // the text.
    bool whole = !text.empty() && end == text.c_str() + text.size();
    if (whole && errno != ERANGE) return {v, true};
    // An out-of-range number keeps what strtod returned, such as infinity for "1e999".
    if (!whole) v = 0;
    log::Errorf("The value '{}' didn't parse as a float. {}\n", text, whole ? "value out of range" : "invalid syntax");
    return {v, false};
  }

  // Reads the text as pairs of hex digits: "4A6f" becomes the bytes 0x4A and 0x6F. NULL and other
  // base kinds give empty bytes.
  sql::Bytes ByteValue() const override {
    sql::Bytes out;
    if (!Offers(kBaseBytes)) return out;
    std::string text = value_->String();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
      // A last digit without a partner gets lo = -1 and ends the loop like a bad character. Bytes
      // decoded before it are kept: "4A6" returns only 0x4A.
      int hi = HexDigit(text[i]), lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      if (hi < 0 || lo < 0) {
        log::Errorf("Unable to decode binary value: {}", "encoding/hex: invalid byte or odd length");
        break;
      }
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
  }

 private:
  bool Offers(BaseKind k) const { return value_->Valid() && DataTypeOf(value_->CookedDataType()).baseType == k; }

  std::shared_ptr<const void> holder_;
  const korvelinsql::KorvelinValue* value_;
};

// A plain value of the generic layer as the typed value of its natural type.
korvelinsql::KorvelinValue TypedFromPlain(const sql::Value& v) {
  using korvelinsql::KorvelinValue;
  // The cases are positions in the sql::Value variant, so reordering its alternatives means
  // renumbering here; std::get throws on a mismatch.
  switch (v.index()) {
    case 1: return korvelinsql::NewKorvelinValueBigint(std::get<int64_t>(v));
    // Values above INT64_MAX do not fit a Bigint, so unsigned numbers go through their decimal
    // text.
    case 2: return korvelinsql::ParseKorvelinValueDecimal(std::to_string(std::get<uint64_t>(v)));
    case 3: return korvelinsql::NewKorvelinValueFloat(std::get<double>(v));
    case 4: {
      const auto& s = std::get<std::string>(v);
      return KorvelinValue::Owned(448, 0, korvelinsql::Bytes(s.begin(), s.end()));
    }
    case 5: return KorvelinValue::Owned(688, 0, std::get<sql::Bytes>(v));
    // Reached when MakeValue found no typed value inside. The text is kept as character data
    // (448), and a null pointer becomes empty text, not NULL.
    case 6: {
      const auto& d = std::get<std::shared_ptr<const sql::DriverValue>>(v);
      std::string s = d ? d->String() : "";
      return KorvelinValue::Owned(448, 0, korvelinsql::Bytes(s.begin(), s.end()));
    }
    default: return KorvelinValue();
  }
}

}  // namespace

// A code the table lacks gives a default DataTypeInfo, not a failure.
DataTypeInfo DataTypeOf(uint16_t cookedCode) {
  const auto& t = Table();
  auto it = t.find(cookedCode);
  return it == t.end() ? DataTypeInfo{} : it->second;
}

size_t DataTypeTableSize() { return Table().size(); }

namespace {

// Sharing the driver's pointer avoids a conversion. Otherwise the new typed value's shared pointer
// is both the holder and the source of the raw pointer.
KVDataType MakeValue(const sql::Value& v) {
  if (auto* p = std::get_if<std::shared_ptr<const sql::DriverValue>>(&v))
    if (auto* k = korvelinsql::korvelinValueOf(v)) return KVDataType(*p, k);
  auto owned = std::make_shared<const korvelinsql::KorvelinValue>(TypedFromPlain(v));
  return KVDataType(owned, owned.get());
}

}  // namespace

std::shared_ptr<DataValue> NewKVDataType(const sql::Value& v) { return std::make_shared<KVDataType>(MakeValue(v)); }

std::vector<std::shared_ptr<DataValue>> NewKVDataRow(const std::vector<sql::Value>& row) {
  // One allocation per row: the values live in one block that each
  // DataValue of the row shares.
  auto block = std::make_shared<std::vector<KVDataType>>();
  block->reserve(row.size());
  for (const auto& v : row) block->push_back(MakeValue(v));
  std::vector<std::shared_ptr<DataValue>> out;
  out.reserve(row.size());
  // The aliasing constructor points at one element but counts references on the block, so a single
  // value kept by a caller keeps the whole row's block. The block must not grow once these
  // pointers exist.
  for (auto& v : *block) out.push_back(std::shared_ptr<DataValue>(block, &v));
  return out;
}

}  // namespace kv::dbaccess
