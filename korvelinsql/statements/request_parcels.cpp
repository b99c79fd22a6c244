/*
 * Builds the bytes that describe and carry a request's bound values, and its options. Data takes
 * one of two paths: composeDataParcel makes a new parcel from a list of values, while
 * DataParcelWriter measures one row of a typed batch and then writes it into the caller's memory.
 * Both lay out a bitmap of the NULLs followed by the values, and both find the length prefixes in
 * the same table. calculateBatchSegmentSizes divides the rows of a batch into messages.
 */
#include "korvelinsql/statements/request_parcels.h"

#include <array>
#include <cstring>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/config_records.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/rows.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {
namespace {

// The high byte goes first, here and in the two wider forms: 300 becomes 01 2C.
void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void put64(Bytes& b, uint64_t v) {
  put32(b, uint32_t(v >> 32));
  put32(b, uint32_t(v));
}

Bytes parcelOf(uint16_t flavor, const Bytes& body) { return makeParcel(flavor, {ByteView(body)}); }

bool precisionScaleLength(uint16_t code) {
  switch (code) {
    case kTypeDecimal: case kTypeNumber: case kTypePeriodDate: case kTypePeriodTime: case kTypePeriodTimeZone:
    case kTypePeriodTimestamp: case kTypePeriodTimestampZone: return true;
    default: return false;
  }
}

}  // namespace

// The tests run from the longest form to the shortest and the first match wins, so their order
// matters: a server with array support alone gets 16 bytes, but 21 if its rows may also exceed
// 64768. No result may pass 21, the size of the array that composeOptionsParcel cuts.
size_t optionsLength(const ConfigRecord& c) {
  if (c.M_uMaxAvailableBytesInResponseRow > 64768) return 21;
  if (c.M_uXMLDataTypeAndXQuerySupport != 0 || c.M_uKVWMFailFastSupport != 0) return 18;
  if (c.M_uArrayDataTypeSupport != 0) return 16;
  if (c.M_uExtendedObjectNamesInParcels >= 2 || c.M_uStructSupport >= 2 || c.M_uTrustedSQLRequestSupport != 0 ||
      c.M_uStatementIndependenceSupport != 0)
    return 15;
  if (c.M_uSPDynamicResultSetsSupport != 0) return 11;
  return 10;
}

// Fills all 21 positions and then keeps only the first optionsLength(c). An option behind the cut
// is dropped silently: with a length of 16, the fail-fast mark at o[17] is not sent.
Bytes composeOptionsParcel(const KorvelinRows& rows) {
  const ConfigRecord& c = rows.m_con.m_config;
  uint8_t o[21] = {};
  o[0] = rows.Options().m_bUseLOB ? 'M' : 'I';
  o[1] = rows.Options().m_byRPO;
  o[2] = rows.Options().m_bUseLOB ? rows.Options().m_byLOBSelect : 0;
  o[3] = rows.Options().m_bUseLOB ? rows.Options().m_byCLOBTranslate : 0;
  o[4] = 'Y';
  o[5] = rows.Options().m_bWantSIP ? 'Y' : 0;
  o[7] = 0x26;
  o[9] = 'Y';
  o[12] = c.M_uExtendedObjectNamesInParcels >= 2 ? 1 : 0;
  o[14] = rows.Batch().m_bProcessingBatchRequest ? 'Y' : 0;
  o[17] = rows.Options().m_bFailFast ? 'Y' : 0;
  o[20] = rows.Options().m_bWantBigRows ? 1 : 0;
  return Bytes(o, o + optionsLength(c));
}

Bytes composeStatementInfoParcel(const KorvelinRows&, const std::vector<BindMetadata>& binds) {
  Bytes body;
  for (const auto& m : binds) {
    bool server = m.m_uServerDataType != 0;
    put16(body, server ? 5 : 2);
    put16(body, 8);
    // Counts the bytes after this field: 2 + 8 + 2 + 2 + 2 = 16, and four more 16-bit fields make
    // 24 when there is a server type. It has to change along with the fields below.
    put16(body, server ? 24 : 16);
    put16(body, m.m_uNullableDataType);
    put64(body, m.m_uByteCount);
    put16(body, m.m_uPrecision);
    put16(body, m.m_uIntervalDigits);
    put16(body, m.m_uScale);
    if (server) {
      put16(body, 0);
      put16(body, 0);
      put16(body, 0);
      put16(body, m.m_uServerDataType);
    }
  }
  put16(body, 4);
  put16(body, 8);
  put16(body, 0);
  return parcelOf(PCLSTATEMENTINFO, body);
}

Bytes composeDataInfoParcel(const KorvelinRows& rows, const std::vector<BindMetadata>& binds) {
  bool wide = rows.Options().m_bUseLOB;
  Bytes body;
  if (wide)
    put32(body, uint32_t(binds.size()));
  else
    put16(body, uint16_t(binds.size()));
  for (const auto& m : binds) {
    put16(body, m.m_uNullableDataType);
    // Precision and scale together fill the same space as the byte count they replace, 8 bytes in
    // the wide form and 2 in the narrow one, so the entries of one parcel are equally long.
    if (precisionScaleLength(m.m_uCookedDataType)) {
      if (wide) {
        put32(body, m.m_uPrecision);
        put32(body, m.m_uScale);
      } else {
        body.push_back(m.m_uPrecision);
        body.push_back(m.m_uScale);
      }
    } else if (wide) {
      put64(body, m.m_uByteCount);
    } else {
      put16(body, uint16_t(m.m_uByteCount));
    }
  }
  return parcelOf(wide ? PCLDATAINFOX : PCLDATAINFO, body);
}

namespace {

using Wire = TypedRows::Wire;

// The length prefixes of the data types, read from a table made once: the
// data parcels of a batch ask it for every value.
using PrefixTable = std::array<uint8_t, (kLastTypeCode - kFirstTypeCode) / 4 + 1>;
const PrefixTable& lengthPrefixes() {
  static const PrefixTable table = [] {
    PrefixTable t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = dataTypeInfo(uint16_t(kFirstTypeCode + 4 * i)).lengthPrefix;
    return t;
  }();
  return table;
}
uint8_t lengthPrefixOf(const PrefixTable& table, uint16_t code) {
  // The table has one entry for every fourth code. Without the remainder test, a code in between
  // would be rounded down to its neighbour's entry.
  if (code >= kFirstTypeCode && code <= kLastTypeCode && code % 4 == 0) return table[(code - kFirstTypeCode) / 4];
  return dataTypeInfo(code).lengthPrefix;
}
uint8_t lengthPrefixOf(uint16_t code) { return lengthPrefixOf(lengthPrefixes(), code); }

Wire wireOf(const KorvelinValue& v) {
  // A NULL keeps its byte count, since a type without a length prefix still takes up that many
  // zero bytes.
  if (!v.Valid()) return Wire{v.CookedDataType(), false, uint32_t(v.ByteCount()), nullptr};
  ByteView b = *v.Bytes();
  return Wire{v.CookedDataType(), true, uint32_t(b.size()), b.data()};
}

// The values of a data parcel: a bitmap of the NULLs, then every value in
// its wire form (a NULL as zeros of its length prefix or its byte count).
template <typename ValueAt>
void appendDataBody(size_t n, const ValueAt& valueAt, Bytes& body) {
  // One bit per value, and one byte even for no values: 8 values need 1 byte, 9 need 2.
  const size_t bitmap = n == 0 ? 1 : (n - 1) / 8 + 1;
  // The body's length first, so that it grows once (and zeroed: the
  // bitmap's clear bits and a NULL's bytes).
  size_t length = bitmap;
  for (size_t i = 0; i < n; ++i) {
    const Wire v = valueAt(i);
    const uint8_t prefix = lengthPrefixOf(v.code);
    length += v.present ? prefix + v.size : (prefix != 0 ? prefix : v.size);
  }
  const size_t at = body.size();
  body.resize(at + length, 0);
  uint8_t* out = body.data() + at + bitmap;
  for (size_t i = 0; i < n; ++i) {
    const Wire v = valueAt(i);
    const uint8_t prefix = lengthPrefixOf(v.code);
    if (!v.present) {
      // Bits count from the high end, so value 9 sets 0x40 in the second byte.
      body[at + i / 8] |= uint8_t(0x80 >> (i % 8));
      out += prefix != 0 ? prefix : v.size;
      continue;
    }
    // Widened to 64 bits because shifting a 32-bit size by 32 or more is undefined.
    for (size_t k = 0; k < prefix; ++k) out[k] = uint8_t(uint64_t(v.size) >> (8 * (prefix - 1 - k)));
    if (v.size > 0) std::memcpy(out + prefix, v.bytes, v.size);
    out += prefix + v.size;
  }
}

uint16_t dataFlavor(const KorvelinRows& rows) {
  return rows.Options().m_bUseLOB ? PCLMULTIPARTINDICDATA : PCLINDICDATA;
}

}  // namespace

Bytes composeDataParcel(const KorvelinRows& rows, const std::vector<KorvelinValue>& values) {
  Bytes body;
  appendDataBody(values.size(), [&](size_t i) { return wireOf(values[i]); }, body);
  return parcelOf(dataFlavor(rows), body);
}

DataParcelWriter::DataParcelWriter(const KorvelinRows& rows, const TypedRows& batch)
    : batch_(batch), flavor_(dataFlavor(rows)) {}

// Must run before write(), which uses the values, prefixes and lengths kept here. The result is
// the number of bytes write() needs; extra, if given, becomes the last column.
size_t DataParcelWriter::measure(size_t row, const Wire* extra) {
  const size_t columns = batch_.columns();
  const size_t n = columns + (extra ? 1 : 0);
  values_.resize(n);
  prefixes_.resize(n);
  const PrefixTable& table = lengthPrefixes();
  bitmap_ = n == 0 ? 1 : (n - 1) / 8 + 1;
  length_ = 4 + bitmap_;
  for (size_t i = 0; i < n; ++i) {
    const Wire v = i < columns ? batch_.wire(row, i) : *extra;
    const uint8_t prefix = lengthPrefixOf(table, v.code);
    values_[i] = v;
    prefixes_[i] = prefix;
    length_ += v.present ? prefix + v.size : (prefix != 0 ? prefix : v.size);
  }
  // Too long for the short header, the parcel takes the alternative one.
  return length_ > 65535 ? length_ + 4 : length_;
}

// The memory must be zeroed beforehand: bitmap bits are only ORed in, and the bytes of a NULL are
// skipped, not written. With length_ at 65536 the long header applies, its 16-bit length is 0 and
// the 32-bit one holds 65540.
void DataParcelWriter::write(uint8_t* to) const {
  const std::span<uint8_t> header(to, length_ > 65535 ? 8 : 4);
  uint8_t* at = to + 4;
  if (length_ > 65535) {
    putU16(header, 0, uint16_t(flavor_ | kAltHeaderFlag));
    putU16(header, 2, 0);
    putU32(header, 4, uint32_t(length_ + 4));
    at += 4;
  } else {
    putU16(header, 0, flavor_);
    putU16(header, 2, uint16_t(length_));
  }
  // The values behind the bitmap of the NULLs; a NULL is zeros of its
  // length prefix or of its byte count.
  uint8_t* body = at + bitmap_;
  for (size_t i = 0; i < values_.size(); ++i) {
    const Wire& v = values_[i];
    const uint8_t prefix = prefixes_[i];
    if (!v.present) {
      at[i / 8] |= uint8_t(0x80 >> (i % 8));
      body += prefix != 0 ? prefix : v.size;
      continue;
    }
    for (size_t k = 0; k < prefix; ++k) body[k] = uint8_t(uint64_t(v.size) >> (8 * (prefix - 1 - k)));
    if (v.size > 0) std::memcpy(body + prefix, v.bytes, v.size);
    body += prefix + v.size;
  }
}

// Returns the bounds of the segments: each runs from one bound up to, but not including, the next.
// With a limit of 100 and rows of 40, 50 and 30 bytes, the third brings the total to 120, so the
// result is 0, 2, 3. An empty batch gives just 0.
std::vector<uint32_t> calculateBatchSegmentSizes(uint32_t maxMessageBody, const TypedRows& batch) {
  std::vector<uint32_t> bounds{0};
  uint32_t total = 0;
  const size_t n = batch.rows();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t size = uint32_t(batch.rowBytes(i));
    total += size;
    // Row 0 is never cut off, however large, as that would repeat the bound 0.
    if (i > 0 && total > maxMessageBody) {
      bounds.push_back(i);
      total = size;
    } else if (i % 16383 == 16382) {
      bounds.push_back(i + 1);
      total = 0;
    }
  }
  if (bounds.back() != n) bounds.push_back(uint32_t(n));
  return bounds;
}

}  // namespace korvelinsql
