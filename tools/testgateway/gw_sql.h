// SQL requests answered from an SQLite database, as the gateway's database
// would answer them: one statement bundle per statement (outcome, column
// descriptions, rows, end of statement), the end of the request, responses
// split at the response limit the request asks for and continued on
// Continue requests, Cancel releasing the rest.
//
// Transactions follow the session mode. ANSI: a transaction begins with the
// first request and lasts to COMMIT or ROLLBACK; a failed request is undone
// alone (an Error parcel) unless the failure ends the transaction (a
// Failure parcel). KORV: BT ... ET, nested, and outside them each request is
// a transaction of its own; any failure ends the transaction. The header's
// transaction bit reports whether one is open. A file database runs in WAL
// mode, so that readers in an open transaction do not lock out a writer.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/testgateway/gw_catalog.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_locators.h"
#include "tools/testgateway/gw_wire.h"

struct sqlite3;
struct sqlite3_stmt;

namespace testgateway {

// Binds one data parcel's values, described by a DataInfo body, from
// parameter `next` on; texts and bytes refer to `data`, which must outlive
// the statement's next step.
bool bindDataRow(sqlite3_stmt* st, const Buf& info, const Buf& data, int& next);
// The tokens of the values a data parcel sends apart (CLOB, BLOB, XML and
// JSON bound as 4-byte tokens), in order.
std::vector<uint32_t> deferredTokens(const Buf& info, const Buf& data);

// A Success parcel (statement, activity count, activity type) and a Failure
// parcel, as the SQL answers carry them.
Buf statementSuccessParcel(uint16_t stmt, uint32_t count, uint16_t activity);
Buf statementFailureParcel(uint16_t stmt, uint16_t code, const std::string& msg);

// One result column as a query's answer describes it.
struct ResultColumn {
  std::string name;
  uint16_t code = kVarchar;
  uint32_t byteCount = 0;
  uint8_t precision = 0, scale = 0;
  uint64_t chars = 0;  // a character column's characters
  uint16_t intervalDigits = 0;
};
// Runs a prepared statement to its end: its columns (from the declared types
// and the values) and one record parcel per row. False when a step fails.
bool encodeQuery(sqlite3_stmt* st, std::vector<ResultColumn>& columns, std::vector<Buf>& records);
// The columns of a prepared statement, described without running it.
std::vector<ResultColumn> describeColumns(sqlite3_stmt* st);

class RowStream;

class SqlSession {
 public:
  // `path` empty: a private in-memory database. `canned` maps a request text
  // to the parcels answered in place of running it. `attach` adds further
  // SQLite files under schema names (a catalog database, for instance).
  // `database` is the name the catalog lists the file's tables under.
  // `mode` is the session's transaction semantics: 'A' (ANSI) or 'T' (KORV).
  SqlSession(const std::string& path, const std::map<std::string, Buf>* canned,
             const std::vector<std::pair<std::string, std::string>>& attach = {},
             const std::string& database = "main", const SizeLimits& limits = {}, char mode = 'A');
  ~SqlSession();
  SqlSession(const SqlSession&) = delete;
  SqlSession& operator=(const SqlSession&) = delete;

  // The logon's user, which HELP SESSION shows.
  void setUser(const std::string& user) { user_ = user; }
  // Watches the client while SQLite runs a statement: when `arrived` (asked
  // now and then, it must not wait) finds an Abort message at the
  // head of what the client sent, the statement is interrupted and the
  // request fails as aborted, as the database ends a request whose client
  // asked it to. The Abort itself stays to be read (and is answered by
  // nothing).
  void watchForAbort(std::function<bool()> arrived);
  // The same on the client's plain socket `fd`, which is peeked at (-1:
  // nothing is watched).
  void watchForAbort(int fd);
  // A hostile database: it asks for every string literal of a request as a
  // client file before it runs the request.
  void setElicitLiterals(bool on) { elicitLiterals_ = on; }
  // The client files received since the last call: (name, bytes), empty
  // bytes for a file the client did not send.
  std::vector<std::pair<std::string, std::string>> takeReceivedFiles();

  // Answers a Start or Continue request, or a chunk of elicited data, with
  // one response message.
  Buf answer(const ParsedMessage& request);
  // After an answer was sent: makes the next message of a query's rows
  // while the client reads the last one, so that its Continue is answered
  // at once, as the database answers from its spool.
  void prepareAhead();

 private:
  Buf answerStart(const ParsedMessage& request);
  Buf answerElicited(const ParsedMessage& chunk);
  Buf run(const std::string& text, const ParsedMessage& request);
  Buf runStatements(const std::string& text, const ParsedMessage& request);
  std::optional<Buf> transactionCommand(const std::string& upperText);
  std::optional<Buf> sessionCommand(const std::string& text, const std::string& upperText);
  std::string helpSessionQuery() const;
  void beginRequest();
  // Undoes the request or the transaction when its answer holds an Error or
  // a Failure parcel, commits a KORV request outside BT ... ET.
  Buf endRequest(Buf answer);
  bool commit();
  void rollback();
  void exec(const char* sql);
  // The last SQLite failure as the database's outcome parcel.
  Buf failureOf(uint16_t stmt, bool preparing);
  uint16_t errorFlavor() const { return mode_ == 'A' ? PCLERROR : PCLFAILURE; }
  Buf runBatch(const std::string& text, const Buf& info, const std::vector<const Buf*>& rows);
  Buf nextChunk(uint32_t request);
  Buf message(uint8_t kind, uint32_t session, uint32_t request, const Buf& parcels);
  // A message whose body was made behind the room of its header.
  Buf framed(uint8_t kind, uint32_t session, uint32_t request, Buf body);
  // What a query's failure while its rows are sent does to the transaction.
  void endFailedStream(const Buf& failed);

  sqlite3* db_ = nullptr;
  std::function<bool()> abortArrived_;
  const std::map<std::string, Buf>* canned_;
  // Parcels not yet sent, by request: a request may run while an earlier
  // one's response is kept (a locator fetched in the middle of its rows).
  // A query that ends its request keeps its rows in SQLite and reads them as
  // they are sent (`rows`, after the ready parcels).
  struct Pending {
    std::deque<Buf> parcels;
    std::unique_ptr<RowStream> rows;
    // The answer after the parcels when the rows failed as they were spooled.
    Buf failure;
  };
  std::map<uint32_t, Pending> pending_;
  // The rows runStatements left to be read as sent.
  std::unique_ptr<RowStream> streamed_;
  // The message prepareAhead made, for `request`.
  struct Ahead {
    uint32_t request = 0;
    bool ready = false;
    bool failed = false;  // the request failed there: sent whatever the limit
    Buf body;             // with the room of the header in front
  } ahead_;
  uint32_t lastRequest_ = 0;
  bool pendingFor(uint32_t request) const;
  void dropPending(uint32_t request);
  // Reads every row still kept in SQLite into its parcels, before another
  // request runs on the same connection and could change what they show.
  void spoolStreams();
  LocatorStore locators_;
  // A request waiting for the values it sends apart, and the values it has
  // sent so far by token (kept until the request has run).
  struct Elicitation {
    ParsedMessage request;
    std::deque<uint32_t> tokens;
    std::string value;
    bool first = true;
  };
  std::optional<Elicitation> eliciting_;
  // The client files a request names, asked for one by one before it runs
  // (a SYSUIF file procedure's client file specification).
  struct FileElicitation {
    ParsedMessage request;
    std::string text;
    std::deque<std::string> names;
    std::string value;
  };
  std::optional<FileElicitation> elicitingFile_;
  uint32_t filesAnswered_ = 0;  // the request whose files came; it runs now
  bool elicitLiterals_ = false;
  std::vector<std::pair<std::string, std::string>> receivedFiles_;
  Buf answerElicitedFile(const ParsedMessage& chunk);
  std::map<uint32_t, std::string> elicited_;
  // The response size the current request asked for, never above the
  // database's own limit.
  uint32_t maxResponse_;
  uint32_t limit_;
  // The largest row body one record parcel carries with big rows.
  uint32_t rowLimit_;
  char mode_;
  std::time_t logonTime_;
  std::string user_, currentDatabase_, uifPath_;
  bool inTransaction_ = false;
  int depth_ = 0;  // KORV: BT nesting
  ServedCatalog catalog_;
};

}  // namespace testgateway
