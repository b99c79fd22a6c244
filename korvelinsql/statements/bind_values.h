// Bound values: every host value a caller binds to a request is turned into
// a KorvelinValue, and every parameter gets one BindMetadata record that
// describes it to the database. A batch's records hold the maxima over all
// rows, and the rows of a batch are brought to one data type per column.
//
// The operations replace the bound values by the converted values in place.
// When one stops with an error, the records built so far come back with it
// and the values converted so far stay converted.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/statements/request_parcels.h"
#include "korvelinsql/statements/typed_values.h"
#include "platform/sql/sql.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

// The data type that the parameter escape function forces on one parameter.
struct escParamDataTypeMetadata {
  uint16_t m_uCookedDataType = 0;
  uint16_t m_uIntervalDigits = 0;
  uint64_t m_uByteCount = 0;
  uint8_t m_uPrecision = 0;
  uint8_t m_uScale = 0;
};
using ParameterDataTypes = std::map<int, escParamDataTypeMetadata>;

struct HostBatch;
struct BoundBatch;
class TypedRows;
struct TypedRowsShare;
using TimePoint = std::chrono::system_clock::time_point;

// A value as the caller binds it. A batch comes as host rows (HostBatch) or
// as typed rows (TypedRows, which also hold a batch once converted); the
// rows of a converted batch that one data session of a bulk load sends come
// as a TypedRowsShare. The alternatives after those (booleans, unsigned
// integers, points in time, other drivers' values) are host values the
// database has no binding for; they are refused by name. The lists of
// unsigned integers describe the block layout of a bulk export's sessions
// and are read only there.
using BindHostValue =
    std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, double, std::string, SharedBytes,
                 Nullable<int64_t>, Nullable<double>, Nullable<std::string>, KorvelinValue,
                 std::shared_ptr<const HostBatch>, std::shared_ptr<BoundBatch>, std::shared_ptr<const TypedRows>,
                 std::shared_ptr<const TypedRowsShare>, bool, uint8_t, uint16_t, uint32_t, uint64_t, TimePoint,
                 std::shared_ptr<const kv::sql::DriverValue>, std::vector<uint16_t>, std::vector<uint64_t>,
                 std::vector<uint8_t>>;

// One bound value: a name, its position counted from 1, and the value.
struct NamedValue {
  std::string name;
  int ordinal = 0;
  BindHostValue value;
};

// A batch as the caller gives it: rows of host values.
struct HostBatch {
  std::vector<std::vector<BindHostValue>> rows;
};
// The records of a CSV file as the file importer reads them: rows of named
// KorvelinValues (empty names, ordinals = column positions from 1).
struct BoundBatch {
  std::vector<std::vector<NamedValue>> rows;
};

// A byte string that owns its bytes.
SharedBytes sharedBytes(Bytes bytes);
// The name of a host value's kind, as error texts show it.
std::string_view hostTypeName(const BindHostValue& v);
// The converted value of a bound value; nullptr when it is not converted.
const KorvelinValue* boundValue(const NamedValue& v);
inline bool isBatch(const std::vector<NamedValue>& values) {
  return !values.empty() && (std::holds_alternative<std::shared_ptr<const HostBatch>>(values[0].value) ||
                             std::holds_alternative<std::shared_ptr<const TypedRows>>(values[0].value));
}
// The typed rows the first value holds (a converted batch); nullptr when none.
const TypedRows* batchRows(const std::vector<NamedValue>& values);
// The rows of a batch the first value holds, as host rows or typed rows; 0 without a batch.
size_t batchRowCount(const std::vector<NamedValue>& values);

// What the operations need of the request: its connection (registers values
// sent apart, makes driver errors), the parameters the escape function forced
// and whether a StatementInfo parcel describes the values.
struct BindContext {
  KorvelinConnection& con;
  const ParameterDataTypes* params = nullptr;
  bool sendSIP = false;
};

struct BindResult {
  std::vector<BindMetadata> records;
  kv::Error err;
};

// Values longer than these travel apart from the request as tokens.
inline constexpr size_t kMaxInlineText = 32000;
inline constexpr size_t kMaxInlineBytes = 64000;
inline constexpr size_t kMaxBoundParameters = 65535;

BindResult validateBindValues(BindContext& ctx, std::vector<NamedValue>& values);
// The first value holds the batch (host rows or typed rows); it is replaced
// by the converted rows, typed rows of their own.
BindResult validateBatchValues(BindContext& ctx, std::vector<NamedValue>& values);
BindResult validateImportedFileValues(BindContext& ctx, std::vector<NamedValue>& values);

kv::Error validateMappedValue(BindContext& ctx, int param, uint16_t forcedCode, const BindHostValue& v);
KorvelinValue convertMappedValue(BindContext& ctx, const escParamDataTypeMetadata& forced, BindMetadata& record,
                                 const BindHostValue& v);
kv::Error validateKorvelinValue(BindContext& ctx, size_t index, const KorvelinValue& v);
void setBindMetadata(BindContext& ctx, BindMetadata& record, const escParamDataTypeMetadata& forced,
                     const KorvelinValue& v);

// The code a value of `code` takes when it travels apart (0 when none):
// VARCHAR -> CLOB, VARBYTE -> BLOB, XML and JSON -> their deferred codes.
uint16_t deferredFormOf(uint16_t code);

}  // namespace korvelinsql
