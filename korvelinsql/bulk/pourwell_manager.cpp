/*
 * Decides whether an INSERT can be run as a bulk load, builds the SQL that the load sends, and
 * deals rows out to its data sessions. newPourwellManager prepares the statement without running
 * it, checks it step by step and fills a manager with the target metadata and table names. On the
 * first rows, distributeRows derives the USING text from their bound types; later rows must keep
 * those types. Row numbering and the session turn live in the manager and carry on from call to
 * call. In try mode many refusals become stored warnings with no error, so a caller must look at
 * the warnings as well as the error.
 */
#include "korvelinsql/bulk/pourwell_manager.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "korvelinsql/framing/type_codes.h"
#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/data_types.h"
#include "korvelinsql/statements/statement.h"
#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {
namespace {

// Enforced only while the connection's USING limit is at or below kLargeUsingDataSize.
constexpr uint64_t kMaxRowDataSize = 64000;
// Databases that accept USING rows above this size lift the row-size limit.
constexpr uint32_t kLargeUsingDataSize = 64230;
constexpr uint32_t kMaxUsingVarChar = 32000;

std::string typeName(uint16_t code) { return std::string(dataTypeInfo(code).typeName); }

bool isCharacter(uint16_t t) { return t == kTypeVarchar || t == kTypeChar || t == kTypeLongVarchar; }
bool isNumeric(uint16_t t) {
  return t == kTypeFloat || t == kTypeDecimal || t == kTypeInteger || t == kTypeSmallint || t == kTypeBigint ||
         t == kTypeNumber || t == kTypeByteint;
}
// DECIMAL is left out on purpose of matching: a DECIMAL column is numeric as a target, but a value
// bound as DECIMAL gets no cast. That is why constructionBoundType tries such columns with NUMBER.
bool isNumericBinding(uint16_t t) {
  return t == kTypeFloat || t == kTypeInteger || t == kTypeSmallint || t == kTypeBigint || t == kTypeNumber ||
         t == kTypeByteint;
}
bool isBytes(uint16_t t) { return t == kTypeVarbyte || t == kTypeByte || t == kTypeLongVarbyte; }
// TIME, TIMESTAMP, their zoned forms and every INTERVAL type.
bool isTimeOrInterval(uint16_t t) { return t >= kTypeTime && t <= kTypeIntervalSecond && t % 4 == 0; }
// The range alone is not enough; codes inside it that are not multiples of four are rejected.
bool isPeriod(uint16_t t) { return t >= kTypePeriodDate && t <= kTypePeriodTimestampZone && t % 4 == 0; }

// The bound type a target column is tried with at construction.
uint16_t constructionBoundType(uint16_t target) {
  // Each target type that getKorvelinTypeCast lists is mapped here to a bound type it accepts, so
  // at construction only an unlisted target type can fail. A CHAR column, for instance, would get
  // no cast if tried with CHAR. When adding a target type there, check that its entry here still
  // pairs up.
  switch (target) {
    case kTypeChar:
    case kTypeLongVarchar: return kTypeVarchar;
    case kTypeDecimal: return kTypeNumber;
    case kTypeByte:
    case kTypeLongVarbyte: return kTypeVarbyte;
    default: return target;
  }
}

const RE2& insertPattern() {
  // Compiled once, on first use. The value list may hold only question marks, commas and white
  // space, so "INSERT INTO db.t (a, b) VALUES (?, ?)" matches while "VALUES (?, 1)" does not. The
  // database, the column list and the word VALUES are optional, and either name may be quoted with
  // doubled inner quotes.
  static const RE2 re(
      R"re((?is)\s*INSERT\s+INTO\s+(?:([^"][^\s.]*|"(?:""|[^"])*")\s*\.\s*)?([^"][^\s]*|"(?:""|[^"])*")\s*(?:\((.*)\))?\s*(?:VALUES)?\s*\([\s?,]+\)\s*(?:;\s*)?)re");
  return re;
}

}  // namespace

// Embedded quotes are doubled, so a"b becomes "a""b" and stays one identifier.
std::string quotePourwellName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string formatWarning(std::string_view cause, std::string_view message, SourceLocation where) {
  return formatStackTrace(cause, message, where);
}

std::string makeDriverWarningCode(const KorvelinConnection& conn, std::string_view cause, int code,
                                  std::string_view message, SourceLocation where) {
  return formatWarning(cause,
                       fmt::format("[Version {}] [Session {}] [Korvelin SQL Driver] [Warning {}] {}", kDriverVersion,
                                   conn.m_uSessionNo, code, message),
                       where);
}

uint8_t preferredVarCharLength(uint16_t type, uint8_t precision, uint8_t scale) {
  switch (type) {
    case kTypeFloat:
      // "1.7976931348623157E+308" and one more.
      return 24;
    case kTypeDecimal:
    case kTypeNumber: {
      // A precision of 40 is counted as 130 digits. The extra characters leave room for a sign
      // and, with a scale, a decimal point: precision 10 with scale 2 gives 12, precision 40 with
      // scale 0 gives 131. The largest result still fits in uint8_t.
      unsigned p = precision == 40 ? 130 : precision;
      return static_cast<uint8_t>(scale != 0 ? p + 2 : p + 1);
    }
    case kTypeInteger:
    case kTypeSmallint:
    case kTypeBigint:
    case kTypeByteint: return static_cast<uint8_t>(precision + 1);
    default: return 0;
  }
}

bool matchesPourwellInsert(std::string_view sql) {
  // The match is unanchored, so text before or after the INSERT does not prevent it.
  return RE2::PartialMatch(re2::StringPiece(sql.data(), sql.size()), insertPattern());
}

pourwellManagerBase::pourwellManagerBase(KorvelinRows& rows)
    : m_appRows{rows.Options().m_sNativeSQL, rows.Bulk().m_uSessions, rows.Bulk().m_uErrorQueryCount,
                rows.Bulk().m_uErrorQueryInterval},
      m_appCon(rows.m_con),
      m_bTry(rows.Bulk().m_bTryPourwell) {}

std::string pourwellManagerBase::String() const {
  return fmt::format("pwlManager={} key={} {}", static_cast<const void*>(this), m_appRows.nativeSQL,
                     m_appCon.String());
}

// In try mode the refusal is only recorded and an empty error comes back. Code that must know
// whether the load was refused cannot rely on the error alone.
kv::Error pourwellManagerBase::refuse(int warning, int error, const std::string& message) {
  if (m_bTry) {
    m_asWarnings.push_back(makeDriverWarningCode(m_appCon, "", warning, message));
    return {};
  }
  return makeDriverErrorCode(m_appCon, {}, error, message);
}

// Returns the type text for one USING field and adds that field's largest byte count to size,
// which the caller accumulates over all columns. An empty string means a refusal in try mode, with
// the warning already stored; otherwise a refusal is an error. The column number is used only in
// messages.
kv::Result<std::string> pourwellManagerBase::getKorvelinTypeCast(int column, uint16_t bound, uint64_t boundBytes,
                                                                 uint64_t& size, const ColumnMetadata& target) {
  const uint16_t t = target.M_uCookedDataType;
  const uint64_t tBytes = target.M_uByteCount;
  // Length and added bytes are passed separately because a VARCHAR field takes two bytes more than
  // its text: VARCHAR(10) adds 12.
  auto varchar = [&](uint64_t length, uint64_t add) {
    size += add;
    return fmt::format("VARCHAR({})", length);
  };
  auto boundName = [&](uint64_t add) {
    size += add;
    return typeName(bound);
  };
  bool listed = true;
  std::string cast;
  if (isCharacter(t)) {
    if (bound == kTypeVarchar) {
      // Wide columns are capped rather than refused: a target of 50000 bytes gives VARCHAR(32000)
      // and adds 32002.
      uint64_t m = std::min<uint64_t>(tBytes, kMaxUsingVarChar);
      cast = varchar(m, m + 2);
    }
  } else if (isNumeric(t)) {
    if (isCharacter(bound)) {
      // Numbers sent as text are sized by the target column, not by the bound value. DECIMAL(10,2)
      // gives VARCHAR(12) and adds 14 bytes.
      uint8_t p = preferredVarCharLength(t, target.M_uPrecision, target.M_uScale);
      cast = varchar(p, uint64_t(p) + 2);
    } else if (isNumericBinding(bound)) {
      // The field keeps the bound type, not the target's, so an integer bound to a DECIMAL column
      // is declared as an integer and counted with its own bytes.
      cast = boundName(boundBytes);
    }
  } else if (isBytes(t)) {
    if (bound == kTypeVarbyte || isCharacter(bound)) {
      size += tBytes + 2;
      cast = fmt::format("VARBYTE({})", tBytes);
    }
  } else if (t == kTypeDateText || t == kTypeDate) {
    if (bound == kTypeDateText) {
      // Text dates have a fixed width of ten characters, so no length bytes are added, unlike the
      // VARCHAR form below.
      size += 10;
      cast = "CHAR(10)";
    } else if (bound == kTypeDate) {
      cast = boundName(boundBytes);
    } else if (bound == kTypeVarchar) {
      cast = varchar(10, 12);
    }
  } else if (isTimeOrInterval(t)) {
    if (bound == t) {
      // Bound as its own type, the value is fixed-width CHAR and adds exactly the target's bytes;
      // bound as VARCHAR it adds two more.
      size += tBytes;
      cast = fmt::format("CHAR({})", tBytes);
    } else if (bound == kTypeVarchar) {
      cast = varchar(tBytes, tBytes + 2);
    }
  } else if (isPeriod(t)) {
    if (bound == t) {
      cast = boundName(boundBytes);
    } else if (bound == kTypeVarchar) {
      // Both ends of the period carry a fraction, each a point plus the scale's digits. Scale 6
      // gives f = 14, so a timestamp period without zone becomes VARCHAR(60) and adds 62 bytes.
      uint64_t f = target.M_uScale > 0 ? 2 * (uint64_t(target.M_uScale) + 1) : 0;
      uint64_t base = t == kTypePeriodDate          ? 28
                      : t == kTypePeriodTime        ? 24 + f
                      : t == kTypePeriodTimeZone    ? 36 + f
                      : t == kTypePeriodTimestamp   ? 46 + f
                                                    : 58 + f;
      cast = varchar(base, base + 2);
    }
  } else {
    // Keeps an unsupported target type apart from an unsupported pairing of bound and target type,
    // since both leave cast empty but are reported differently.
    listed = false;
  }
  if (!listed) {
    std::string message = fmt::format(
        "Cannot Pourwell because a data type of {} in column {} of the destination database table is not supported",
        target.M_sTypeName, column);
    if (m_bTry) {
      m_asWarnings.push_back(makeDriverWarningCode(m_appCon, "", 526, message));
      return std::string();
    }
    return makeDriverErrorCode(m_appCon, {}, 510, message);
  }
  if (!cast.empty()) return cast;
  std::string message = fmt::format("Bound parameter {} type {} ({}) is not supported with target column type {} ({})",
                                    column, typeName(bound), bound, target.M_sTypeName, t);
  if (m_bTry) {
    // Kept in a list of its own so that distributeRows can tell that the USING text could not be
    // built and the load has to be closed.
    m_asWarningsAtTypeCast.push_back(makeDriverWarningCode(m_appCon, "", 527, message));
    return std::string();
  }
  return makeDriverErrorCode(m_appCon, {}, 516, message);
}

// Builds the statement for the bound types of the first rows. An empty string without an error
// means that a cast was refused in try mode.
kv::Result<std::string> pourwellManagerBase::getUsingInsertValues(const std::vector<BindMetadata>& binds) {
  const size_t n = m_aParamMetadata.size();
  if (binds.size() != n)
    return makeDriverError(m_appCon, {},
                           fmt::format("Bound parameter count {} differs from expected bound parameter count {}",
                                       binds.size(), n));
  // Starts with one bit for each column and for the row number, rounded up to whole bytes, plus
  // the four bytes of the row number itself: 3 columns give 1 + 4, 8 columns give 2 + 4.
  // newPourwellManager uses the same formula, so change both together.
  uint64_t size = (n + 8) / 8 + 4;
  std::string usingPart = "USING ", insertPart, valuesPart = " VALUES ( ";
  for (size_t i = 0; i < n; ++i) {
    const ColumnMetadata& target = m_aParamMetadata[i];
    auto cast = getKorvelinTypeCast(int(i + 1), binds[i].m_uCookedDataType, binds[i].m_uByteCount, size, target);
    if (!cast.ok()) return cast.error();
    if (cast->empty()) return std::string();
    // The prefix also keeps a column called RowNumber from clashing with the extra field added
    // after the loop.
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
  // Declared last because distributeRows appends the row number after the bound values. The INSERT
  // does not refer to it.
  usingPart += ", " + quotePourwellName("RowNumber") + " (INTEGER)";
  std::string table = n ? quotePourwellName(m_aParamMetadata[0].M_sDatabaseName) + "." +
                              quotePourwellName(m_aParamMetadata[0].M_sObjectName)
                        : std::string();
  // For one column a of VARCHAR(20) the text is: USING "F_a" (VARCHAR(20)), "RowNumber" (INTEGER)
  // INSERT INTO "db"."t" ( "a" ) VALUES ( :"F_a" ).
  std::string text = usingPart + " INSERT INTO " + table + " ( " + insertPart + " )" + valuesPart + " )";
  // Unlike the check at construction, this one returns an error in try mode too.
  if (m_appCon.m_config.M_uMaxUsingDataSizeInBytes <= kLargeUsingDataSize && size > kMaxRowDataSize)
    return makeDriverErrorCode(
        m_appCon, {}, 509,
        fmt::format("Cannot Pourwell because the potential row data size of {} bytes exceeds 64000 bytes", size));
  return text;
}

NewPourwellManager newPourwellManager(KorvelinRows& rows) {
  KorvelinConnection& con = rows.m_con;
  NewPourwellManager out;
  // Created before any check so that each early exit can still hand back a manager holding its
  // warnings.
  out.manager = std::make_unique<pourwellManagerBase>(rows);
  pourwellManagerBase& m = *out.manager;
  const bool trace = con.Logging(kLogTrace);
  if (trace) Tracef(con.LogBits(), "> enter PourwellManager.newPourwellManager {}", rows.String());
  // Moves out away, so it may be called only as the final step of a path. The trace reads m before
  // that move.
  auto leave = [&]() -> NewPourwellManager {
    if (trace)
      Tracef(con.LogBits(), "< leave PourwellManager.newPourwellManager m_sTableName={} {} sWarning={}",
             m.m_sTableName, m.String(), m.m_asWarnings.empty() ? std::string() : m.m_asWarnings.back());
    return std::move(out);
  };
  auto refused = [&](int warning, int error, const std::string& message) {
    out.err = m.refuse(warning, error, message);
    return leave();
  };

  if (!rows.Options().m_bWantSIP || !rows.Options().m_bSendSIP)
    return refused(520, 504, "Cannot Pourwell because StatementInfo parcel support is not available");

  // Prepared, not run: the reply tells the statement's activity type and
  // describes every parameter by its target column.
  KorvelinStatement prepare(con, rows.m_channel,
                            "{fn korvelin_rpo(S)}{fn korvelin_fake_result_sets_off}" + rows.Options().m_sNativeSQL);
  KorvelinStatement::Outcome prepared = prepare.QueryContext({});
  // A failure of the prepare itself is returned as an error even in try mode; only the refusals
  // that go through refuse turn into warnings.
  if (!prepared.err.ok() || !prepared.rows) {
    out.err = prepared.err;
    return leave();
  }
  KorvelinRows& p = *prepared.rows;
  const uint16_t activity = p.ActivityType();
  // Taken before the prepared rows are closed below.
  m.m_aParamMetadata = p.m_aParamMetadata;
  bool multiStatement = false;
  kv::Error stepError;
  // A second result set means a second statement in the request. Reaching the end of the rows is
  // the normal answer for a single INSERT; another error is held back until the prepared rows have
  // been closed.
  if (activity == 2 && p.HasNextResultSet()) {
    kv::Error e = p.NextResultSet();
    if (e.ok()) multiStatement = true;
    else if (!e.Is(ErrEndOfRows())) stepError = e;
  }
  kv::Error closeError = p.Close();
  if (!closeError.ok()) {
    out.err = closeError;
    return leave();
  }
  if (activity != 2) return refused(521, 505, "Cannot Pourwell because statement is not an INSERT");
  if (!stepError.ok()) {
    out.err = stepError;
    return leave();
  }
  if (multiStatement) return refused(522, 506, "Cannot Pourwell a multi-statement request");
  if (m.m_aParamMetadata.empty()) return refused(523, 507, "Cannot Pourwell because no metadata is available");
  if (!matchesPourwellInsert(rows.Options().m_sNativeSQL))
    return refused(524, 508, "Cannot Pourwell because the INSERT statement does not match the required syntax");
  // The load's names come from the first parameter's target table.
  {
    const ColumnMetadata& first = m.m_aParamMetadata[0];
    m.m_sTableName = quotePourwellName(first.M_sDatabaseName) + "." + quotePourwellName(first.M_sObjectName);
    const BulkSettings& bulk = rows.Bulk();
    // Error tables go to the target table's database unless one is configured. The suffix is
    // joined before quoting, so Orders with suffix _E1 becomes "Orders_E1".
    std::string database = bulk.m_sErrorTableDatabase.empty() ? first.M_sDatabaseName : bulk.m_sErrorTableDatabase;
    m.m_sTableNameErr1 =
        quotePourwellName(database) + "." + quotePourwellName(first.M_sObjectName + bulk.m_sErrorTable1Suffix);
    m.m_sTableNameErr2 =
        quotePourwellName(database) + "." + quotePourwellName(first.M_sObjectName + bulk.m_sErrorTable2Suffix);
    m.m_sBeginLoading =
        "BEGIN LOADING " + m.m_sTableName + " ERRORFILES " + m.m_sTableNameErr1 + ", " + m.m_sTableNameErr2 +
        " WITH INTERVAL";
  }
  // The CSV manager takes over the contents of m, and the assignment to out.manager destroys the
  // object m refers to. So this path must not touch m again, which is why it traces and returns by
  // itself instead of calling leave.
  if (rows.Csv().m_fileImporter) {
    NewPourwellManager csv = newPourwellManagerCSV(std::move(m));
    out.manager = std::move(csv.manager);
    out.err = csv.err;
    if (trace) Tracef(con.LogBits(), "< leave PourwellManager.newPourwellManager {}", out.manager->String());
    return out;
  }

  const size_t n = m.m_aParamMetadata.size();
  uint64_t size = (n + 8) / 8 + 4;
  // No values are bound yet, so the row is sized with the target columns' own byte counts. This
  // finds unsupported columns and oversized rows before a load is started.
  for (size_t i = 0; i < n; ++i) {
    const ColumnMetadata& target = m.m_aParamMetadata[i];
    if (i == 0)
      m.m_sTableName = quotePourwellName(target.M_sDatabaseName) + "." + quotePourwellName(target.M_sObjectName);
    auto cast = m.getKorvelinTypeCast(int(i + 1), constructionBoundType(target.M_uCookedDataType),
                                      target.M_uByteCount, size, target);
    if (!cast.ok()) {
      out.err = cast.error();
      return leave();
    }
    // Try mode: the warning is already stored, and the manager is returned without an error.
    if (cast->empty()) return leave();
  }
  if (size > kMaxRowDataSize && con.m_config.M_uMaxUsingDataSizeInBytes <= kLargeUsingDataSize)
    return refused(525, 509,
                   fmt::format("Cannot Pourwell because the potential row data size of {} bytes exceeds 64000 bytes",
                               size));

  return leave();
}

KorvelinValue pourwellRowNumber(int32_t number) {
  // Big-endian byte order, as 258 becomes 00 00 01 02. The unsigned copy keeps the shifts free of
  // sign extension.
  auto u = static_cast<uint32_t>(number);
  return KorvelinValue::Owned(kTypeInteger, 0, Bytes{uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
}

// Never yields more sessions than AMPs. With nothing requested, 4 AMPs give 4 sessions and 100
// AMPs give 8; a request for 16 on 4 AMPs gives 4 and a warning, whether or not try mode is on.
kv::Result<uint32_t> pourwellManagerBase::getSessionsCount(uint32_t requested, uint16_t ampCount) {
  KorvelinConnection& control = m_control.con ? *m_control.con : m_appCon;
  if (ampCount == 0)
    return makeDriverError(control, {},
                           "Cannot Pourwell because the Korvelin Database reports an AMP count of 0, so no data "
                           "session can be opened");
  if (requested == 0) return std::min<uint32_t>(ampCount, 8);
  uint32_t count = std::min<uint32_t>(requested, ampCount);
  if (count < requested)
    m_asWarnings.push_back(makeDriverWarningCode(
        control, "", 511,
        fmt::format("Requested SESSIONS={} was overridden by the Korvelin Database AMP limit as a session count of {} "
                    "for statement {}",
                    requested, count, m_sBeginLoading)));
  return count;
}

// Consumes values: binding converts them in place and a single row is moved out. The session count
// should stay the same throughout a load, because m_nPourwellConIndex is kept between calls and
// used as an index before it is reduced by the count.
pourwellManagerBase::Distribution pourwellManagerBase::distributeRows(std::vector<NamedValue>& values,
                                                                    size_t sessions) {
  Distribution out;
  KorvelinConnection& control = m_control.con ? *m_control.con : m_appCon;
  // Must come before the turn-taking below, which divides by the session count.
  if (sessions == 0) {
    out.err = makeDriverError(control, {}, "Cannot Pourwell without data sessions");
    return out;
  }
  out.perSession.assign(sessions, {});
  const size_t n = m_aParamMetadata.size();
  const bool batch = isBatch(values);
  // Counts are checked before anything is converted, so that a bad row
  // takes no row number and no session turn.
  if (batch) {
    // A typed batch has one column count for all its rows, while a host batch can differ from row
    // to row, so each row is asked.
    auto rowCount = [&](size_t r) {
      if (const TypedRows* t = batchRows(values)) return t->columns();
      return std::get<std::shared_ptr<const HostBatch>>(values[0].value)->rows[r].size();
    };
    for (size_t r = 0; r < batchRowCount(values); ++r)
      if (rowCount(r) != n) {
        out.err = makeDriverErrorCode(
            control, {}, 513,
            fmt::format("Batched row {} actual bound parameter count {} differs from expected bound parameter count {}",
                        r + 1, rowCount(r), n));
        return out;
      }
  } else if (values.size() != n) {
    out.err = makeDriverErrorCode(
        control, {}, 514,
        fmt::format("Actual bound parameter count {} differs from expected bound parameter count {}", values.size(), n));
    return out;
  }
  BindContext ctx{m_appCon, nullptr, false};
  // For a batch, validation has to leave a TypedRows in values[0], whichever form came in, because
  // the sharing step below reads it as that type.
  BindResult bound = batch ? validateBatchValues(ctx, values) : validateBindValues(ctx, values);
  if (!bound.err.ok()) {
    out.err = bound.err;
    return out;
  }
  m_aBindMetadata = std::move(bound.records);
  if (m_appCon.Logging(kLogDebug))
    for (size_t i = 0; i < m_aBindMetadata.size(); ++i)
      Debugf(m_appCon.LogBits(), "PourwellManager.distributeRows m_sTableName={} m_aBindMetadata[{}]={}", m_sTableName,
             i, m_aBindMetadata[i].m_uCookedDataType);

  // The USING text was built from the first rows' types and is reused, so a parameter first bound
  // as INTEGER cannot arrive later as VARCHAR. Only type codes are compared, not byte counts.
  if (!m_aLoadBindMetadata.empty()) {
    for (size_t i = 0; i < m_aLoadBindMetadata.size() && i < m_aBindMetadata.size(); ++i) {
      uint16_t now = m_aBindMetadata[i].m_uCookedDataType, before = m_aLoadBindMetadata[i].m_uCookedDataType;
      if (now != before) {
        out.err = makeDriverErrorCode(control, {}, 515,
                                      fmt::format("Bound parameter {} type {} ({}) differs from expected type {} ({})",
                                                  i + 1, typeName(now), now, typeName(before), before));
        return out;
      }
    }
  } else {
    auto text = getUsingInsertValues(m_aBindMetadata);
    if (!text.ok()) {
      // The load is closed as well, and an error from closing is chained to the first instead of
      // replacing it.
      out.err = chainErrors(text.error(), closePourwell());
      return out;
    }
    // Try mode: a cast was refused, so the load is closed. If closing succeeds there is no error
    // and every session's list is empty; the warnings alone tell why.
    if (!m_asWarningsAtTypeCast.empty()) {
      m_asWarnings.insert(m_asWarnings.end(), m_asWarningsAtTypeCast.begin(), m_asWarningsAtTypeCast.end());
      out.err = closePourwell();
      return out;
    }
    // Stored only once the text has been built, because a filled list marks the types as fixed for
    // later calls. Open data connections get the same types.
    m_aLoadBindMetadata = m_aBindMetadata;
    for (auto& d : m_data)
      if (d.con) bulkTransfer(*d.con).m_pourwellBindMetadata = m_aBindMetadata;
    m_sUsingInsertValues = std::move(text).value();
  }

  auto numbered = [&](std::vector<NamedValue> row) {
    // The row number is parameter n + 1, in step with the last field of the USING text.
    row.push_back(NamedValue{"", int(n + 1), pourwellRowNumber(++m_nCurrentRowNumber)});
    return row;
  };
  if (batch) {
    // Each session's share names its rows of the converted batch, which is
    // not copied; the rows are numbered in batch order.
    const auto& rows = std::get<std::shared_ptr<const TypedRows>>(values[0].value);
    std::vector<std::shared_ptr<TypedRowsShare>> shares(sessions);
    const size_t count = rows->rows();
    for (auto& share : shares) {
      share = std::make_shared<TypedRowsShare>();
      share->rows = rows;
      // All shares get the same first number, since their indices are positions in the whole
      // batch: the row at index i is number firstNumber + i.
      share->firstNumber = m_nCurrentRowNumber + 1;
      // Enough for the largest share, as 5 rows over 2 sessions reserve 3 places each.
      share->indices.reserve(count / sessions + 1);
    }
    // Round robin that resumes where the last call stopped. Starting at session 0, 5 rows over 2
    // sessions give indices 0, 2, 4 and 1, 3, and the next call begins with session 1.
    for (size_t i = 0; i < count; ++i) {
      shares[m_nPourwellConIndex]->indices.push_back(uint32_t(i));
      m_nPourwellConIndex = (m_nPourwellConIndex + 1) % sessions;
    }
    m_nCurrentRowNumber += int32_t(count);
    // Sessions without rows get no entry: 2 rows over 4 sessions leave two lists empty.
    for (size_t k = 0; k < sessions; ++k)
      if (!shares[k]->indices.empty())
        out.perSession[k].push_back(NamedValue{"", 1, std::shared_ptr<const TypedRowsShare>(shares[k])});
  } else {
    // A single row goes to one session, and the other lists stay empty for this call.
    out.perSession[m_nPourwellConIndex] = numbered(std::move(values));
    m_nPourwellConIndex = (m_nPourwellConIndex + 1) % sessions;
  }
  return out;
}

}  // namespace korvelinsql
