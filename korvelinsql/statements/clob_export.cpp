/*
 * Swaps a locator for the text it stands for: the locator's bytes are bound to a second request on
 * the rows' own connection and channel, and the first value of its first row comes back as a
 * string.
 */
#include "korvelinsql/statements/clob_export.h"

#include <fmt/format.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/statements/rows.h"
#include "korvelinsql/statements/statement.h"

namespace korvelinsql {

kv::Result<std::string> fetchClobForExport(KorvelinRows& rows, ByteView locator, uint16_t cookedType, size_t column) {
  KorvelinConnection& con = rows.m_con;
  Tracef(con.LogBits(), "> enter fetchClobForExport {} column={} type={}", con.String(), column + 1, cookedType);
  auto leave = [&](kv::Result<std::string> r) {
    Tracef(con.LogBits(), "< leave fetchClobForExport {} column={}", con.String(), column + 1);
    return r;
  };
  // The locator goes back as a bound value of its own type; the database
  // answers with the object's text.
  KorvelinValue value = KorvelinValue::Owned(cookedType, 0, Bytes(locator.begin(), locator.end()));
  KorvelinStatement statement(con, rows.m_channel, "SELECT ?");
  KorvelinStatement::Outcome o = statement.QueryContext({value});
  if (!o.err.ok()) {
    if (o.rows) (void)o.rows->Close();
    return leave(o.err);
  }
  std::vector<HostValue> dest(1);
  kv::Error fetched = o.rows->Next(dest);
  // Closed before either error is looked at, so a failed fetch still ends the request. A fetch
  // error then wins over a close error, and running out of rows gives empty text only if the close
  // succeeded.
  kv::Error closed = o.rows->Close();
  if (fetched.Is(ErrEndOfRows())) return leave(closed.ok() ? kv::Result<std::string>(std::string()) : closed);
  if (!fetched.ok()) return leave(fetched);
  if (!closed.ok()) return leave(closed);
  if (auto* v = std::get_if<KorvelinValue>(&dest[0])) return leave(v->String());
  if (auto* s = std::get_if<std::string>(&dest[0])) return leave(std::move(*s));
  // NULL becomes empty text, the same result as no row.
  if (std::holds_alternative<std::monostate>(dest[0])) return leave(std::string());
  return leave(hostValueText(dest[0]));
}

}  // namespace korvelinsql
