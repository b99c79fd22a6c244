// The parcels of a statement request: Options, parameter descriptions
// (StatementInfo or DataInfo), one data parcel per row of bound values, and
// the cutting of a batch into segments.
#pragma once

#include <cstdint>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/statements/typed_values.h"

namespace korvelinsql {

class KorvelinRows;
class TypedRows;
struct ConfigRecord;

// The description of one bound parameter (the maxima over a batch's rows).
struct BindMetadata {
  uint16_t m_uCookedDataType = 0;
  uint16_t m_uNullableDataType = 0;
  uint64_t m_uByteCount = 0;
  uint8_t m_uPrecision = 0;
  uint8_t m_uScale = 0;
  uint16_t m_uIntervalDigits = 0;
  uint16_t m_uServerDataType = 0;
};

// The number of Options bytes the database understands.
size_t optionsLength(const ConfigRecord& config);
Bytes composeOptionsParcel(const KorvelinRows& rows);  // the body
Bytes composeStatementInfoParcel(const KorvelinRows& rows, const std::vector<BindMetadata>& binds);
Bytes composeDataInfoParcel(const KorvelinRows& rows, const std::vector<BindMetadata>& binds);
Bytes composeDataParcel(const KorvelinRows& rows, const std::vector<KorvelinValue>& values);
// Appends the data parcel of one row of a batch (header included) to `out`;
// `extra`, when given, follows the row's values as one more value.
void appendDataParcel(const KorvelinRows& rows, const TypedRows& batch, size_t row, const KorvelinValue* extra,
                      Bytes& out);
// Segment boundaries: 0, the first row of each later segment, and the row count.
std::vector<uint32_t> calculateBatchSegmentSizes(uint32_t maxMessageBody, const TypedRows& batch);

}  // namespace korvelinsql
