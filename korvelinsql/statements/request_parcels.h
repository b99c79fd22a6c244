// The parcels of a statement request: Options, parameter descriptions
// (StatementInfo or DataInfo), one data parcel per row of bound values, and
// the cutting of a batch into segments.
#pragma once

#include <cstdint>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/statements/typed_rows.h"
#include "korvelinsql/statements/typed_values.h"

namespace korvelinsql {

class KorvelinRows;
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
// The data parcels of a batch's rows, each measured before it is written:
// a message takes as many as fit without taking back the one that did not,
// and grows for many at once.
class DataParcelWriter {
 public:
  DataParcelWriter(const KorvelinRows& rows, const TypedRows& batch);
  // The size of row `row`'s parcel, header included, with `extra` (when
  // given) after the row's values; the row is the one `write` writes next.
  size_t measure(size_t row, const TypedRows::Wire* extra = nullptr);
  // Writes the parcel measured last at `to`: as many zeroed bytes as its size.
  void write(uint8_t* to) const;

 private:
  const TypedRows& batch_;
  uint16_t flavor_;
  std::vector<TypedRows::Wire> values_;
  std::vector<uint8_t> prefixes_;
  size_t bitmap_ = 0, length_ = 0;
};
// Segment boundaries: 0, the first row of each later segment, and the row count.
std::vector<uint32_t> calculateBatchSegmentSizes(uint32_t maxMessageBody, const TypedRows& batch);

}  // namespace korvelinsql
