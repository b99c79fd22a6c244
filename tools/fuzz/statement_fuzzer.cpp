// Feeds arbitrary bytes to the statement layer twice: as a request text to
// the escape-syntax translator, and as a response message to the rows
// object, whose bundles, column descriptions and rows are then read to the
// end, as typed values or as CSV text where the rows allow (a Continue
// request finds no peer and ends the walk).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/escape_syntax.h"
#include "korvelinsql/statements/rows.h"

using namespace korvelinsql;

namespace {
class NoPeer : public RequestChannel {
 public:
  kv::Result<Bytes> sendAndReceive(ByteView) override { return kv::Error("no peer"); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KorvelinConnection conn;
  static NoPeer peer;
  conn.m_bAutoCommit = true;
  {
    KorvelinRows rows(conn, peer);
    (void)toNativeSQL(rows, std::string_view(reinterpret_cast<const char*>(data), size));
  }
  for (bool values : {false, true}) {
    conn.m_params.M_bKorvelinValues = values;
    conn.m_params.M_bFakeResultSets = values;
    KorvelinRows rows(conn, peer);
    Bytes message(kMessageHeaderSize, 0);
    message.insert(message.end(), data, data + size);
    if (!rows.processFirstResponse({}, message).ok()) continue;
    for (int sets = 0; sets < 64; ++sets) {
      if (rows.CanReadCsv()) {
        // The rows read straight into CSV text, as the query service reads them.
        kv::sql::CsvRows csv;
        for (int n = 0; n < 64; ++n) {
          auto got = rows.NextCsv(64, csv);
          if (!got.ok() || *got < 64) break;
          csv.Clear();
        }
      } else {
        std::vector<HostValue> dest(rows.Columns().size() + 1);
        for (int n = 0; n < 4096; ++n) {
          if (!rows.Next(dest).ok()) break;
          for (const auto& v : dest) (void)hostValueText(v);
        }
      }
      if (!rows.HasNextResultSet() || !rows.NextResultSet().ok()) break;
    }
  }
  return 0;
}
