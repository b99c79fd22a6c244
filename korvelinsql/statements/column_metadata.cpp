/*
 * Turns the parcels that describe a request's columns and parameters into metadata lists, and
 * writes that metadata as debug text or JSON. Each parser reads an entry's raw type code, maps it
 * to the cooked code and works out sizes and type name from there, then appends the entry to the
 * caller's lists. The parsers only append, so earlier content stays until the lists are cleared,
 * and entries taken before an error stay too. Both text forms come from a single walk over the
 * fields.
 */
#include "korvelinsql/statements/column_metadata.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"

namespace korvelinsql {
namespace {

// Applies one visitor to every field in declared order with its JSON key
// (empty for the two internal fields).
template <typename F>
void forEachField(const ColumnMetadata& c, F&& f) {
  f("", "m_bHasPrecScale", c.m_bHasPrecScale);
  f("", "m_bHasVarLength", c.m_bHasVarLength);
  // The order of these calls is the order of the output in both DebugText and columnMetadataJson,
  // and a field left out here is missing from both.
  f("RawDataType", "M_uRawDataType", c.M_uRawDataType);
  f("CookedDataType", "M_uCookedDataType", c.M_uCookedDataType);
  f("Nullable", "M_bNullable", c.M_bNullable);
  f("TypeName", "M_sTypeName", c.M_sTypeName);
  f("Name", "M_sName", c.M_sName);
  f("Title", "M_sTitle", c.M_sTitle);
  f("Format", "M_sFormat", c.M_sFormat);
  f("ByteCount", "M_uByteCount", c.M_uByteCount);
  f("Precision", "M_uPrecision", c.M_uPrecision);
  f("Scale", "M_uScale", c.M_uScale);
  f("ServerCharsetCode", "M_uServerCharsetCode", c.M_uServerCharsetCode);
  f("CaseSensitive", "M_bCaseSensitive", c.M_bCaseSensitive);
  f("DatabaseName", "M_sDatabaseName", c.M_sDatabaseName);
  f("ObjectName", "M_sObjectName", c.M_sObjectName);
  f("Position", "M_uPosition", c.M_uPosition);
  f("AsClauseName", "M_sAsClauseName", c.M_sAsClauseName);
  f("DefaultValue", "M_sDefaultValue", c.M_sDefaultValue);
  f("IdentityColumn", "M_bIdentityColumn", c.M_bIdentityColumn);
  f("DefinitelyWritable", "M_bDefinitelyWritable", c.M_bDefinitelyWritable);
  f("MayBeNull", "M_bMayBeNull", c.M_bMayBeNull);
  f("Searchable", "M_bSearchable", c.M_bSearchable);
  f("Writable", "M_bWritable", c.M_bWritable);
  f("UDTKind", "M_uUDTKind", c.M_uUDTKind);
  f("UDTName", "M_sUDTName", c.M_sUDTName);
  f("DataTypeMiscInfo", "M_sDataTypeMiscInfo", c.M_sDataTypeMiscInfo);
  f("IntervalDigits", "M_uIntervalDigits", c.M_uIntervalDigits);
  f("MaxCharacterCount", "M_uMaxCharacterCount", c.M_uMaxCharacterCount);
  f("Signed", "M_bSigned", c.M_bSigned);
  f("KeyColumn", "M_bKeyColumn", c.M_bKeyColumn);
  f("Unique", "M_bUnique", c.M_bUnique);
  f("Expression", "M_bExpression", c.M_bExpression);
  f("Sortable", "M_bSortable", c.M_bSortable);
  f("ServerDataType", "M_uServerDataType", c.M_uServerDataType);
}

// The replace handler puts a substitute character where the bytes are not valid UTF-8; with the
// default handler dump would throw on such a name. Valid non-ASCII text is written as it is, not
// escaped.
std::string jsonString(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bool needs its own branch, since the last one would print it as 1 or 0. That last branch widens
// integers of different sizes to 64 bits and prints them in decimal.
template <typename T>
void appendJsonValue(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += jsonString(v);
  } else {
    out += std::to_string(static_cast<uint64_t>(v));
  }
}

// Like appendJsonValue, but text goes in without quotes or escapes, so the result is for reading
// in a log and cannot be parsed back reliably.
template <typename T>
void appendDebugValue(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += v;
  } else {
    out += std::to_string(static_cast<uint64_t>(v));
  }
}

kv::Error malformed(const KorvelinConnection& conn, uint16_t flavor, std::string_view what) {
  return makeDriverError(conn, {}, fmt::format("Malformed {} parcel: {}", parcelFlavorName(flavor), what));
}

// Decodes the length field of a DataInfo or PrepInfo entry (2 or 8 bytes).
void applyLengthField(ColumnMetadata& c, ByteView len) {
  // The field holds two small numbers or one large one, depending on the type. In the 2-byte form
  // DECIMAL(10,2) is the bytes 10 2; in the 8-byte form each number sits in the last byte of its
  // half, 0 0 0 10 0 0 0 2, hence indexes 3 and 7.
  bool wide = len.size() == 8;
  uint8_t hi = wide ? len[3] : len[0];
  uint8_t lo = wide ? len[7] : len[1];
  switch (c.M_uCookedDataType) {
    case kTypeDecimal:
      c.M_uPrecision = hi;
      c.M_uScale = lo;
      // The field has no room left for a byte length here, so the width is derived from the
      // precision.
      c.M_uByteCount = decimalWidth(hi);
      break;
    case kTypePeriodDate: case kTypePeriodTime: case kTypePeriodTimeZone: case kTypePeriodTimestamp:
    case kTypePeriodTimestampZone:
      c.M_uByteCount = hi;
      c.M_uScale = lo;
      break;
    default:
      c.M_uByteCount = wide ? getU64(len, 0) : getU16(len, 0);
  }
}

// Leaves m_bHasPrecScale alone; of the three parsers only parseStatementInfoParcel sets it.
void fromTable(ColumnMetadata& c, uint16_t code) {
  DataTypeInfo info = dataTypeInfo(code);
  c.m_bHasVarLength = info.variableLength;
  c.M_sTypeName = std::string(info.typeName);
}

// True for multiples of four from 900 up: 900 and 904 are dropped, 901 and 896 are kept. The
// PrepInfo and StatementInfo parsers leave such entries out of the lists; parseDataInfoParcel does
// not ask.
bool droppedRawCode(uint16_t raw) { return raw >= 900 && (raw & 3) == 0; }

// Adds to the three column lists together, so one index means the same column in each. The scan
// type is taken first because the metadata is moved away in the last step.
void append(const KorvelinConnection& conn, ColumnLists& lists, ColumnMetadata c, std::string name) {
  lists.m_atColumnScanTypes.push_back(scanTypeOf(c.M_uCookedDataType, conn.m_params.M_bKorvelinValues));
  lists.m_asColumnNames.push_back(std::move(name));
  lists.m_aColumnMetadata.push_back(std::move(c));
}

// Logs the leave line from its destructor, so each early return for a malformed parcel is traced
// as well. It keeps a reference to the connection and must not outlive it.
struct TraceScope {
  const KorvelinConnection& conn;
  const char* name;
  TraceScope(const KorvelinConnection& c, const char* n) : conn(c), name(n) {
    Tracef(conn.LogBits(), "> enter {} {}", name, Label(conn));
  }
  ~TraceScope() { Tracef(conn.LogBits(), "< leave {} {}", name, Label(conn)); }
};

bool readText(ByteReader& r, std::string& out) {
  ByteView v;
  if (!consumeVarchar(r, v)) return false;
  out = asString(v);
  return true;
}

// Only the byte 'Y' counts as true; another value such as 'N' reads as false and is not an error.
// The false return means that the data ran out.
bool readFlag(ByteReader& r, bool& out) {
  uint8_t b = 0;
  if (!r.u8(b)) return false;
  out = b == 'Y';
  return true;
}

// Codes count from 1, so code 1 is k[0], and the range check keeps 0 and unknown codes from
// indexing outside the table. contentName works the same way; both serve the debug log only.
std::string_view layoutName(uint16_t t) {
  static constexpr std::string_view k[] = {"FullContent", "LimitedContent", "Statistic", "EndOfList", "StructContent"};
  return t >= 1 && t <= 5 ? k[t - 1] : "unknown";
}
std::string_view contentName(uint16_t t) {
  static constexpr std::string_view k[] = {"ParamMarker", "RSColumn",   "RSSummary",  "AGKColumn",
                                           "SPParameter", "SPRSColumn", "EstProcTime", "ParamValue"};
  return t >= 1 && t <= 8 ? k[t - 1] : "unknown";
}

}  // namespace

std::string ColumnMetadata::DebugText() const {
  std::string out = "{";
  bool first = true;
  forEachField(*this, [&](std::string_view, std::string_view field, const auto& v) {
    if (!first) out += ' ';
    first = false;
    out += field;
    out += ':';
    appendDebugValue(out, v);
  });
  return out + "}";
}

// An empty list gives "null", not "[]".
std::string columnMetadataJson(const std::vector<ColumnMetadata>& list) {
  if (list.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += '{';
    bool first = true;
    forEachField(list[i], [&](std::string_view key, std::string_view, const auto& v) {
      // Leaves before `first` is changed; otherwise the object would begin with a comma, as the
      // internal fields come first in the walk.
      if (key.empty()) return;
      if (!first) out += ',';
      first = false;
      out += '"';
      out += key;
      out += "\":";
      appendJsonValue(out, v);
    });
    out += '}';
  }
  return out + "]";
}

void ColumnLists::clear() {
  m_aColumnMetadata.clear();
  m_asColumnNames.clear();
  m_atColumnScanTypes.clear();
  m_aParamMetadata.clear();
}

// These entries carry a type and a length but no name, so each column gets an empty one to keep
// the name list in step with the others.
kv::Error parseDataInfoParcel(const KorvelinConnection& conn, ColumnLists& lists, uint16_t flavor, ByteView parcel) {
  TraceScope t(conn, "parseDataInfoParcel");
  ByteReader r(constrainedParcelBody(parcel));
  uint32_t count = 0;
  if (flavor == PCLDATAINFOX) {
    if (!r.u32(count)) return malformed(conn, flavor, "no column count");
  } else {
    uint16_t c16 = 0;
    if (!r.u16(c16)) return malformed(conn, flavor, "no column count");
    count = c16;
  }
  // An entry is a 2-byte type code plus this length field, 4 or 10 bytes in all. With 12 bytes
  // left, a plain DataInfo parcel can therefore announce at most three columns.
  size_t lenSize = flavor == PCLDATAINFOX ? 8 : 2;
  // The count is bounded by the bytes present before anything is reserved.
  if (count > r.remaining() / (2 + lenSize)) return malformed(conn, flavor, "column count exceeds the parcel");
  for (uint32_t i = 0; i < count; ++i) {
    ColumnMetadata c;
    ByteView len;
    if (!r.u16(c.M_uRawDataType) || !r.bytes(lenSize, len)) return malformed(conn, flavor, "entry cut short");
    // Must come before applyLengthField, which picks the meaning of the length bytes by the cooked
    // code.
    c.M_uCookedDataType = cookedDataType(c.M_uRawDataType);
    applyLengthField(c, len);
    // Logged before fromTable runs, so the type name and the variable-length flag are not filled
    // in yet in this line.
    Debugf(conn.LogBits(), "parseDataInfoParcel: {} nColumn={} {}", parcelFlavorName(flavor), i + 1, c.DebugText());
    fromTable(c, c.M_uCookedDataType);
    append(conn, lists, std::move(c), "");
  }
  return {};
}

kv::Error parsePrepInfoParcel(const KorvelinConnection& conn, ColumnLists& lists, uint16_t flavor, ByteView parcel) {
  TraceScope t(conn, "parsePrepInfoParcel");
  ByteReader r(constrainedParcelBody(parcel));
  uint16_t summary = 0, count = 0;
  if (!r.skip(8) || !r.u16(summary) || !r.u16(count)) return malformed(conn, flavor, "body too short for its counts");
  // Entries for summary rows are not parsed, so a nonzero count fails the whole parcel before a
  // column is added.
  if (summary != 0) return makeDriverError(conn, {}, "Summary items are not supported");
  bool wide = flavor == PCLPREPINFOX;
  for (uint16_t i = 0; i < count; ++i) {
    ColumnMetadata c;
    ByteView len;
    if (!r.u16(c.M_uRawDataType) || !r.bytes(wide ? 8 : 2, len)) return malformed(conn, flavor, "entry cut short");
    c.M_uCookedDataType = cookedDataType(c.M_uRawDataType);
    applyLengthField(c, len);
    // The wide form has two more bytes between the length and the texts; the high bit of the
    // second marks a case-sensitive column.
    if (wide) {
      uint8_t cs = 0;
      if (!r.u8(c.M_uServerCharsetCode) || !r.u8(cs)) return malformed(conn, flavor, "entry cut short");
      c.M_bCaseSensitive = (cs & 0x80) != 0;
    }
    if (!readText(r, c.M_sName) || !readText(r, c.M_sFormat) || !readText(r, c.M_sTitle))
      return malformed(conn, flavor, "entry cut short");
    Debugf(conn.LogBits(), "parsePrepInfoParcel: {} nColumn={} {}", parcelFlavorName(flavor), i + 1, c.DebugText());
    // Tested only after the whole entry has been read, so the reader already stands at the next
    // one. The lists can thus end up shorter than the announced count, and the logged nColumn
    // counts entries, not list positions.
    if (droppedRawCode(c.M_uRawDataType)) continue;
    fromTable(c, c.M_uCookedDataType);
    // Copied out first, because the metadata that holds it is moved in the call below.
    std::string name = c.M_sName;
    append(conn, lists, std::move(c), std::move(name));
  }
  return {};
}

kv::Error parseStatementInfoParcel(const KorvelinConnection& conn, ColumnLists& lists, ByteView parcel) {
  TraceScope t(conn, "parseStatementInfoParcel");
  ByteReader body(constrainedParcelBody(parcel));
  uint16_t runContent = 0;
  unsigned runNumber = 0;
  // Each item is a 6-byte header of layout, content and length, followed by that many bytes of
  // data. Taking the data as one block puts the outer reader at the next item, however much of the
  // block is understood.
  while (body.remaining() > 0) {
    uint16_t layout = 0, content = 0, length = 0;
    ByteView data;
    if (!body.u16(layout) || !body.u16(content) || !body.u16(length) || !body.bytes(length, data))
      return malformed(conn, PCLSTATEMENTINFO, "item cut short");
    if (content == 3) return makeDriverError(conn, {}, "Summary items are not supported");
    // Numbers the items within a run of equal content for the log: contents 1 1 2 2 2 are numbered
    // 1 2 1 2 3. Items skipped below are counted too.
    if (content != runContent) {
      runContent = content;
      runNumber = 0;
    }
    ++runNumber;
    // Other layouts, the end-of-list item among them, are only logged. The loop ends when the body
    // has no bytes left, not at that item.
    if (layout != 1 && layout != 2) {
      Debugf(conn.LogBits(), "parseStatementInfoParcel: uItemLayoutType={}-{} uItemContentType={}-{}", layout,
             layoutName(layout), content, contentName(content));
      continue;
    }
    ByteReader r(data);
    ColumnMetadata c;
    uint16_t u16 = 0;
    // Apart from arrayDims, which also bounds the loops below, these values go to the debug log
    // only. They must still be read, because the fields behind them are found by position.
    uint8_t direction = 0, temporal = 0;
    uint16_t structDepth = 0, arrayDims = 0;
    std::string attributeName;
    std::vector<uint32_t> maxCard, lowerBounds;
    bool ok = true;
    if (layout == 1) {
      // The calls follow the order of the fields in the data and cannot be rearranged. The first
      // short read stops the chain, and `ok` carries the failure past the later groups to the
      // single check below.
      ok = readText(r, c.M_sDatabaseName) && readText(r, c.M_sObjectName) && readText(r, c.M_sName) &&
           r.u16(c.M_uPosition) && readText(r, c.M_sAsClauseName) && readText(r, c.M_sTitle) &&
           readText(r, c.M_sFormat) && readText(r, c.M_sDefaultValue) && readFlag(r, c.M_bIdentityColumn) &&
           readFlag(r, c.M_bDefinitelyWritable) && readFlag(r, c.M_bNullable) && readFlag(r, c.M_bMayBeNull) &&
           readFlag(r, c.M_bSearchable) && readFlag(r, c.M_bWritable) && r.u16(c.M_uRawDataType) &&
           r.u16(c.M_uUDTKind) && readText(r, c.M_sUDTName) && readText(r, c.M_sDataTypeMiscInfo) &&
           r.u64(c.M_uByteCount) && r.u16(u16);
      // Sent as 16 bits but kept as 8; the value 128, tested below for NUMBER, still fits.
      c.M_uPrecision = static_cast<uint8_t>(u16);
      ok = ok && r.u16(c.M_uIntervalDigits) && r.u16(u16);
      c.M_uScale = static_cast<uint8_t>(u16);
      ok = ok && r.u8(c.M_uServerCharsetCode) && r.u64(c.M_uMaxCharacterCount) && readFlag(r, c.M_bCaseSensitive) &&
           readFlag(r, c.M_bSigned) && readFlag(r, c.M_bKeyColumn) && readFlag(r, c.M_bUnique) &&
           readFlag(r, c.M_bExpression) && readFlag(r, c.M_bSortable) && r.u8(direction);
      // These trailing fields are optional: an item that ends before them is valid and keeps the
      // defaults. Seven bytes is the least they need, five for the three numbers and two left for
      // the text.
      if (ok && r.remaining() >= 7) {
        ok = r.u16(structDepth) && r.u8(temporal) && readText(r, attributeName) && r.u16(c.M_uServerDataType);
        if (ok && r.remaining() >= 2) {
          // Each dimension takes 8 bytes, a 4-byte cardinality and a 4-byte lower bound, so three
          // dimensions need 24 bytes. All cardinalities come first, then all lower bounds, hence
          // two loops.
          ok = r.u16(arrayDims) && r.remaining() / 8 >= arrayDims;
          for (uint16_t d = 0; ok && d < arrayDims; ++d) {
            uint32_t v = 0;
            ok = r.u32(v);
            maxCard.push_back(v);
          }
          for (uint16_t d = 0; ok && d < arrayDims; ++d) {
            uint32_t v = 0;
            ok = r.u32(v);
            lowerBounds.push_back(v);
          }
        }
      }
    } else {
      // The short layout has the type and sizes only; names and flags keep their defaults.
      ok = r.u16(c.M_uRawDataType) && r.u64(c.M_uByteCount) && r.u16(u16);
      c.M_uPrecision = static_cast<uint8_t>(u16);
      ok = ok && r.u16(c.M_uIntervalDigits) && r.u16(u16);
      c.M_uScale = static_cast<uint8_t>(u16);
    }
    if (!ok) return malformed(conn, PCLSTATEMENTINFO, "item fields run past the item's data");
    c.M_uCookedDataType = cookedDataType(c.M_uRawDataType);
    // For NUMBER alone, a sent precision of 128 becomes 40 and a scale of 128 becomes 0. This
    // happens before the log line and the append, so both show the adjusted numbers.
    if (c.M_uCookedDataType == kTypeNumber) {
      if (c.M_uPrecision == 128) c.M_uPrecision = 40;
      if (c.M_uScale == 128) c.M_uScale = 0;
    }
    // Asked first because the arguments, with the full debug text and the joined arrays, would
    // otherwise be built for each item even with logging off.
    if (conn.Logging(kLogDebug)) {
      auto join = [](const std::vector<uint32_t>& v) {
        return fmt::format("[{}]", fmt::join(v, " "));
      };
      Debugf(conn.LogBits(),
             "parseStatementInfoParcel: uItemLayoutType={}-{} uItemContentType={}-{} nColumn={} {} "
             "{{uSPParameterDirection:{} uStructDepth:{} uTemporal:{} sAttributeName:{} uServerDataType:{} "
             "nArrayNumberOfDimensions:{} auArrayMaxCardinalities:{} auArrayLowerBounds:{}}}",
             layout, layoutName(layout), content, contentName(content), runNumber, c.DebugText(), direction,
             structDepth, temporal, attributeName, c.M_uServerDataType, arrayDims, join(maxCard), join(lowerBounds));
    }
    // Contents 7 and 8 and unknown codes are read and logged but not stored; content 3 has already
    // failed the parcel above.
    bool takenContent = content == 1 || content == 2 || content == 4 || content == 5 || content == 6;
    if (!takenContent || droppedRawCode(c.M_uRawDataType)) continue;
    // The server's own type code decides the name and flags when one was sent; with 0, the cooked
    // code does.
    DataTypeInfo info = dataTypeInfo(c.M_uServerDataType != 0 ? c.M_uServerDataType : c.M_uCookedDataType);
    c.m_bHasVarLength = info.variableLength;
    c.m_bHasPrecScale = info.precisionScale;
    c.M_sTypeName = std::string(info.typeName);
    // Parameters go to their own list, without a name or scan type, so they do not shift the
    // column indexes.
    if (content == 1) {
      lists.m_aParamMetadata.push_back(std::move(c));
      continue;
    }
    std::string name;
    // For a column `a` selected as `b`, this setting gives "a", and without it the name is "b".
    // The fallback to the plain name and then the title applies only when the setting is off, so
    // with it on the name can be empty.
    if (conn.m_params.M_bColumnName) {
      name = c.M_sName;
    } else {
      name = !c.M_sAsClauseName.empty() ? c.M_sAsClauseName : !c.M_sName.empty() ? c.M_sName : c.M_sTitle;
    }
    append(conn, lists, std::move(c), std::move(name));
  }
  return {};
}

}  // namespace korvelinsql
