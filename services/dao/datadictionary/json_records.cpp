/*
 * Turns catalog records and analysis rows into JSON objects, one ToJson overload per record type.
 * The object type keeps insertion order, so the order of the assignments is the order of the keys
 * in the output. Navigator records have plain text and integer fields, which are assigned
 * directly. Analysis rows hold variant values, so each of their fields goes through ValueJson,
 * which picks the JSON type from what the value holds at run time.
 */
#include "services/dao/datadictionary/json_records.h"

namespace kv::dao::datadictionary {

// The fields have no null state: one the caller left unset goes out as an empty string or 0, not
// as null.
ordered_json ToJson(const JSONDatabase& r) {
  ordered_json j = ordered_json::object();
  j["name"] = r.Name;
  j["type"] = r.Type;
  j["permSpace"] = r.PermSpace;
  j["spoolSpace"] = r.SpoolSpace;
  j["tempSpace"] = r.TempSpace;
  j["accessCount"] = r.AccessCount;
  j["lastAccess"] = r.LastAccess;
  j["accountName"] = r.AccountName;
  j["fallback"] = r.Fallback;
  j["journalFlag"] = r.JournalFlag;
  j["ownerName"] = r.OwnerName;
  j["creatorName"] = r.CreatorName;
  j["commentString"] = r.CommentString;
  return j;
}

ordered_json ToJson(const JSONTableView& r) {
  ordered_json j = ordered_json::object();
  j["name"] = r.Name;
  j["type"] = r.Type;
  j["rawTableKind"] = r.RawTableKind;
  j["creatorName"] = r.CreatorName;
  j["accessCount"] = r.AccessCount;
  j["lastAccess"] = r.LastAccess;
  j["version"] = r.Version;
  j["fallback"] = r.Fallback;
  j["queue"] = r.Queue;
  j["commentString"] = r.CommentString;
  j["sql"] = r.Sql;
  j["commit"] = r.Commit;
  j["check"] = r.Check;
  j["journal"] = r.Journal;
  return j;
}

ordered_json ToJson(const JSONColumn& r) {
  ordered_json j = ordered_json::object();
  j["name"] = r.Name;
  j["format"] = r.Format;
  j["title"] = r.Title;
  j["columnType"] = r.ColumnType;
  j["udtName"] = r.UdtName;
  j["length"] = r.Length;
  j["defaultValue"] = r.DefaultValue;
  j["nullable"] = r.Nullable;
  j["comment"] = r.Comment;
  j["totalDigits"] = r.TotalDigits;
  j["charType"] = r.CharType;
  // Only the first letter of the field's name is lowered, so the key keeps its second capital.
  j["sPParameterType"] = r.SPParameterType;
  j["fractionalDigits"] = r.FractionalDigits;
  j["columnId"] = r.ColumnId;
  j["upperCase"] = r.UpperCase;
  j["compressible"] = r.Compressible;
  j["creator"] = r.Creator;
  j["accessCount"] = r.AccessCount;
  j["lastAccess"] = r.LastAccess;
  j["compressValueList"] = r.CompressValueList;
  j["indexType"] = r.IndexType;
  return j;
}

ordered_json ToJson(const JSONColumnDist& r) {
  ordered_json j = ordered_json::object();
  j["hashamp"] = r.Hashamp;
  j["Count(*)"] = r.Count;
  return j;
}

// std::visit needs a call that fits each alternative of the variant, so a type added there without
// a matching overload here normally stops the build.
ordered_json ValueJson(const CatalogValue& v) {
  struct Visit {
    ordered_json operator()(std::monostate) const { return nullptr; }
    ordered_json operator()(int64_t x) const { return x; }
    // Kept apart from the signed overload so that values above 9223372036854775807 don't turn
    // negative.
    ordered_json operator()(uint64_t x) const { return x; }
    // JSON has no NaN or infinity; nlohmann writes such a double as null when the object is
    // dumped.
    ordered_json operator()(double x) const { return x; }
    ordered_json operator()(const std::string& s) const { return s; }
    ordered_json operator()(const sql::Bytes& b) const {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string out;
      // High half first, two digits per byte: 0x0A gives "0a" and 0xAF gives "af". No bytes give
      // an empty string, not null.
      for (uint8_t c : b) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
      }
      return out;
    }
    // Goes out as a JSON string even when its text looks like a number; an empty pointer counts as
    // NULL.
    ordered_json operator()(const std::shared_ptr<const sql::DriverValue>& d) const {
      return d ? ordered_json(d->String()) : ordered_json(nullptr);
    }
    // A batch has no scalar form here, so it becomes null even when the pointer is set.
    ordered_json operator()(const std::shared_ptr<const sql::Batch>&) const { return nullptr; }
  };
  return std::visit(Visit{}, v);
}

// A key's JSON type can differ from row to row, as it follows the value held and not the column.
ordered_json ToJson(const ValAnalysisValues& r) {
  ordered_json j = ordered_json::object();
  j["Database"] = ValueJson(r.Database);
  j["Table"] = ValueJson(r.Table);
  j["Column"] = ValueJson(r.Column);
  j["Type"] = ValueJson(r.Type);
  j["Count"] = ValueJson(r.Count);
  j["Null"] = ValueJson(r.Null);
  j["Unique"] = ValueJson(r.Unique);
  j["Blank"] = ValueJson(r.Blank);
  j["Zero"] = ValueJson(r.Zero);
  j["Positive"] = ValueJson(r.Positive);
  // The front end reads this key as it has always been spelt.
  j["Nvalueegative"] = ValueJson(r.Negative);
  return j;
}

ordered_json ToJson(const FrequencyAnalysisValues& r) {
  ordered_json j = ordered_json::object();
  j["Table"] = ValueJson(r.Table);
  j["Column"] = ValueJson(r.Column);
  j["Value"] = ValueJson(r.Value);
  j["Count"] = ValueJson(r.Count);
  j["Percent"] = ValueJson(r.Percent);
  return j;
}

ordered_json ToJson(const HistogramAnalysisValues& r) {
  ordered_json j = ordered_json::object();
  j["Database"] = ValueJson(r.Database);
  j["Table"] = ValueJson(r.Table);
  j["Column"] = ValueJson(r.Column);
  j["Bin"] = ValueJson(r.Bin);
  j["Begin"] = ValueJson(r.Begin);
  j["End"] = ValueJson(r.End);
  j["Count"] = ValueJson(r.Count);
  j["Percent"] = ValueJson(r.Percent);
  return j;
}

// A count of 12, a mean of 3.5 and a NULL deviation go out as 12, 3.5 and null, the last with its
// key still present.
ordered_json ToJson(const StatisticsAnalysisValues& r) {
  ordered_json j = ordered_json::object();
  j["Database"] = ValueJson(r.Database);
  j["Table"] = ValueJson(r.Table);
  j["Column"] = ValueJson(r.Column);
  j["Count"] = ValueJson(r.Count);
  j["Minimum"] = ValueJson(r.Minimum);
  j["Maximum"] = ValueJson(r.Maximum);
  j["Mean"] = ValueJson(r.Mean);
  j["STD"] = ValueJson(r.STD);
  return j;
}

}  // namespace kv::dao::datadictionary
