// The description of one result column or parameter, its JSON form, and the
// parsers of the three metadata parcels that fill a statement's column lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "korvelinsql/statements/data_types.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

struct ColumnMetadata {
  bool m_bHasPrecScale = false;
  bool m_bHasVarLength = false;
  uint16_t M_uRawDataType = 0;
  uint16_t M_uCookedDataType = 0;
  bool M_bNullable = false;
  std::string M_sTypeName;
  std::string M_sName;
  std::string M_sTitle;
  std::string M_sFormat;
  uint64_t M_uByteCount = 0;
  uint8_t M_uPrecision = 0;
  uint8_t M_uScale = 0;
  uint8_t M_uServerCharsetCode = 0;
  bool M_bCaseSensitive = false;
  std::string M_sDatabaseName;
  std::string M_sObjectName;
  uint16_t M_uPosition = 0;
  std::string M_sAsClauseName;
  std::string M_sDefaultValue;
  bool M_bIdentityColumn = false;
  bool M_bDefinitelyWritable = false;
  bool M_bMayBeNull = false;
  bool M_bSearchable = false;
  bool M_bWritable = false;
  uint16_t M_uUDTKind = 0;
  std::string M_sUDTName;
  std::string M_sDataTypeMiscInfo;
  uint16_t M_uIntervalDigits = 0;
  uint64_t M_uMaxCharacterCount = 0;
  bool M_bSigned = false;
  bool M_bKeyColumn = false;
  bool M_bUnique = false;
  bool M_bExpression = false;
  bool M_bSortable = false;
  uint16_t M_uServerDataType = 0;

  // Every field with its name, for debug lines.
  std::string DebugText() const;
};

// A JSON array of objects with every key in declared order and no white
// space; an empty list is the text null.
std::string columnMetadataJson(const std::vector<ColumnMetadata>& list);

// The column lists of one statement. The first three always have the same
// length.
struct ColumnLists {
  std::vector<ColumnMetadata> m_aColumnMetadata;
  std::vector<std::string> m_asColumnNames;
  std::vector<ScanType> m_atColumnScanTypes;
  std::vector<ColumnMetadata> m_aParamMetadata;

  void clear();
};

// Each parser takes the whole parcel, header included, and appends to the
// lists; on a failure the lists keep what was appended before it.
kv::Error parseDataInfoParcel(const KorvelinConnection& conn, ColumnLists& lists, uint16_t flavor,
                              ByteView parcel);
kv::Error parsePrepInfoParcel(const KorvelinConnection& conn, ColumnLists& lists, uint16_t flavor,
                              ByteView parcel);
kv::Error parseStatementInfoParcel(const KorvelinConnection& conn, ColumnLists& lists, ByteView parcel);

}  // namespace korvelinsql
