// The SQL catalogue: every statement the local store and the data
// dictionary run, by database type, (for "korvelin") version section, group
// and key. Kept as one JSON text so that the statements read as they are
// sent; GetSQL parses it once.
#include "services/dao/config/sql_catalogue.h"

namespace kv::dao::config {

// Parameters come in two kinds. Values are bound by the driver: "?" for sqlite and korvelin, $1,
// $2 and so on for postgres, numbered so that both stores take the same argument order; Profile
// "update" expects the Profilename ninth in both. Names such as ${viewName} are replaced as text
// by ExpandVariables before the statement is sent. That function also reacts to $1, turning it
// into a bare 1 when no such variable is set, so postgres statements have to be fetched without a
// variable map. A variable that is not supplied leaves its bare name in the SQL.
std::string_view CatalogueText() {
  // "Versions" must run from oldest to newest: GetSQL starts at the requested entry, steps back
  // towards older ones and uses the last entry for an unknown version. A version therefore needs a
  // section only where its SQL differs. Table has sections for 14.00 and 17.00, the latter adding
  // TVMFlavor to selectAll and selectByID; for 16.20 the nearest older section is 14.00. Groups
  // outside the version sections serve as the final fallback. Positional ORDER BY depends on the
  // select list: in IndexConstraint "selectAll", 5 and 6 are IndexNumber and ColumnPosition, so a
  // column inserted before them changes the sorting.
  static constexpr std::string_view kText = R"KVSQL({
 "sqlite": {
  "Profile": {
   "insert": "INSERT INTO connectionprofile VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);",
   "selectAll": "SELECT * FROM connectionprofile ORDER BY Profilename;",
   "selectByID": "SELECT * FROM connectionprofile WHERE Profilename = ?;",
   "update": "UPDATE connectionprofile SET Description = ?, Type = ?, Username = ?, Dbaddress = ?, Defaultdb = ?, Properties = ?, Portnumber = ?, Catalog= ? WHERE Profilename = ?;",
   "delete": "DELETE FROM connectionprofile WHERE Profilename = ?;",
   "deleteAll": "DELETE FROM connectionprofile;"
  },
  "SQLHistory": {
   "insert": "INSERT INTO historyItem (dateTime, source, destination, rowCount, result, sqlStatement, languageType, userId, elapsedTime, dbmsTime, fetchTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
   "insertParameters": "INSERT INTO historyItemParameter (historyItemId, parameterNumber, parameterName, sqlDataType, inOutType, parameterValue, outValue) VALUES (?, ?, ?, ?, ?, ?, ?);",
   "selectAll": "SELECT * FROM historyItem ORDER BY id DESC LIMIT ? OFFSET ?;",
   "selectBase": "SELECT * FROM historyItem",
   "selectFromID": "SELECT * FROM historyItem WHERE id >= ? ORDER BY id ASC LIMIT ?;",
   "selectByID": "SELECT * FROM historyItem WHERE id=?;",
   "selectRange": "SELECT * FROM historyitem WHERE id >= ? AND id <= ?;",
   "updateAll": "UPDATE historyItem set dateTime=?, source=?, destination=?, rowCount=?, result=?, sqlStatement=?, languageType=?, userId=?, elapsedTime=?, dbmsTime=?, fetchTime=?, resultSetId=? WHERE ID = ?;",
   "updateRowCount": "UPDATE historyItem SET rowCount = ? WHERE id = ?;",
   "updateFetchTime": "UPDATE historyItem SET fetchTime = ? WHERE id = ?;",
   "updateResult": "UPDATE historyItem SET result = ? WHERE id = ?;",
   "updateDbmsTime": "UPDATE historyItem SET dbmsTime = ? WHERE id = ?;",
   "updateElapsedTime": "UPDATE historyItem SET elapsedTime = ? WHERE id = ?;",
   "delete": "DELETE FROM historyItem WHERE id = ?;",
   "deleteAll": "DELETE FROM historyItem;",
   "deleteRange": "DELETE FROM historyItem WHERE id >= ? AND id <= ?;"
  },
  "Preference": {
   "insert": "INSERT OR REPLACE INTO preference (Key, Value) VALUES (?, ?);",
   "selectAll": "SELECT Key, Value FROM preference ORDER BY Key ASC;",
   "selectByID": "SELECT Key, Value FROM preference WHERE Key = ?;",
   "update": "UPDATE preference SET Value = ? WHERE Key = ?;",
   "delete": "DELETE FROM preference WHERE Key = ?;",
   "deleteAll": "DELETE FROM preference;"
  }
 },
 "postgres": {
  "Profile": {
   "insert": "INSERT INTO connectionprofile VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9);",
   "selectAll": "SELECT * FROM connectionprofile ORDER BY Profilename;",
   "selectByID": "SELECT * FROM connectionprofile WHERE Profilename = $1;",
   "update": "UPDATE connectionprofile SET Description = $1, Type = $2, Username = $3, Dbaddress = $4, Defaultdb = $5, Properties = $6, Portnumber = $7, Catalog= $8 WHERE Profilename = $9;",
   "delete": "DELETE FROM connectionprofile WHERE Profilename = $1;",
   "deleteAll": "DELETE FROM connectionprofile;"
  },
  "SQLHistory": {
   "insert": "INSERT INTO historyItem (dateTime, source, destination, rowCount, result, sqlStatement, languageType, userId, elapsedTime, dbmsTime, fetchTime) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11);",
   "insertParameters": "INSERT INTO historyItemParameter (historyItemId, parameterNumber, parameterName, sqlDataType, inOutType, parameterValue, outValue) VALUES ($1, $2, $3, $4, $5, $6, $7);",
   "selectAll": "SELECT * FROM historyItem ORDER BY id DESC LIMIT $1 OFFSET $2;",
   "selectBase": "SELECT * FROM historyItem",
   "selectByID": "SELECT * FROM historyItem WHERE id=$1;",
   "updateAll": "UPDATE historyItem set dateTime=$1, source=$2, destination=$3, rowCount=$4, result=$5, sqlStatement=$6, languageType=$7, userId=$8, elapsedTime=$9, dbmsTime=$10, fetchTime=$11, resultSetId=$12 WHERE ID = $13;",
   "updateRowCount": "UPDATE historyItem SET rowCount = $1 WHERE id = $2;",
   "updateFetchTime": "UPDATE historyItem SET fetchTime = $1 WHERE id = $2;",
   "updateResult": "UPDATE historyItem SET result = $1 WHERE id = $2;",
   "updateDbmsTime": "UPDATE historyItem SET dbmsTime = $1 WHERE id = $2;",
   "updateElapsedTime": "UPDATE historyItem SET elapsedTime = $1 WHERE id = $2;",
   "delete": "DELETE FROM historyItem WHERE id = $1;",
   "deleteAll": "DELETE FROM historyItem;"
  },
  "Preference": {
   "insert": "INSERT INTO preference (Key, Value) VALUES ($1, $2) ON CONFLICT (Key) DO UPDATE SET Value = EXCLUDED.Value;",
   "selectAll": "SELECT Key, Value FROM preference ORDER BY Key ASC;",
   "selectByID": "SELECT Key, Value FROM preference WHERE Key = $1;",
   "update": "UPDATE preference SET Value = $1 WHERE Key = $2;",
   "delete": "DELETE FROM preference WHERE Key = $1;",
   "deleteAll": "DELETE FROM preference;"
  }
 },
 "korvelin": {
  "Versions": "14.00,14.10,15.00,15.10,16.00,16.10,16.20,16.50,17.00",
  "Database": {
   "selectAllNames": "SELECT DatabaseName AS Name, DBKind FROM ${viewName} ORDER BY 1;",
   "selectAll": "SELECT DatabaseName AS Name, DBKind AS \"Type\", PermSpace, SpoolSpace, TempSpace, AccessCount, LastAccessTimeStamp AS \"LastAccess\",AccountName,ProtectionType AS \"Fallback\", JournalFlag, OwnerName, CreatorName, CommentString FROM ${viewName} ORDER BY 1;",
   "selectByID": "SELECT DataBaseName AS Name, DBKind AS \"Type\", PermSpace, SpoolSpace, TempSpace, AccessCount, LastAccessTimeStamp AS \"LastAccess\",AccountName,ProtectionType AS \"Fallback\", JournalFlag, OwnerName, CreatorName, CommentString FROM ${viewName} WHERE DatabaseName = ?;"
  },
  "Column": {
   "selectAllNames": "SELECT TRIM (TRAILING FROM ColumnName) AS Name FROM ${viewName} WHERE DatabaseName=? AND TableName=? ORDER BY 1;",
   "selectAll": "SELECT ColumnId, TRIM (TRAILING FROM ColumnName) AS Name, ColumnFormat AS \"Format\", ColumnTitle AS \"Title\", ColumnType, ColumnUDTName AS \"UdtName\", ColumnLength AS \"Length\", DefaultValue, Nullable, CommentString AS \"Comment\", DecimalTotalDigits AS \"TotalDigits\", CharType, SPParameterType, DecimalFractionalDigits AS \"FractionalDigits\", UpperCaseFlag AS \"UpperCase\", Compressible, CreatorName AS \"Creator\", AccessCount, LastAccessTimeStamp AS \"LastAccess\", CompressValueList FROM ${viewName} WHERE DatabaseName=? AND TableName=? ORDER BY 1;"
  },
  "IndexConstraint": {
   "selectAllNames": "SELECT TRIM( TRAILING FROM IndexName) as Name FROM ${viewName} WHERE DatabaseName=? AND TableName=? AND IndexType NOT IN ('1','2','I','M','D','Q','V','J','N','O','H') ORDER BY 1;",
   "selectAll": "SELECT TRIM( TRAILING FROM IndexName) as Name, TRIM( TRAILING FROM ColumnName) as \"ColumnName\", IndexType, UniqueFlag AS \"Unique\", IndexNumber, ColumnPosition, AccessCount, LastAccessTimeStamp as \"LastAccess\" FROM ${viewName} WHERE DatabaseName=? AND TableName=? AND IndexType NOT IN ('1','2','I','M','D','V','J','N','O','H') ORDER BY 5, 6;"
  },
  "DatabaseIndexes": {
   "selectKindNames": "SELECT DISTINCT TRIM(TRAILING FROM TableName) AS Name FROM ${viewName} WHERE DatabaseName=? AND Name IN (SELECT IndexName FROM ${viewName} WHERE IndexType IN ${indexKind}) ORDER BY 1;"
  },
  "Show": {
   "ShowDDL": "SHOW ${objectType} ${objectName};"
  },
  "Stats": {
   "columnDist": "SELECT HASHAMP (HASHBUCKET (HASHROW (${columnName}))) AS theHashColumn, CAST(COUNT(*) AS BIGINT) FROM ${fullyQualifiedTableName} GROUP BY 1 ORDER BY 1;"
  },
  "QueryBand": {
   "setQueryBand": "SET QUERY_BAND = 'ApplicationName=Plombavine;Version=${version};ClientUser=${userName};Source=MetadataQuery;' FOR SESSION;"
  },
  "Sample": {
   "selectSampleData": "SELECT * FROM ${fullyQualifiedTableName} SAMPLE ${sampleSize};"
  },
  "ValueAnalysis": {
   "values": "call ${ZEB}.kv_analyze('Values','database=${database};tablename=${table};columns=${columns};uniques=true');"
  },
  "FrequencyAnalysis": {
   "values": "call ${ZEB}.kv_analyze('Frequency','database=${database};tablename=${table};columns=${columns}');"
  },
  "HistogramAnalysis": {
   "values": "call ${ZEB}.kv_analyze('Histogram','database=${database};tablename=${table};columns=${columns};bins=${bins}');"
  },
  "StatisticsAnalysis": {
   "values": "call ${ZEB}.kv_analyze('Statistics','database=${database};tablename=${table};columns=${columns}');"
  },
  "14.00": {
   "Table": {
    "selectAllNames": "SELECT TRIM (TRAILING FROM TableName) AS Name FROM ${viewName} WHERE DataBaseName=? AND TableKind IN ${tableKind} ORDER BY 1;",
    "selectAll": "SELECT TRIM (TRAILING FROM TableName) AS Name, Case TableKind When 'O' Then 'T' Else TableKind End AS \"Type\", TableKind AS RawTableKind, AccessCount, LastAccessTimeStamp AS \"LastAccess\", QueueFlag AS \"Queue\", ProtectionType AS \"Fallback\", Version, CreatorName, CommentString, RequestText AS \"Sql\", CommitOpt AS \"Commit\", CheckOpt AS \"Check\", JournalFlag AS \"Journal\", AccessCount, LastAccessTimeStamp AS \"LastAccess\" FROM ${viewName} WHERE DataBaseName=? AND \"Type\" IN ? ORDER BY 1;",
    "selectByID": "SELECT TRIM (TRAILING FROM TableName) AS Name, Case TableKind When 'O' Then 'T' Else TableKind End AS \"Type\", TableKind AS RawTableKind, AccessCount, LastAccessTimeStamp AS \"LastAccess\", QueueFlag AS \"Queue\", ProtectionType AS \"Fallback\", Version, CreatorName, CommentString, RequestText AS \"Sql\", CommitOpt AS \"Commit\", CheckOpt AS \"Check\", JournalFlag AS \"Journal\", AccessCount, LastAccessTimeStamp AS \"LastAccess\" FROM ${viewName} WHERE DatabaseName=? AND TableName=? AND \"Type\" IN ? ORDER BY 1;",
    "selectTableKind": "SELECT TRIM (TRAILING FROM TableKind) AS Name FROM ${viewName} WHERE UPPER(DatabaseName)=UPPER(?) AND UPPER(TableName)=UPPER(?) ORDER BY 1;"
   }
  },
  "17.00": {
   "Table": {
    "selectAllNames": "SELECT TRIM (TRAILING FROM TableName) AS Name FROM ${viewName} WHERE DataBaseName=? AND TableKind IN ${tableKind} ORDER BY 1;",
    "selectAll": "SELECT TRIM (TRAILING FROM TableName) AS Name, Case TableKind When 'O' Then 'T' Else TableKind End AS \"Type\", TableKind AS RawTableKind, AccessCount, LastAccessTimeStamp AS \"LastAccess\", QueueFlag AS \"Queue\", ProtectionType AS \"Fallback\", Version, CreatorName, CommentString, RequestText AS \"Sql\", CommitOpt AS \"Commit\", CheckOpt AS \"Check\", JournalFlag AS \"Journal\", AccessCount, LastAccessTimeStamp AS \"LastAccess\", TVMFlavor FROM ${viewName} WHERE DataBaseName=? AND \"Type\" IN ? ORDER BY 1;",
    "selectByID": "SELECT TRIM (TRAILING FROM TableName) AS Name, Case TableKind When 'O' Then 'T' Else TableKind End AS \"Type\", TableKind AS RawTableKind, AccessCount, LastAccessTimeStamp AS \"LastAccess\", QueueFlag AS \"Queue\", ProtectionType AS \"Fallback\", Version, CreatorName, CommentString, RequestText AS \"Sql\", CommitOpt AS \"Commit\", CheckOpt AS \"Check\", JournalFlag AS \"Journal\", AccessCount, LastAccessTimeStamp AS \"LastAccess\", TVMFlavor FROM ${viewName} WHERE DatabaseName=? AND TableName=? AND \"Type\" IN ? ORDER BY 1;",
    "selectTableKind": "SELECT TRIM (TRAILING FROM TableKind) AS Name FROM ${viewName} WHERE UPPER(DatabaseName)=UPPER(?) AND UPPER(TableName)=UPPER(?) ORDER BY 1;"
   }
  }
 }
})KVSQL";
  // The view points at a string literal, so it stays valid for the whole run and nobody has to
  // free it. The text has to remain strict JSON: quotes inside SQL are written \" for the JSON
  // parser, and notes cannot go inside because the default parse rejects comments. Mistakes show
  // up at the first parse, not at build time. The stores are not symmetric: selectFromID,
  // selectRange and deleteRange exist for sqlite only, so asking for them with postgres makes
  // GetSQL return an error. "selectBase" has no closing semicolon, so clauses can be appended to
  // it.
  return kText;
}

}  // namespace kv::dao::config
