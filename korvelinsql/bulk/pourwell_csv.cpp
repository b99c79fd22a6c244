/*
 * Loads a table from a CSV file, binding the file's fields as VARCHAR text. newPourwellManagerCSV
 * turns a base manager into the CSV one: csvTypeCast picks a text width for a column, and the
 * results make up the USING ... INSERT statement and the bind metadata. executeInsert then reads
 * the file in segments, distributeRecords deals the records out to the data sessions, and the
 * base's sendPasses sends them. The sessions must be open before records are dealt out, and the
 * load begun before they are sent.
 */
#include <fmt/format.h>

#include "korvelinsql/bulk/pourwell_manager.h"
#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"

namespace korvelinsql {
namespace {
constexpr uint64_t kMaxRowDataSize = 64000;
constexpr uint32_t kLargeUsingDataSize = 64230;
constexpr uint64_t kMaxUsingVarChar = 32000;
}  // namespace

// Returns the VARCHAR(n) text for one column, counted from 1, adds the column's room to size and
// fills its bind metadata. An unsupported type gives an error, or in the try form a warning and an
// empty string, which newPourwellManagerCSV takes as its sign to stop.
kv::Result<std::string> pourwellManagerCSV::csvTypeCast(int column, uint64_t& size, const ColumnMetadata& target) {
  const uint16_t t = target.M_uCookedDataType;
  uint64_t length = 0;
  bool ok = true;
  if (t == kTypeVarchar || t == kTypeChar || t == kTypeLongVarchar) {
    length = std::min<uint64_t>(target.M_uByteCount, kMaxUsingVarChar);
  } else if (t == kTypeFloat || t == kTypeDecimal || t == kTypeInteger || t == kTypeSmallint || t == kTypeBigint ||
             t == kTypeNumber || t == kTypeByteint) {
    length = preferredVarCharLength(t, target.M_uPrecision, target.M_uScale);
  } else if (t == kTypeDateText || t == kTypeDate) {
    length = 10;
  } else if (t >= kTypeTime && t <= kTypeIntervalSecond && t % 4 == 0) {
    length = target.M_uByteCount;
  } else if (t >= kTypePeriodDate && t <= kTypePeriodTimestampZone && t % 4 == 0) {
    // Room for the fraction digits and the point at both ends of the period: scale 6 gives 2 * 7 =
    // 14, so a timestamp period takes 46 + 14 = 60 characters, and scale 0 adds nothing.
    uint64_t f = target.M_uScale > 0 ? 2 * (uint64_t(target.M_uScale) + 1) : 0;
    length = t == kTypePeriodDate          ? 28
             : t == kTypePeriodTime        ? 24 + f
             : t == kTypePeriodTimeZone    ? 36 + f
             : t == kTypePeriodTimestamp   ? 46 + f
                                           : 58 + f;
  } else {
    ok = false;
  }
  if (!ok) {
    std::string message = fmt::format(
        "Cannot Pourwell because a data type of {} in column {} of the destination database table is not supported",
        target.M_sTypeName, column);
    if (m_bTry) {
      m_asWarnings.push_back(makeDriverWarningCode(m_appCon, "", 526, message));
      return std::string();
    }
    return makeDriverErrorCode(m_appCon, {}, 510, message);
  }
  // A column costs its text length plus 2 bytes, so a date adds 12.
  size += length + 2;
  BindMetadata& b = m_aBindMetadata[size_t(column - 1)];
  b.m_uCookedDataType = kTypeVarchar;
  b.m_uNullableDataType = 449;
  b.m_uByteCount = length;
  return fmt::format("VARCHAR({})", length);
}

NewPourwellManager newPourwellManagerCSV(pourwellManagerBase&& base) {
  NewPourwellManager out;
  auto csv = std::make_unique<pourwellManagerCSV>(std::move(base));
  pourwellManagerCSV& m = *csv;
  out.manager = std::move(csv);
  const size_t n = m.m_aParamMetadata.size();
  m.m_aBindMetadata.assign(n, BindMetadata{});
  // One bit per column and one more, rounded up to whole bytes, plus 4: 7 columns start at 5
  // bytes, 8 columns at 6.
  uint64_t size = (n + 8) / 8 + 4;
  std::string usingPart = "USING ", insertPart, valuesPart = " VALUES ( ";
  for (size_t i = 0; i < n; ++i) {
    const ColumnMetadata& target = m.m_aParamMetadata[i];
    if (i == 0)
      m.m_sTableName = quotePourwellName(target.M_sDatabaseName) + "." + quotePourwellName(target.M_sObjectName);
    auto cast = m.csvTypeCast(int(i + 1), size, target);
    if (!cast.ok()) {
      out.err = cast.error();
      return out;
    }
    // The try form refused the column: the manager goes back without an error, its warning in
    // m_asWarnings and no statement built here.
    if (cast->empty()) return out;
    std::string field = quotePourwellName("F_" + target.M_sName);
    if (i) {
      usingPart += ", ";
      insertPart += ", ";
      valuesPart += ", ";
    }
    usingPart += field + " (" + *cast + ")";
    insertPart += quotePourwellName(target.M_sName);
    valuesPart += ":" + field;
  }
  m.m_sUsingInsertValues = usingPart + " INSERT INTO " + m.m_sTableName + " ( " + insertPart + " )" + valuesPart + " )";
  // The size is the worst case, with every field at full width. Two VARCHAR(32000) columns already
  // come to 5 + 2 * 32002 = 64009 bytes and are refused, unless the session's USING limit is above
  // 64230.
  if (m.m_appCon.m_config.M_uMaxUsingDataSizeInBytes <= kLargeUsingDataSize && size > kMaxRowDataSize)
    out.err = makeDriverErrorCode(
        m.m_appCon, {}, 509,
        fmt::format("Cannot Pourwell because the potential row data size of {} bytes exceeds 64000 bytes", size));
  return out;
}

// Moves the records into one batch per data session, round robin, so records is used up
// afterwards. There must be at least one data session, since the index is taken modulo their
// number. The first record with a wrong field count stops the dealing and gives the error.
kv::Error pourwellManagerCSV::distributeRecords(std::vector<std::vector<NamedValue>>& records,
                                               std::vector<std::vector<NamedValue>>& lists) {
  const size_t sessions = m_data.size();
  KorvelinConnection& control = m_control.con ? *m_control.con : m_appCon;
  lists.assign(sessions, {});
  std::vector<std::shared_ptr<BoundBatch>> batches(sessions);
  const size_t n = m_aParamMetadata.size();
  kv::Error err;
  for (size_t k = 0; k < records.size(); ++k) {
    if (records[k].size() != n) {
      err = makeDriverErrorCode(
          control, {}, 513,
          fmt::format("Batched row {} actual bound parameter count {} differs from expected bound parameter count {}",
                      k + 1, records[k].size(), n));
      break;
    }
    // The sessions need the VARCHAR metadata before their first batch; the first session stands
    // for the rest in telling whether that has been done.
    if (k == 0 && !m_data.empty() && bulkTransfer(*m_data[0].con).m_pourwellBindMetadata.empty())
      for (auto& d : m_data) bulkTransfer(*d.con).m_pourwellBindMetadata = m_aBindMetadata;
    auto& batch = batches[m_nPourwellConIndex];
    if (!batch) batch = std::make_shared<BoundBatch>();
    batch->rows.push_back(std::move(records[k]));
    // The index outlives the call, so shares stay even across segments: 5 records over 3 sessions
    // go to 0, 1, 2, 0, 1, and the next segment starts at 2.
    m_nPourwellConIndex = (m_nPourwellConIndex + 1) % sessions;
  }
  // A session that got no record keeps an empty list, which sendPasses skips.
  for (size_t s = 0; s < sessions; ++s)
    if (batches[s]) lists[s].push_back(NamedValue{"", 1, batches[s]});
  return err;
}

// The bound values go unused, as the rows come from m_fileImporter. activityCount is set once the
// whole file has been sent and stays 0 on an earlier error.
kv::Error pourwellManagerCSV::executeInsert(uint64_t& activityCount, std::vector<NamedValue>&) {
  const bool trace = m_appCon.Logging(kLogTrace);
  if (trace) Tracef(m_appCon.LogBits(), "> enter pourwellManagerCSV.executeInsert {}", String());
  if (m_appCon.m_bAutoCommit) m_bSaveErrorsWarnings = true;
  activityCount = 0;
  if (!m_fileImporter) return makeDriverError(m_appCon, {}, "No CSV file is open for this bulk load");
  const uint32_t budget = m_appCon.m_params.M_uMaxMessageBodySize;
  auto read = [&](fileImporter::Segment& seg) -> kv::Error {
    seg = m_fileImporter->getBatchSegment(budget, true);
    if (seg.err.ok()) return {};
    return makeDriverErrorCode(m_appCon, seg.err, 543,
                               fmt::format("Cannot Pourwell because an error occured while reading data from the file {}",
                                           m_fileImporter->getFileName()));
  };
  fileImporter::Segment seg;
  // Reading the first segment before connecting lets an unreadable file fail without opening
  // sessions.
  if (auto e = read(seg); !e.ok()) return e;
  m_bBatchInsert = true;
  if (auto e = connectPourwell(); !e.ok()) return e;
  if (m_data.empty()) return makeDriverError(m_appCon, {}, "Cannot Pourwell without data sessions");
  std::vector<std::vector<NamedValue>> lists;
  // Dealing out comes before beginPourwell, so a bad record in the first segment is reported
  // before the load has begun.
  if (auto e = distributeRecords(seg.records, lists); !e.ok()) return e;
  if (auto e = beginPourwell(); !e.ok()) return e;
  uint64_t sent = 0;
  for (;;) {
    if (auto e = sendPasses(lists, sent); !e.ok()) return e;
    if (auto e = read(seg); !e.ok()) return e;
    if (seg.records.empty()) break;
    if (auto e = distributeRecords(seg.records, lists); !e.ok()) return e;
  }
  m_uNumTotalRowsSent += sent;
  activityCount = sent;
  if (trace) Tracef(m_appCon.LogBits(), "< leave pourwellManagerCSV.executeInsert sent={} {}", sent, String());
  if (m_appCon.m_bAutoCommit) {
    m_bAlreadyAutoCommitted = true;
    return endPourwell();
  }
  return {};
}

kv::Error pourwellManagerCSV::endPourwell() {
  if (!m_bConnected || !m_bPourwelling) return {};
  // The error tables stay; the next load of the table drops them first.
  kv::Error result = finishLoad();
  if (result.ok()) result = closePourwell();
  if (!result.ok()) result = chainErrors(result, abortPourwell());
  // The reset comes last because abortPourwell reads m_bPourwelling to choose how it ends the
  // load.
  resetLoad();
  return result;
}

}  // namespace korvelinsql
