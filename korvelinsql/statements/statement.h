// Statement execution: a request text and its bound values become one
// request message; the rows object takes the response apart. Transactions
// follow the session mode: BT before a request in KORV mode without
// autocommit, and ET (KORV) or COMMIT (ANSI) after a request under
// autocommit until the session reports no open transaction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvelinsql/statements/bind_values.h"
#include "korvelinsql/statements/request_parcels.h"
#include "korvelinsql/statements/rows.h"
#include "korvelinsql/statements/typed_values.h"
#include "util/error.h"

namespace korvelinsql {

class KorvelinConnection;

// ANSI when `tmode` is ANSI, or DEFAULT while the database defaults to "A".
bool ansiSessionMode(const KorvelinConnection& conn);

// The bind description of one row of typed values.
std::vector<BindMetadata> bindMetadataOf(const std::vector<KorvelinValue>& values);

// A commit loop gives up after this many commands when the session keeps
// reporting an open transaction, so that a peer cannot hang a request.
inline constexpr int kMaxCommitCommands = 16;

class KorvelinStatement {
 public:
  KorvelinStatement(KorvelinConnection& conn, RequestChannel& channel, std::string requestText)
      : m_con(conn), m_channel(channel), m_sRequestText(std::move(requestText)) {}

  // The rows of the request (also on failure, holding the state reached).
  struct Outcome {
    std::shared_ptr<KorvelinRows> rows;
    kv::Error err;
  };
  Outcome QueryContext(const std::vector<KorvelinValue>& values);
  // Runs the request and closes its rows; the activity count of the first
  // statement on success.
  kv::Result<uint64_t> ExecContext(const std::vector<KorvelinValue>& values);
  // The same with bound host values (or, as the first value, a batch of
  // rows); they are validated and converted before anything is sent.
  Outcome QueryContextNamed(std::vector<NamedValue> values);
  kv::Result<uint64_t> ExecContextNamed(std::vector<NamedValue> values);
  int NumInput() const { return -1; }
  std::string String() const;

  // Runs one command as a request of its own; transaction commands carry
  // the bypass escape so they issue no transaction commands themselves.
  kv::Error executeSessionCommand(std::string_view command);

 private:
  Outcome newKorvelinRows(std::vector<NamedValue> values, bool lobPermission);
  // After translation: the bulk routes, then the ordinary path (open loads
  // ended or rolled back, BT, the request, the commit commands).
  void routeRequest(Outcome& o, std::vector<NamedValue>& values, fileImporter* importer);
  // Sends the request: procedure upload, CSV import, batch, or one row of
  // bound values; `fallback` describes values a bulk load converted.
  kv::Error executeRequest(KorvelinRows& rows, std::vector<NamedValue>& values, fileImporter* importer,
                           const std::vector<BindMetadata>* fallback);
  // The rows of a bulk load's data session: data parcels only, as many as
  // fit the request limit; m_nPourwellCurrentRow tells where the rest begins.
  kv::Error executePourwellRows(KorvelinRows& r, const std::vector<NamedValue>& values);
  kv::Error executeSQLRequest(KorvelinRows& rows, const std::vector<KorvelinValue>& values,
                              const std::vector<BindMetadata>& binds);
  Bytes composeSQLRequest(KorvelinRows& rows, const std::vector<KorvelinValue>& values,
                          const std::vector<BindMetadata>& binds, bool exportSession);

  KorvelinConnection& m_con;
  RequestChannel& m_channel;
  std::string m_sRequestText;
};

}  // namespace korvelinsql
