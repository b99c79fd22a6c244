// The columns view's type codes and the type names the navigator shows for
// them. A code missing here has no name (the navigator shows it empty).
#include "services/dao/datadictionary/datadictionary_dao.h"

namespace kv::dao::datadictionary {

// Codes match by exact text: "D" finds DECIMAL while "D " with a trailing blank finds nothing, so
// a padded code has to be trimmed first. A name does not lead back to one code, since A1, AN and
// UT all give UDT.
const std::map<std::string, std::string>& ColumnTypeNames() {
  // Built on the first call, once even if several threads arrive together, and kept until the
  // program ends, so a caller may hold on to the returned reference. The map is const and has no
  // operator[]; find() is the lookup that copes with a missing code.
  static const std::map<std::string, std::string> names = {
      {"++", "KV_ANYTYPE"},
      {"A1", "UDT"},
      {"AN", "UDT"},
      {"AT", "TIME"},
      {"BF", "BYTE"},
      {"BO", "BINARY LARGE OBJECT"},
      {"BV", "VARBYTE"},
      {"CF", "CHAR"},
      {"CO", "CHARACTER LARGE OBJECT"},
      {"CV", "VARCHAR"},
      {"D", "DECIMAL"},
      {"DA", "DATE"},
      {"DH", "INTERVAL DAY TO HOUR"},
      {"DM", "INTERVAL DAY TO MINUTE"},
      {"DS", "INTERVAL DAY TO SECOND"},
      {"DT", "DATASET"},
      {"DY", "INTERVAL DAY"},
      {"F", "FLOAT"},
      {"HM", "INTERVAL HOUR TO MINUTE"},
      {"HR", "INTERVAL HOUR"},
      {"HS", "INTERVAL HOUR TO SECOND"},
      {"I", "INTEGER"},
      {"I1", "BYTEINT"},
      {"I2", "SMALLINT"},
      {"I8", "BIGINT"},
      {"JN", "JSON"},
      {"MI", "INTERVAL MINUTE"},
      {"MO", "INTERVAL MONTH"},
      {"MS", "INTERVAL MINUTE TO SECOND"},
      {"N", "NUMBER"},
      {"PD", "PERIOD(DATE)"},
      {"PM", "PERIOD(TIMESTAMP WITH TIME ZONE)"},
      {"PS", "PERIOD(TIMESTAMP)"},
      {"PT", "PERIOD(TIME)"},
      {"PZ", "PERIOD(TIME WITH TIME ZONE)"},
      {"SC", "INTERVAL SECOND"},
      {"SZ", "TIMESTAMP WITH TIME ZONE"},
      {"TS", "TIMESTAMP"},
      {"TZ", "TIME WITH TIME ZONE"},
      {"UT", "UDT"},
      {"XM", "XML"},
      {"YM", "INTERVAL YEAR TO MONTH"},
      {"YR", "INTERVAL YEAR"},
      {"??", "STGEOMETRY"},
  };
  return names;
}

}  // namespace kv::dao::datadictionary
