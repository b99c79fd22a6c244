// The block layout that a bulk export's receive-only requests carry as
// their bound values. Kept apart from the manager so that the statement
// layer needs nothing of the sessions to read it.
#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/drawwell_layout.h"

namespace korvelinsql {

// The three vectors are told apart by element type, not by position, so they may be bound in any
// order. All checks come before the first change to the rows, so a call that fails leaves the
// earlier column descriptions in place.
kv::Error applyDrawwellLayout(KorvelinRows& r, const std::vector<NamedValue>& values) {
  KorvelinConnection& con = r.m_con;
  if (isBatch(values) || (!values.empty() && std::holds_alternative<std::shared_ptr<BoundBatch>>(values[0].value)))
    return makeDriverErrorCode(con, {}, 536, "Cannot Drawwell batched metadata parameters");
  if (values.size() != 3)
    return makeDriverErrorCode(con, {}, 537, fmt::format("Drawwell expected metadata parameter count 3, got {}",
                                                         values.size()));
  const std::vector<uint16_t>* raw = nullptr;
  const std::vector<uint64_t>* bytes = nullptr;
  const std::vector<uint8_t>* scales = nullptr;
  kv::Error unexpected;
  // A value of an unexpected type does not end the loop, so with several of them the error kept is
  // that of the last one, numbered from 1.
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i].value;
    if (auto* a = std::get_if<std::vector<uint16_t>>(&v)) raw = a;
    else if (auto* b = std::get_if<std::vector<uint64_t>>(&v)) bytes = b;
    else if (auto* c = std::get_if<std::vector<uint8_t>>(&v)) scales = c;
    else {
      const KorvelinValue* k = std::get_if<KorvelinValue>(&v);
      std::string typeName = k ? fmt::format("({})", dataTypeInfo(k->CookedDataType()).typeName) : "";
      std::string shown = k ? k->String() : std::string(hostTypeName(v));
      unexpected = makeDriverErrorCode(con, {}, 538,
                                       fmt::format("Drawwell found unexpected metadata parameter {} type {}{} value {}",
                                                   i + 1, hostTypeName(v), typeName, shown));
    }
  }
  if (!unexpected.ok()) return unexpected;
  // Two values of the same type also end here: the count is 3, so one pointer stays null. Two
  // 16-bit vectors and one 64-bit vector, for example, report len(uaScale)=0.
  if (!raw || !bytes || !scales || raw->size() != bytes->size() || raw->size() != scales->size())
    return makeDriverErrorCode(
        con, {}, 539,
        fmt::format("Drawwell expected equal lengths for metadata parameters, got len(uaScale)={}, "
                    "len(uaRawDataType)={}, len(uaByteCount)={}",
                    scales ? scales->size() : 0, raw ? raw->size() : 0, bytes ? bytes->size() : 0));
  // The three column lists are emptied together and grow in step, so one index means the same
  // column in each. Three empty vectors pass the checks and leave no columns.
  r.m_aColumnMetadata.clear();
  r.m_asColumnNames.clear();
  r.m_atColumnScanTypes.clear();
  for (size_t i = 0; i < raw->size(); ++i) {
    ColumnMetadata c;
    c.M_uRawDataType = (*raw)[i];
    // The cooked type, not the raw one, selects the type name, the two flags and the scan type
    // below.
    c.M_uCookedDataType = cookedDataType(c.M_uRawDataType);
    c.M_uByteCount = (*bytes)[i];
    c.M_uScale = (*scales)[i];
    DataTypeInfo info = dataTypeInfo(c.M_uCookedDataType);
    c.m_bHasVarLength = info.variableLength;
    c.m_bHasPrecScale = info.precisionScale;
    c.M_sTypeName = std::string(info.typeName);
    r.m_atColumnScanTypes.push_back(scanTypeOf(c.M_uCookedDataType, con.m_params.M_bKorvelinValues));
    r.m_asColumnNames.emplace_back();
    r.m_aColumnMetadata.push_back(std::move(c));
  }
  return {};
}

}  // namespace korvelinsql
