// The catalog access object's operations. Each reads one catalogue
// statement, fills its variables, runs it on the borrowed metadata
// connection and maps the rows by column name. The only texts written into
// statements are our own constants, quoted identifiers, literals with their
// single quotes doubled, and decimal numbers.
#include "services/dao/datadictionary/datadictionary_dao.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/config/registry.h"
#include "services/dao/config/sql_catalogue.h"
#include "services/dao/factory/factory.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::dao::datadictionary {

namespace {

using sql::Col;
using sql::RecordType;
using sql::ValueText;
using Vars = dao::config::Variables;

// Shared by all DAOs of the process and set again from the configuration by each GetDAO call, so
// the latest call decides for the earlier DAOs too. It is atomic because one thread may make a DAO
// while another logs rows.
std::atomic<bool> testMode{false};

// Initialising this constant is what registers GetDAO with the factory; its value is not needed.
// The std::any holds a DAO by value, so whoever unpacks it has to ask for exactly that type, or
// std::any_cast fails.
const bool registered = factory::Register("DataDictionary", [](factory::Conn c) { return std::any(GetDAO(c)); });

// Ties column names to the fields of DbcDatabase. The names have to agree with those the catalogue
// statements give their columns, so a column renamed there has to be renamed here as well. Like
// the other record types below, the table is built once, on first use, and handed out by
// reference.
const RecordType<DbcDatabase>& DatabaseType() {
  static const RecordType<DbcDatabase> t = {
      Col("Name", &DbcDatabase::Name),           Col("Type", &DbcDatabase::Type),
      Col("PermSpace", &DbcDatabase::PermSpace), Col("SpoolSpace", &DbcDatabase::SpoolSpace),
      Col("TempSpace", &DbcDatabase::TempSpace), Col("AccessCount", &DbcDatabase::AccessCount),
      Col("LastAccess", &DbcDatabase::LastAccess), Col("AccountName", &DbcDatabase::AccountName),
      Col("Fallback", &DbcDatabase::Fallback),   Col("JournalFlag", &DbcDatabase::JournalFlag),
      Col("OwnerName", &DbcDatabase::OwnerName), Col("CreatorName", &DbcDatabase::CreatorName),
      Col("CommentString", &DbcDatabase::CommentString)};
  return t;
}

const RecordType<DbcDBUserName>& DBUserNameType() {
  static const RecordType<DbcDBUserName> t = {Col("Name", &DbcDBUserName::Name),
                                              Col("DBKind", &DbcDBUserName::DBKind)};
  return t;
}

// Serves the statements read as a plain list of names, and also GetObjectTableKind. Each of them
// has to call its column Name.
const RecordType<DbcName>& NameType() {
  static const RecordType<DbcName> t = {Col("Name", &DbcName::Name)};
  return t;
}

// Holds the columns that both table records share, so a column added here reaches both, and T
// needs a member for each of them. Column and field are not always spelled alike: Fallback fills
// FallBack and Sql fills SQL.
template <typename T>
RecordType<T> TableFields() {
  return {Col("Name", &T::Name),
          Col("Type", &T::Type),
          Col("RawTableKind", &T::RawTableKind),
          Col("CreatorName", &T::CreatorName),
          Col("AccessCount", &T::AccessCount),
          Col("LastAccess", &T::LastAccess),
          Col("Version", &T::Version),
          Col("Fallback", &T::FallBack),
          Col("Queue", &T::Queue),
          Col("CommentString", &T::CommentString),
          Col("Sql", &T::SQL),
          Col("Commit", &T::Commit),
          Col("Check", &T::Check),
          Col("Journal", &T::Journal)};
}

const RecordType<DbcTable>& TableType() {
  static const RecordType<DbcTable> t = TableFields<DbcTable>();
  return t;
}

const RecordType<DbcTable1700>& Table1700Type() {
  static const RecordType<DbcTable1700> t = [] {
    // The lambda runs once, as the initialiser of the static: it takes the shared columns, adds
    // the flavour and returns the list, which is const from then on.
    auto f = TableFields<DbcTable1700>();
    f.push_back(Col("TVMFlavor", &DbcTable1700::TVMFlavor));
    return f;
  }();
  return t;
}

const RecordType<DbcColumn>& ColumnType() {
  using C = DbcColumn;
  static const RecordType<C> t = {
      Col("Name", &C::Name),
      Col("Format", &C::Format),
      Col("Title", &C::Title),
      Col("ColumnType", &C::ColumnType),
      Col("UdtName", &C::UdtName),
      Col("Length", &C::Length),
      Col("DefaultValue", &C::DefaultValue),
      Col("Nullable", &C::Nullable),
      Col("Comment", &C::Comment),
      Col("TotalDigits", &C::TotalDigits),
      Col("CharType", &C::CharType),
      Col("SPParameterType", &C::SPParameterType),
      Col("FractionalDigits", &C::FractionalDigits),
      Col("ColumnId", &C::ColumnID),
      Col("UpperCase", &C::UpperCase),
      Col("Compressible", &C::Compressible),
      Col("Creator", &C::Creator),
      Col("AccessCount", &C::AccessCount),
      Col("LastAccess", &C::LastAccess),
      Col("CompressValueList", &C::CompressValueList)};
  return t;
}

const RecordType<DbcIndex>& IndexType() {
  using I = DbcIndex;
  static const RecordType<I> t = {Col("Name", &I::Name),
                                  Col("ColumnName", &I::ColumnName),
                                  Col("IndexType", &I::IndexType),
                                  Col("Unique", &I::Unique),
                                  Col("IndexNumber", &I::IndexNumber),
                                  Col("ColumnPosition", &I::ColumnPosition),
                                  Col("AccessCount", &I::AccessCount),
                                  Col("LastAccess", &I::LastAccess)};
  return t;
}

const RecordType<DbcDDL>& DDLType() {
  static const RecordType<DbcDDL> t = {Col("Request Text", &DbcDDL::Ddl)};
  return t;
}

const RecordType<DbcRowCount>& RowCountType() {
  // GetRowCount's statement gives its count no alias, so this mapping depends on the name the
  // database itself puts on the column.
  static const RecordType<DbcRowCount> t = {Col("Count(*)", &DbcRowCount::RowCount)};
  return t;
}

const RecordType<DbcColumnDist>& ColumnDistType() {
  static const RecordType<DbcColumnDist> t = {Col("theHashColumn", &DbcColumnDist::AmpNumber),
                                              Col("Count(*)", &DbcColumnDist::HashCount)};
  return t;
}

const RecordType<ValAnalysisValues>& ValType() {
  using V = ValAnalysisValues;
  static const RecordType<V> t = {Col("xdb", &V::Database), Col("xtbl", &V::Table),     Col("xcol", &V::Column),
                                  Col("xtype", &V::Type),   Col("xcnt", &V::Count),     Col("xnull", &V::Null),
                                  Col("xunique", &V::Unique), Col("xblank", &V::Blank), Col("xzero", &V::Zero),
                                  Col("xpos", &V::Positive), Col("xneg", &V::Negative)};
  return t;
}

const RecordType<FrequencyAnalysisValues>& FrequencyType() {
  using V = FrequencyAnalysisValues;
  static const RecordType<V> t = {Col("xtbl", &V::Table), Col("xcol", &V::Column), Col("xval", &V::Value),
                                  Col("xcnt", &V::Count), Col("xpct", &V::Percent)};
  return t;
}

const RecordType<HistogramAnalysisValues>& HistogramType() {
  using V = HistogramAnalysisValues;
  static const RecordType<V> t = {Col("xdb", &V::Database), Col("xtbl", &V::Table), Col("xcol", &V::Column),
                                  Col("xbin", &V::Bin),     Col("xbeg", &V::Begin), Col("xend", &V::End),
                                  Col("xcnt", &V::Count),   Col("xpct", &V::Percent)};
  return t;
}

const RecordType<StatisticsAnalysisValues>& StatisticsType() {
  using V = StatisticsAnalysisValues;
  static const RecordType<V> t = {Col("xdb", &V::Database),  Col("xtbl", &V::Table),   Col("xcol", &V::Column),
                                  Col("xcnt", &V::Count),    Col("xmin", &V::Minimum), Col("xmax", &V::Maximum),
                                  Col("xmean", &V::Mean),    Col("xstd", &V::STD)};
  return t;
}

// A literal's content with its single quotes doubled.
std::string LiteralText(const std::string& s) {
  // Each single quote is doubled so that it stays inside the literal instead of ending it: it's
  // becomes it''s. The enclosing quotes are not added, for they belong to the statement;
  // QuoteName, in contrast, writes its own.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// A catalog view name as it may stand in a FROM clause: dotted plain names.
bool IsPlainQualifiedName(const std::string& s) {
  // The empty test comes first because front() and back() of an empty string are undefined. A dot
  // at either end would leave an empty part, and so would two in a row, which the loop catches
  // through prev. DBC.TablesV passes; .TablesV, DBC..TablesV and a name with a blank or a quote do
  // not.
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    // The cast is needed because std::isalnum is undefined for a negative value, which a non-ASCII
    // byte has where char is signed.
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '.';
    if (!ok || (c == '.' && prev == '.')) return false;
    prev = c;
  }
  return true;
}

// "TABLE", "JOIN INDEX": letters in words of single blanks.
bool IsKeywordPhrase(const std::string& s) {
  // JOIN INDEX passes; TABLE1, or TABLE with a blank after it, does not. Only the shape is
  // checked, so a word that names no object type passes here and it is up to the database to
  // refuse it.
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  char prev = 0;
  for (char c : s) {
    bool ok = std::isalpha(static_cast<unsigned char>(c)) || c == ' ';
    if (!ok || (c == ' ' && prev == ' ')) return false;
    prev = c;
  }
  return true;
}

bool IsDigits(const std::string& s) {
  // The empty test is needed because all_of is true for an empty range. A sign or a point fails,
  // so -5 and 1.5 are refused.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The two characters read as an integer the way source code writes one: an
// optional sign, then decimal digits, where a leading zero means octal.
bool ReadsAsInteger(const std::string& two) {
  // 16, +7 and 07 count as integers; 08 does not, since 8 is no octal digit, and neither does
  // "7.". convertVersionNumber then keeps its default for that part.
  if (two.size() != 2) return false;
  char a = two[0], b = two[1];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (a == '+' || a == '-') return digit(b);
  if (!digit(a)) return false;
  if (a == '0') return b >= '0' && b <= '7';
  return digit(b);
}

// Digits with at most one point, an optional sign and exponent, within the
// range of a 32-bit floating-point number.
bool IsFloat32Text(const std::string& s) {
  // Goes over the sign, the digits with one point and then the exponent, and remembers whether a
  // digit was seen, so that a lone sign or point fails. Another character ends the scan early, and
  // the test i != n further down then refuses the text, as with 16.2a or 16..2.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') digits = true;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (!digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    bool expDigits = false;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) expDigits = true;
    if (!expDigits) return false;
  }
  if (i != n) return false;
  // errno is cleared first because strtod sets it on a range error but never resets it. The value
  // is a double, so it is also held against FLT_MAX: 1e400 is already too large for a double,
  // while 1e100 fails only at that last test, since a 32-bit float ends near 3.4e38.
  errno = 0;
  double v = std::strtod(s.c_str(), nullptr);
  return errno != ERANGE && std::isfinite(v) && std::fabs(v) <= FLT_MAX;
}

double NumberOr(const std::string& s, double dflt) {
  // Without this test an empty text would give 0: strtod converts nothing and leaves end at the
  // terminating zero, which looks like a full match. Any other text has to be a number as a whole,
  // so 16.20 gives 16.2 and 16x gives dflt.
  if (s.empty()) return dflt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return end && *end == '\0' ? v : dflt;
}

// The flag is tested before the loop, so outside test mode no row is turned into text.
template <typename T>
void LogRows(const char* label, const std::vector<T>& rows) {
  if (!testMode.load()) return;
  for (const auto& r : rows) log::Debugf("{}{}", label, r.String());
}

// Writes only the numbers of the rows, counted from 1, and none of their content: three rows give
// row 1, row 2 and row 3. The analysis operations use it in place of LogRows.
template <typename T>
void LogRowsNoText(const char* label, const std::vector<T>& rows) {
  if (!testMode.load()) return;
  for (size_t i = 0; i < rows.size(); ++i) log::Debugf("{}row {}", label, i + 1);
}

// A statement's text from the catalogue; the label logs it before it runs.
kv::Result<std::string> Statement(const DAO& dao, const char* key, const Vars& vars) {
  // vars goes in as a list of exactly one map, the case in which GetSQL expands variables. Even an
  // empty map is therefore expanded, and a variable without an entry ends up in the statement as
  // its bare name. dbType and DbVersion, set by GetDAO, choose the section and the start of the
  // version walk.
  return dao::config::GetSQL(key, dao.dbType, dao.DbVersion, {vars});
}

// Runs a finished text and maps its rows through type. The args fill the statement's parameters by
// position, so their number and order have to follow the statement. Because of the null test, a
// DAO without a connection answers with an error instead of dereferencing null; operations that
// use the connection directly repeat that test.
template <typename T>
kv::Result<std::vector<T>> Run(const DAO& dao, const Context& ctx, const std::string& statement,
                               const RecordType<T>& type, const sql::Args& args = {}) {
  if (!dao.conn) return Error("no metadata connection");
  return dbaccess::RunStructuredQuery(*dao.conn, ctx, statement, type, args);
}

// The quoted text of a name placed into a string literal of a procedure
// call's parameter text.
Vars AnalysisVars(const std::string& location, const std::string& database, const std::string& table,
                  const std::string& columns) {
  // The location stands as an identifier and gets QuoteName, quotes included; the other three
  // stand inside a literal and only have their single quotes doubled. If a variable moves to
  // another kind of place in the statement, its quoting has to change here.
  return {{"ZEB", QuoteName(location)},
          {"database", LiteralText(database)},
          {"table", LiteralText(table)},
          {"columns", LiteralText(columns)}};
}

}  // namespace

// ---- text forms -------------------------------------------------------------

std::string DbcDatabase::String() const {
  // The {} are filled in order, so a label and its argument have to be moved together: swapped
  // arguments still compile and merely show a value under the wrong label. The same holds for the
  // other text forms below.
  return fmt::format(
      "DbcDatabase[Name:{},Type:{},PermSpace:{},SpoolSpace:{},TempSpace:{},AccessCount:{},LastAccess:{},"
      "AccountName:{},Fallback:{},JournalFlag:{},OwnerName:{},CreatorName:{},CommentString:{}]",
      ValueText(Name), ValueText(Type), ValueText(PermSpace), ValueText(SpoolSpace), ValueText(TempSpace),
      ValueText(AccessCount), ValueText(LastAccess), ValueText(AccountName), ValueText(Fallback),
      ValueText(JournalFlag), ValueText(OwnerName), ValueText(CreatorName), ValueText(CommentString));
}

std::string DbcDBUserName::String() const {
  return fmt::format("DbcDBUserName [Name:{}, DBKind: {}]", ValueText(Name), ValueText(DBKind));
}

std::string DbcName::String() const { return fmt::format("DbcName [Name: {}]", ValueText(Name)); }

std::string DbcTable::String() const {
  return fmt::format(
      "DbcTable[Name:{},Type:{},RawTableKind:{},CreatorName:{},AccessCount:{},LastAccess:{},Version:{},"
      "Fallback:{},Queue:{},CommentString:{},SQL:{},Commit:{},Check:{},Journal:{}]",
      ValueText(Name), ValueText(Type), ValueText(RawTableKind), ValueText(CreatorName), ValueText(AccessCount),
      ValueText(LastAccess), ValueText(Version), ValueText(FallBack), ValueText(Queue), ValueText(CommentString),
      ValueText(SQL), ValueText(Commit), ValueText(Check), ValueText(Journal));
}

std::string DbcColumn::String() const {
  return fmt::format(
      "DbcColumn[Name:{},Format:{},Title:{},ColumnType:{},UdtName:{},Length:{},Nullable:{},Comment:{},"
      "TotalDigits:{},CharType:{},SPParameterType:{},FractionalDigits:{},ColumnID:{},UpperCase:{},"
      "Compressible:{},Creator:{},AccessCount:{},LastAccess:{},CompressValueList:{}]",
      ValueText(Name), ValueText(Format), ValueText(Title), ValueText(ColumnType), ValueText(UdtName),
      ValueText(Length), ValueText(Nullable), ValueText(Comment), ValueText(TotalDigits), ValueText(CharType),
      ValueText(SPParameterType), ValueText(FractionalDigits), ValueText(ColumnID), ValueText(UpperCase),
      ValueText(Compressible), ValueText(Creator), ValueText(AccessCount), ValueText(LastAccess),
      ValueText(CompressValueList));
}

std::string DbcViewColumn::String() const {
  // These fields go to fmt as they are, without ValueText: GetViewColumns fills them from the
  // connection's metadata and not through a record type.
  return fmt::format("DbcViewColumn[Name:{}, ColumnType:{},Length:{},FractionalDigits:{},Nullable:{}", Name,
                     ColumnType, Length, FractionalDigits, Nullable);
}

std::string DbcIndex::String() const {
  return fmt::format(
      "DBCIndex[Name:{},ColumnName:{},IndexType:{},Unique:{},IndexNumber:{},ColumnPosition:{},AccessCount:{},"
      "LastAccess:{}]",
      ValueText(Name), ValueText(ColumnName), ValueText(IndexType), ValueText(Unique), ValueText(IndexNumber),
      ValueText(ColumnPosition), ValueText(AccessCount), ValueText(LastAccess));
}

std::string DbcDDL::String() const { return fmt::format("DBCDDL[Ddl: {}", ValueText(Ddl)); }
std::string DbcRowCount::String() const { return fmt::format("DbcRowCount[RowCount:{}]", ValueText(RowCount)); }
std::string DbcColumnDist::String() const {
  return fmt::format("DbcColumnDist[AmpNumber:{}, HashCount:{}]", ValueText(AmpNumber), ValueText(HashCount));
}

// ---- helpers ------------------------------------------------------------------

bool TestMode() { return testMode.load(); }

// Adds the enclosing double quotes and doubles those inside, so a"b becomes "a""b".
std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// Each part is quoted by itself, so a dot inside a name does not split it: database a.b and object
// t give "a.b"."t".
std::string QualifiedName(const std::string& database, const std::string& object) {
  return QuoteName(database) + "." + QuoteName(object);
}

std::string convertVersionNumber(const std::string& version) {
  log::Debugf("DataDictionaryDAO - Version = {}", version);
  if (version.size() >= 5 && IsFloat32Text(version.substr(0, 5))) return version.substr(0, 5);
  std::string major = "16", minor = "00";
  if (version.size() >= 2 && ReadsAsInteger(version.substr(0, 2))) major = version.substr(0, 2);
  size_t point = version.find('.');
  // Both characters after the point have to exist, hence point + 3. In 17.5 the point is at 2 and
  // the length is 4, less than the 5 needed, so the minor part stays 00 and the result is 17.00.
  if (point != std::string::npos && point > 0 && version.size() >= point + 3 &&
      ReadsAsInteger(version.substr(point + 1, 2)))
    minor = version.substr(point + 1, 2);
  return major + "." + minor;
}

// The connection may be null: the DAO is then handed out with no type, version or profile filled
// in, and Run refuses to work with it. Otherwise type and version are read once, here, and kept in
// the DAO for its catalogue lookups.
DAO GetDAO(std::shared_ptr<dbaccess::StructuredSQLConnection> conn) {
  testMode.store(kv::config::GetBool("testmode"));
  log::Debugf("Test mode is: {}", testMode.load());
  DAO d;
  // After this move the parameter is empty, so everything that follows has to go through d.conn.
  d.conn = std::move(conn);
  if (d.conn) {
    d.dbType = d.conn->GetDatabaseType();
    d.DbVersion = convertVersionNumber(d.conn->GetVersion());
    auto name = factory::ProfileOfConnection(d.conn.get());
    if (name.ok()) {
      d.profileName = *name;
    } else {
      // A failed profile lookup is only logged, and the DAO is handed out with profileName left as
      // it was. Here the name serves the log and the preference key in getViewNameforDAO.
      log::Errorf("DataDictionary.GetDAO Can't get profile name: {}", name.error());
    }
  }
  log::Debugf("DataDictionary.GetDAO, dbType = '{}', version = '{}', profileName = '{}'\n", d.dbType, d.DbVersion,
              d.profileName);
  (void)registered;
  return d;
}

// Chooses the catalog view to read from. A stored preference, a JSON object from view keys to view
// names, comes first; without one the dbviews setting decides between the default and the same
// name without its last letter. A preference that can't be read gives defaultName and a log line
// rather than an error, so the operation still runs.
std::string DAO::getViewNameforDAO(const std::string& viewKey, const std::string& defaultName) const {
  const std::string prefKey = "Profile." + profileName + ".views";
  auto pref = factory::Preference(Context::Background(), prefKey);
  if (!pref.ok()) {
    log::Errorf("Dictionary: Can't get preference for '{}'\n: {}", prefKey, pref.error());
    return defaultName;
  }
  // Three layers are told apart: pref is the outcome of the lookup, *pref tells whether a
  // preference is stored, and **pref is its text.
  if (!*pref) {
    if (ToLower(kv::config::GetString("dbviews")) == "viewsvx") return defaultName;
    // Takes off the last letter, so that DBC.TablesVX becomes DBC.TablesV. This relies on the
    // default names ending in VX, as those passed in below do.
    return defaultName.substr(0, defaultName.size() - 1);
  }
  // The false turns exceptions off: text that is not JSON gives a discarded value, which is no
  // object and so ends in the error branch below. One member that is not text refuses the whole
  // object, even if the wanted key is fine.
  auto doc = nlohmann::json::parse(**pref, nullptr, false);
  bool allText = doc.is_object();
  if (allText)
    for (const auto& [k, v] : doc.items())
      if (!v.is_string()) allText = false;
  if (!allText) {
    log::Errorf("getViewNameforDAO: Unmarshal error: the value of '{}' is not a JSON object of texts", prefKey);
    return defaultName;
  }
  // contains() is asked first because indexing a missing key would add a null to doc, and reading
  // a null as text throws.
  std::string view = doc.contains(viewKey) ? doc[viewKey].get<std::string>() : "";
  // The name is written into the statement's FROM clause: anything but a
  // dotted plain name is refused in favour of the default view.
  if (!view.empty() && !IsPlainQualifiedName(view)) {
    log::Errorf("getViewNameforDAO: view name '{}' of '{}' is not a plain name; using '{}'", view, prefKey,
                defaultName);
    return defaultName;
  }
  log::Debugf("preference key = '{}', viewname = '{}'\n", viewKey, view);
  return view;
}

// ---- operations ---------------------------------------------------------------

Error DAO::SetQueryBand(const Context& ctx, const std::string& userName) const {
  // An empty user name or version is left out of the map, and the expansion then writes the bare
  // name, as in ClientUser=userName. Both stand inside a single-quoted literal of the statement,
  // hence LiteralText.
  Vars vars;
  if (!userName.empty()) vars["userName"] = LiteralText(userName);
  const std::string version = kv::config::GetString("versionNum");
  if (!version.empty()) vars["version"] = LiteralText(version);
  auto stmt = Statement(*this, "QueryBand.setQueryBand", vars);
  // Logged before the outcome is tested, so a failed lookup leaves a line as well, with an empty
  // text. The operations below that use the catalogue do the same.
  log::Debugf("Set QueryBand SQL - {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  // Run needs a record type, but the rows are dropped; only the error counts.
  auto rows = Run(*this, ctx, *stmt, DBUserNameType());
  return rows.error();
}

kv::Result<std::vector<DbcDatabase>> DAO::GetDatabases(const Context& ctx, const std::string& databaseName) const {
  Vars vars{{"viewName", getViewNameforDAO("DBSVIEW", "DBC.DatabasesVX")}};
  // An empty databaseName asks for all databases. The same test chooses the statement here and,
  // further down, whether an argument is added. The two have to agree, or the arguments would not
  // fit the statement's parameters.
  auto stmt = Statement(*this, databaseName.empty() ? "Database.selectAll" : "Database.selectByID", vars);
  log::Debugf("Get Databases SQL - {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  sql::Args args;
  if (!databaseName.empty()) args.push_back(databaseName);
  auto rows = Run(*this, ctx, *stmt, DatabaseType(), args);
  if (rows.ok()) LogRows("Database object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcDBUserName>> DAO::GetDatabaseNames(const Context& ctx) const {
  Vars vars{{"viewName", getViewNameforDAO("DBSVIEW", "DBC.DatabasesVX")}};
  auto stmt = Statement(*this, "Database.selectAllNames", vars);
  log::Debugf("Get All Database Names SQL - {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, DBUserNameType());
  if (rows.ok()) LogRows("DbcUserName object: ", *rows);
  return rows;
}

// Returns DbcTable for old and new servers alike, though the rows are read in two ways: below
// version 17 straight into it, from 17 on into DbcTable1700 and then field by field into DbcTable,
// with the flavour worked into the raw kind.
kv::Result<std::vector<DbcTable>> DAO::GetTables(const Context& ctx, const std::string& databaseName,
                                                 const std::string& typeKind, const std::string& tableName) const {
  Vars vars{{"viewName", getViewNameforDAO("TABLESVIEW", "DBC.TablesVX")}};
  auto stmt = Statement(*this, tableName.empty() ? "Table.selectAll" : "Table.selectByID", vars);
  double version = NumberOr(DbVersion, 0);
  log::Debugf("Get tables sql = {}", stmt.ok() ? *stmt : "");
  log::Debugf("Get tables version = '{}'", version);
  if (!stmt.ok()) return stmt.error();
  // The order is database, then table if one is given, then kind, and has to match the order of
  // the parameters in both statements.
  sql::Args args{databaseName};
  if (!tableName.empty()) args.push_back(tableName);
  args.push_back(typeKind);
  // Has to agree with the catalogue, where the 17.00 statement brings the TVMFlavor column and the
  // 14.00 one serves up to 16.50. If that column moves to another version there, this limit has to
  // move too.
  if (version < 17) {
    auto rows = Run(*this, ctx, *stmt, TableType(), args);
    if (rows.ok()) LogRows("Table object: ", *rows);
    return rows;
  }
  auto rows = Run(*this, ctx, *stmt, Table1700Type(), args);
  if (!rows.ok()) return rows.error();
  std::vector<DbcTable> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    // The flavour joins the raw kind ("T, <flavour>") so that the navigator
    // shows it without a column of its own.
    const std::string* kind = std::get_if<std::string>(&r.RawTableKind);
    std::string raw = kind ? *kind : "";
    if (const std::string* flavor = std::get_if<std::string>(&r.TVMFlavor)) {
      // The search only decides whether the flavour is more than blanks; it is then added as it
      // came, with any blanks around it. A null or blank flavour leaves the kind unchanged.
      auto first = flavor->find_first_not_of(" \t\r\n\v\f");
      if (first != std::string::npos) {
        raw += ", " + *flavor;
        log::Debugf("NewRawvalue with TVMFlavor = '{}'", raw);
      }
    }
    DbcTable t;
    t.Name = std::move(r.Name);
    t.Type = std::move(r.Type);
    t.RawTableKind = raw;
    t.CreatorName = std::move(r.CreatorName);
    t.AccessCount = std::move(r.AccessCount);
    t.LastAccess = std::move(r.LastAccess);
    t.Version = std::move(r.Version);
    t.FallBack = std::move(r.FallBack);
    t.Queue = std::move(r.Queue);
    t.CommentString = std::move(r.CommentString);
    t.SQL = std::move(r.SQL);
    t.Commit = std::move(r.Commit);
    t.Check = std::string();
    t.Journal = std::move(r.Journal);
    out.push_back(std::move(t));
  }
  LogRows("Table object: ", out);
  return out;
}

kv::Result<std::vector<DbcColumn>> DAO::GetColumns(const Context& ctx, const std::string& databaseName,
                                                   const std::string& tableName) const {
  Vars vars{{"viewName", getViewNameforDAO("COLUMNVIEW", "DBC.ColumnsVX")}};
  auto stmt = Statement(*this, "Column.selectAll", vars);
  log::Debugf("Get columns sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  // Both names are passed as arguments, database first, and not as text of the statement, so they
  // need no quoting.
  auto rows = Run(*this, ctx, *stmt, ColumnType(), {databaseName, tableName});
  if (rows.ok()) LogRows("Column object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcName>> DAO::GetTableColumnNames(const Context& ctx, const std::string& databaseName,
                                                          const std::string& tableName) const {
  Vars vars{{"viewName", getViewNameforDAO("COLUMNVIEW", "DBC.ColumnsVX")}};
  auto stmt = Statement(*this, "Column.selectAllNames", vars);
  log::Debugf("Get Table Column Names SQL - '{}', DatabaseName = '{}', TableName = '{}'\n", stmt.ok() ? *stmt : "",
              databaseName, tableName);
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, NameType(), {databaseName, tableName});
  if (rows.ok()) LogRows("DbcName object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcViewColumn>> DAO::GetViewColumns(const Context& ctx, const std::string& databaseName,
                                                           const std::string& viewName) const {
  // The columns come from the metadata of a SELECT over the view itself, so their types are those
  // the connection reports for a result, not the codes of the columns view. The two names become
  // part of the text and are therefore quoted.
  const std::string stmt = "SELECT * FROM  " + QualifiedName(databaseName, viewName);
  log::Debugf("Get view columns sql = {}", stmt);
  if (!conn) return Error("no metadata connection");
  auto meta = conn->GetSQLMetadata(ctx, stmt);
  if (!meta.ok()) return meta.error();
  std::vector<DbcViewColumn> out;
  out.reserve(meta->first.size());
  for (const auto& m : meta->first) {
    DbcViewColumn c;
    c.Name = m.Name;
    c.ColumnType = m.Type;
    c.Nullable = m.Nullable;
    // PrecisionOK is asked first because such a type keeps its scale in Length: for a
    // DECIMAL(10,2) Precision is 10 and Length is 2. Asking LengthOK first could take that 2 for
    // the column's length. With neither flag set, the three size fields keep their initial values.
    if (m.PrecisionOK) {
      c.FractionalDigits = m.Length;  // holds the scale for a type with a precision
      c.TotalDigits = m.Precision;
    } else if (m.LengthOK) {
      c.Length = m.Length;
    }
    out.push_back(std::move(c));
  }
  return out;
}

kv::Result<std::vector<DbcName>> DAO::GetViewColumnNames(const Context& ctx, const std::string& databaseName,
                                                         const std::string& viewName) const {
  const std::string stmt = "SELECT * FROM  " + QualifiedName(databaseName, viewName);
  log::Debugf("Get view column names sql = {}", stmt);
  if (!conn) return Error("no metadata connection");
  auto meta = conn->GetSQLMetadata(ctx, stmt);
  if (!meta.ok()) return meta.error();
  // The names are sorted as they are put in: b, A, a end up as A, a, b, capitals first.
  // GetViewColumns keeps the order of the metadata, so the two lists can't be matched by position.
  std::vector<DbcName> out;
  out.reserve(meta->first.size());
  for (const auto& m : meta->first) {
    // Byte order; upper_bound keeps equal names in arrival order.
    auto at = std::upper_bound(out.begin(), out.end(), m.Name, [](const std::string& name, const DbcName& item) {
      // std::get throws if the value is not text; that can't happen here, since out holds only
      // names inserted below from m.Name.
      return name < std::get<std::string>(item.Name);
    });
    out.insert(at, DbcName{m.Name});
  }
  return out;
}

kv::Result<std::vector<DbcIndex>> DAO::GetIndexes(const Context& ctx, const std::string& databaseName,
                                                  const std::string& tableName) const {
  Vars vars{{"viewName", getViewNameforDAO("INDICESVIEW", "DBC.IndicesVX")}};
  auto stmt = Statement(*this, "IndexConstraint.selectAll", vars);
  log::Debugf("Get indexes sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, IndexType(), {databaseName, tableName});
  if (rows.ok()) LogRows("Index object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcName>> DAO::GetIndexNames(const Context& ctx, const std::string& databaseName,
                                                    const std::string& tableName) const {
  Vars vars{{"viewName", getViewNameforDAO("INDICESVIEW", "DBC.IndicesVX")}};
  auto stmt = Statement(*this, "IndexConstraint.selectAllNames", vars);
  log::Debugf("Get index names sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, NameType(), {databaseName, tableName});
  if (rows.ok()) LogRows("DbcName object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcName>> DAO::GetDatabaseObjectNames(const Context& ctx, const std::string& databaseName,
                                                             const std::string& tableKind) const {
  Vars vars{{"viewName", getViewNameforDAO("TABLESVIEW", "DBC.TablesVX")}, {"tableKind", tableKind}};
  auto stmt = Statement(*this, "Table.selectAllNames", vars);
  log::Debugf("Get Database Object Names SQL - '{}', databaseName = '{}', tableKind = '{}'", stmt.ok() ? *stmt : "",
              databaseName, tableKind);
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, NameType(), {databaseName});
  if (rows.ok()) LogRows("DbcName object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcName>> DAO::GetDatabaseIndexNames(const Context& ctx, const std::string& databaseName,
                                                            const std::string& indexKind) const {
  Vars vars{{"viewName", getViewNameforDAO("INDICESVIEW", "DBC.IndicesVX")}, {"indexKind", indexKind}};
  auto stmt = Statement(*this, "DatabaseIndexes.selectKindNames", vars);
  log::Debugf("Get Database Index Names SQL - '{}', databaseName = '{}', indexKind = '{}'", stmt.ok() ? *stmt : "",
              databaseName, indexKind);
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, NameType(), {databaseName});
  if (rows.ok()) LogRows("DbcName object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcName>> DAO::GetObjectTableKind(const Context& ctx, const std::string& databaseName,
                                                         const std::string& tableName) const {
  // The result is carried in the Name field of DbcName, so the statement has to call the column it
  // returns Name.
  Vars vars{{"viewName", getViewNameforDAO("TABLESVIEW", "DBC.TablesVX")}};
  auto stmt = Statement(*this, "Table.selectTableKind", vars);
  log::Debugf("Get Object Names and Tablekind for database, SQL - '{}', databaseName = '{}', tableName = '{}'",
              stmt.ok() ? *stmt : "", databaseName, tableName);
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, NameType(), {databaseName, tableName});
  if (rows.ok()) LogRows("DbcName object: ", *rows);
  return rows;
}

kv::Result<std::vector<DbcDDL>> DAO::ShowDDL(const Context& ctx, const std::string& objectType,
                                             const std::string& objectName) const {
  // The object type stands bare in the statement, so only a keyword phrase
  // may stand there.
  if (!IsKeywordPhrase(objectType))
    return Error::Format("Invalid object type '{}': expected a word such as TABLE or VIEW", objectType);
  auto stmt = Statement(*this, "Show.ShowDDL", {{"objectType", objectType}, {"objectName", objectName}});
  log::Debugf("Get SHOW sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  // Each result row becomes one DbcDDL; the rows are not joined here.
  auto rows = Run(*this, ctx, *stmt, DDLType());
  if (rows.ok()) LogRows("DDL object: ", *rows);
  return rows;
}

kv::Result<DbcRowCount> DAO::GetRowCount(const Context& ctx, const std::string& databaseName,
                                         const std::string& objectName) const {
  // Built here and not taken from the catalogue, so it is the same for each database type and
  // version. The cast makes the count 64 bits wide: 3,000,000,000 rows would not fit a 32-bit
  // integer, which ends at 2,147,483,647.
  const std::string stmt = "SELECT CAST(COUNT(*) AS BIGINT) FROM  " + QualifiedName(databaseName, objectName);
  log::Debugf("Get row count sql = {}", stmt);
  auto rows = Run(*this, ctx, stmt, RowCountType());
  if (!rows.ok()) return rows.error();
  // front() of an empty vector is undefined, so a result without rows is turned into an error
  // before it is used below.
  if (rows->empty()) return Error::Format("The row count of {} returned no row", QualifiedName(databaseName, objectName));
  if (testMode.load()) log::Debugf("Returning row count: {}", rows->front().String());
  return rows->front();
}

kv::Result<std::vector<DbcColumnDist>> DAO::GetColumnDistribution(const Context& ctx, const std::string& databaseName,
                                                                  const std::string& tableName,
                                                                  const std::string& columnName) const {
  // Column and table names can't be bound as parameters, so they go in as quoted identifiers and
  // Run gets no arguments.
  Vars vars{{"columnName", QuoteName(columnName)},
            {"fullyQualifiedTableName", QualifiedName(databaseName, tableName)}};
  auto stmt = Statement(*this, "Stats.columnDist", vars);
  log::Debugf("Get column distribution for sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, ColumnDistType());
  if (rows.ok()) LogRows("Column distribution object: ", *rows);
  return rows;
}

kv::Result<dbaccess::MappedQueryResult> DAO::GetSampleData(const Context& ctx, const std::string& databaseName,
                                                           const std::string& tableName, int sampleSize) const {
  Vars vars{{"sampleSize", std::to_string(sampleSize)},
            {"fullyQualifiedTableName", QualifiedName(databaseName, tableName)}};
  auto stmt = Statement(*this, "Sample.selectSampleData", vars);
  log::Debugf("Get sample data sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  // A sample has the columns of whatever table it is taken from, so no record type fits it. The
  // query goes straight to the connection instead of through Run, and the null test has to be made
  // here.
  if (!conn) return Error("no metadata connection");
  return conn->RunMappedQuery(ctx, *stmt);
}

kv::Result<std::vector<ValAnalysisValues>> DAO::GetValAnalysisValues(const Context& ctx, const std::string& location,
                                                                     const std::string& database,
                                                                     const std::string& table,
                                                                     const std::string& columns) const {
  // All values are part of the statement's text, prepared by AnalysisVars, so Run gets no
  // arguments. The log receives the number of rows and, in test mode, a numbered line for each,
  // but not their values. The three operations below work the same way.
  auto stmt = Statement(*this, "ValueAnalysis.values", AnalysisVars(location, database, table, columns));
  log::Debugf("Value analysis values sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, ValType());
  if (!rows.ok()) return rows;
  log::Debugf("getValAnalysisValueList: len(objects) = {}", rows->size());
  LogRowsNoText("ValAnalysisValues object: ", *rows);
  return rows;
}

kv::Result<std::vector<FrequencyAnalysisValues>> DAO::GetFrequencyAnalysisValues(const Context& ctx,
                                                                                 const std::string& location,
                                                                                 const std::string& database,
                                                                                 const std::string& table,
                                                                                 const std::string& columns) const {
  auto stmt = Statement(*this, "FrequencyAnalysis.values", AnalysisVars(location, database, table, columns));
  log::Debugf("Frequency analysis values sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, FrequencyType());
  if (!rows.ok()) return rows;
  log::Debugf("getFrequencyAnalysisValueList: len(objects) = {}", rows->size());
  LogRowsNoText("FrequencyAnalysisValues object: ", *rows);
  return rows;
}

kv::Result<std::vector<HistogramAnalysisValues>> DAO::GetHistogramAnalysisValues(
    const Context& ctx, const std::string& location, const std::string& database, const std::string& table,
    const std::string& columns, const std::string& bins) const {
  // Checked before the statement is built, because bins goes into the text without quotes. 10
  // passes; an empty text, -5 and 1e3 do not.
  if (!IsDigits(bins)) return Error::Format("Invalid number of bins '{}': expected a whole number", bins);
  Vars vars = AnalysisVars(location, database, table, columns);
  // Added to the variables that all four analyses share; the histogram is the one that also needs
  // a number of bins.
  vars["bins"] = bins;
  auto stmt = Statement(*this, "HistogramAnalysis.values", vars);
  log::Debugf("Histogram analysis values sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, HistogramType());
  if (!rows.ok()) return rows;
  log::Debugf("getHistogramAnalysisValueList: len(objects) = {}", rows->size());
  LogRowsNoText("HistogramAnalysisValues object: ", *rows);
  return rows;
}

kv::Result<std::vector<StatisticsAnalysisValues>> DAO::GetStatisticsAnalysisValues(
    const Context& ctx, const std::string& location, const std::string& database, const std::string& table,
    const std::string& columns) const {
  auto stmt = Statement(*this, "StatisticsAnalysis.values", AnalysisVars(location, database, table, columns));
  log::Debugf("Statistics analysis values sql = {}", stmt.ok() ? *stmt : "");
  if (!stmt.ok()) return stmt.error();
  auto rows = Run(*this, ctx, *stmt, StatisticsType());
  if (!rows.ok()) return rows;
  log::Debugf("getStatisticsAnalysisValueList: len(objects) = {}", rows->size());
  LogRowsNoText("StatisticsAnalysisValues object: ", *rows);
  return rows;
}

}  // namespace kv::dao::datadictionary
