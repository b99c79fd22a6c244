/*
 * Checks toNativeSQL by translating request texts and comparing the text left in m_sNativeSQL, the
 * error text, or the fields that the driver functions set. The fixture makes a new rows object for
 * each translation but keeps one connection for the whole test. Settings that a block or the test
 * puts on the connection therefore carry into later translations, so the order of statements
 * inside a test matters. The export test also works on real files in a temporary folder, and
 * validateFieldDelimiter is called directly as well.
 */
#include "korvelinsql/statements/escape_syntax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/statements/rows.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;

// A send returns an error instead of a reply, so the texts expected below come from translation
// and from values the test puts on the connection, not from a server.
class NoChannel : public RequestChannel {
 public:
  kv::Result<Bytes> sendAndReceive(ByteView) override { return kv::Error("not connected"); }
};

class Escapes : public ::testing::Test {
 protected:
  // The connection and channel are declared before the rows object that is constructed with them,
  // so they are destroyed after it.
  KorvelinConnection conn;
  NoChannel ch;
  std::unique_ptr<KorvelinRows> rows;
  // Replaces the previous rows object, which makes references into the old one invalid. The new
  // one stays in the fixture, so a test can inspect its options even after a refusal.
  kv::Error translate(std::string_view text) {
    rows = std::make_unique<KorvelinRows>(conn, ch);
    // The commit flag is taken from the connection before translation. A block that switches
    // autocommit off thus changes the connection for later requests while this one keeps the
    // earlier value.
    rows->Options().m_bCommitRequest = conn.m_bAutoCommit;
    return toNativeSQL(*rows, text);
  }
  // Uses EXPECT because a fatal ASSERT needs a function returning void. After a failure it still
  // returns m_sNativeSQL, so the caller's comparison runs too.
  std::string native(std::string_view text) {
    kv::Error e = translate(text);
    EXPECT_TRUE(e.ok()) << text << ": " << e.Text();
    return rows->Options().m_sNativeSQL;
  }
};

// Some rows fix details that are easy to break. "\r\n" becomes two carriage returns because each
// character is replaced by itself. "{call p }" gives "call p ()" since the parentheses go after
// the kept space, while a closing semicolon is dropped. An unterminated quote is copied, not
// refused. White space trimmed at the ends includes U+00A0 and U+3000. LOCATE and ATAN2 swap their
// arguments, and RAND drops its seed.
TEST_F(Escapes, Translations) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"SELECT 1\r\nFROM t", "SELECT 1\r\rFROM t"},
      {"SELECT 'a\nb'", "SELECT 'a\nb'"},
      {"-- note {x}\nSELECT 1", "-- note {x}\rSELECT 1"},
      {"/* {x} \n */ SELECT 1", "/* {x} \n */ SELECT 1"},
      {"SELECT '}' FROM t", "SELECT '}' FROM t"},
      {"SELECT \"a}b\" FROM t", "SELECT \"a}b\" FROM t"},
      {"SELECT 'it''s {' FROM t", "SELECT 'it''s {' FROM t"},
      {"{d '2024-01-31'}", "date '2024-01-31'"},
      {"{D '2024-01-31'}", "date '2024-01-31'"},
      {"{t '10:00:00'}", "time '10:00:00'"},
      {"{ts '2024-01-31 10:00:00'}", "timestamp '2024-01-31 10:00:00'"},
      {"x LIKE 'a!%' {escape '!'}", "x LIKE 'a!%' escape '!'"},
      {"{call p}", "call p()"},
      {"{call p;}", "call p()"},
      {"{call p(1,2)}", "call p(1,2)"},
      {"{call p }", "call p ()"},
      {"SELECT * FROM {oj a LEFT JOIN b ON (a.x = b.x)}", "SELECT * FROM a LEFT JOIN b ON (a.x = b.x)"},
      {"{fn CONCAT(a, (b))}", "(a || (b))"},
      {"{fn FOO(x)}", "FOO(x)"},
      {"{fn UCASE({fn LCASE(x)})}", "UPPER(LOWER(x))"},
      {"{fn UCASE( {fn LCASE(x)} )}", "UPPER(LOWER(x))"},
      {"@BEGIN_PASS_THRU {x} \n@END_PASS_THRU", "@BEGIN_PASS_THRU {x} \n@END_PASS_THRU"},
      {"SELECT 'abc", "SELECT 'abc"},
      {"  \t\n ", ""},
      {"\xC2\xA0SELECT 1\xE3\x80\x80", "SELECT 1"},
      // The scalar functions.
      {"{fn LOG10(100)}", "LOG(100)"},
      {"{fn LOG(100)}", "LN(100)"},
      {"{fn ATAN2(y, x)}", "ATAN2(x,y)"},
      {"{fn LOCATE('b', 'abc')}", "INDEX('abc','b')"},
      {"{fn CONCAT('a', 'b')}", "('a' || 'b')"},
      {"{fn NOW()}", "CURRENT_TIMESTAMP(0)"},
      {"{fn NOW( )}", "CURRENT_TIMESTAMP(0)"},
      {"{fn NOW}", "CURRENT_TIMESTAMP(0)"},
      {"{fn now()}", "CURRENT_TIMESTAMP(0)"},
      {"{fn RAND()}", "(CAST(RANDOM(0, 999999999) AS FLOAT) / 1000000000.0)"},
      {"{fn RAND(7)}", "(CAST(RANDOM(0, 999999999) AS FLOAT) / 1000000000.0)"},
      {"{fn CHAR(65)}", "CHR(65)"},
      // Whole names: CHAR_LENGTH is not CHAR.
      {"{fn CHAR_LENGTH(x)}", "CHAR_LENGTH(x)"},
      {"{fn CONVERT(x, SQL_DOUBLE)}", "CAST(x AS DOUBLE PRECISION)"},
      {"{fn CONVERT(x, binary(4))}", "CAST(x AS BYTE(4))"},
      {"{fn CONVERT(x, SQL_VARBINARY(9))}", "CAST(x AS VARBYTE(9))"},
      {"{fn CONVERT(x, varchar(10))}", "CAST(x AS VARCHAR(10))"},
      {"{fn CONVERT(x, SQL_TINYINT)}", "CAST(x AS BYTEINT)"},
      {"{fn TIMESTAMPADD(SQL_TSI_MONTH, 2, ts)}", "ADD_MONTHS(ts,2)"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 2, ts)}", "((ts) + (2) * INTERVAL '1' DAY)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR, t1, t2)}", "CAST((((t2) - (t1)) HOUR) AS INTEGER)"},
      {"{fn INSERT(a, 1, 2, b)}", "VUZUZIR.ESCINSERT(a,1,2,b)"},
      {"{fn SPACE(3)}", "RPAD('', 3)"},
      {"{fn SUBSTRING(s, 2, 3)}", "SUBSTRING(s FROM 2 FOR 3)"},
      {"{fn LEFT(s, 2)}", "SUBSTRING(s FROM 1 FOR 2)"},
      {"{fn DIFFERENCE(a, b)}", "(4 - EDITDISTANCE(SOUNDEX(a),SOUNDEX(b)))"},
      {"{fn RIGHT('abc', 2)}", "VUZUZIR.ESCRIGHT('abc',2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(native(c.in), c.out) << c.in;
  // Must follow the loop, whose last case expects the VUZUZIR.ESCRIGHT form. From this version
  // number the call is passed on under its own name, and the space after the comma survives
  // because the text is copied rather than rebuilt from trimmed arguments.
  conn.m_config.M_uDatabaseVersionNumber = 151000;
  EXPECT_EQ(native("{fn RIGHT('abc', 2)}"), "RIGHT('abc', 2)");
}

// The keyword must be followed by white space, so "{d'...'}" is unrecognized, and an outer join
// may hold one pair of parentheses but not two side by side. RAND accepts zero or one argument,
// yet its message says 1, because the count message names just the first allowed count.
TEST_F(Escapes, MalformedEscapesAreRefused) {
  struct Case {
    std::string_view in, message;
  } cases[] = {
      {"SELECT 1 }", "Unexpected escape syntax character }"},
      {"{d'2024-01-31'}", "Unrecognized escape syntax {d'2024-01-31'}"},
      {"x {y}", "Unrecognized escape syntax {y}"},
      {"{oj a LEFT JOIN b ON (a.x = b.x) AND (a.y = b.y)}", "Too many pairs of parentheses inside escape syntax"},
      {"{fn LENGTH(x}", "Too many open parentheses inside escape syntax"},
      {"{oj a JOIN b ON a.x = b.x)}", "Too many close parentheses inside escape syntax"},
      {"{fn NOW()", "Missing escape syntax character }"},
      {"{fn CONCAT('a')}", "Escape function CONCAT expected 2 argument(s) but 1 argument(s) were provided"},
      {"{fn RAND(1, 2)}", "Escape function RAND expected 1 argument(s) but 2 argument(s) were provided"},
      {"{fn SUBSTRING(s, 2)}", "Escape function SUBSTRING expected 3 argument(s) but 2 argument(s) were provided"},
  };
  for (const auto& c : cases) {
    kv::Error e = translate(c.in);
    EXPECT_THAT(e.Text(), HasSubstr(std::string(c.message))) << c.in;
    EXPECT_THAT(e.Text(), HasSubstr("[Korvelin SQL Driver]"));
    // The rows object is new for each case, so an empty text shows that the refused translation
    // stored nothing.
    EXPECT_EQ(rows->Options().m_sNativeSQL, "");
  }
}

// The steps build on each other through the shared connection: autocommit, transaction mode,
// session values and stored errors set here are read by later translations.
TEST_F(Escapes, DriverFunctionsSetTheirFields) {
  // With korvelin_nativesql the request is marked as not to be executed, and the value of the
  // other function becomes the resulting text.
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_autocommit}"), "true");
  EXPECT_TRUE(rows->Options().m_bNoExecute);
  // The connection setting changes even though the request itself is not executed.
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_autocommit_off}"), "");
  EXPECT_FALSE(conn.m_bAutoCommit);
  // Reads back the value left by the previous translation, and shows that function names match in
  // either case.
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn KORVELIN_AUTOCOMMIT}"), "false");
  conn.m_bAutoCommit = true;
  // The request that switches autocommit off is itself still committed.
  EXPECT_EQ(native("{fn korvelin_autocommit_off}INSERT INTO t VALUES (1)"), "INSERT INTO t VALUES (1)");
  EXPECT_TRUE(rows->Options().m_bCommitRequest);
  EXPECT_FALSE(conn.m_bAutoCommit);
  // Autocommit is off at this point, so translate() seeded the commit flag with false; the true
  // value below comes from the block.
  EXPECT_EQ(native("{fn korvelin_commit}"), "");
  EXPECT_TRUE(rows->Options().m_bCommitRequest);

  // The transaction mode chooses the rollback command: ABORT for this mode, ROLLBACK for ANSI.
  // ANSI then stays set for the TRANSACTION_MODE check further down.
  conn.m_params.M_sTMode = "KORV";
  EXPECT_EQ(native("{fn korvelin_rollback}"), "ABORT");
  EXPECT_TRUE(rows->Options().m_bBypassTxCommands);
  conn.m_params.M_sTMode = "ANSI";
  EXPECT_EQ(native("{fn korvelin_rollback}"), "ROLLBACK");

  // Blocks vanish from the text but the space after the first one stays: trimming does not reach
  // white space that becomes leading only once a block is gone.
  EXPECT_EQ(native("{fn korvelin_rpo(S)} sel 1{fn korvelin_rpo(E)}"), " sel 1");
  EXPECT_EQ(rows->Options().m_byRPO, 'E');  // the later block wins
  EXPECT_EQ(native("{fn korvelin_lobselect(S)}{fn korvelin_clobtranslate(U)}"), "");
  EXPECT_EQ(rows->Options().m_byLOBSelect, 'S');
  EXPECT_EQ(rows->Options().m_byCLOBTranslate, 'U');
  // The handle is 2^64 - 1, the largest value of a 64-bit unsigned field, so parsing through a
  // signed or narrower type would fail here.
  EXPECT_EQ(native("{fn korvelin_sessions(8)}{fn korvelin_rows_handle(18446744073709551615)}"), "");
  EXPECT_EQ(rows->Bulk().m_uSessions, 8u);
  EXPECT_EQ(rows->Options().m_uRowsHandle, 18446744073709551615u);
  EXPECT_EQ(native("{fn korvelin_error_query_count(3)}{fn korvelin_error_query_interval(9)}"
                   "{fn korvelin_error_table_1_suffix(_e1)}{fn korvelin_error_table_2_suffix(_e2)}"
                   "{fn korvelin_error_table_database(db)}"),
            "");
  EXPECT_EQ(rows->Bulk().m_uErrorQueryCount, 3u);
  EXPECT_EQ(rows->Bulk().m_uErrorQueryInterval, 9u);
  EXPECT_EQ(rows->Bulk().m_sErrorTable1Suffix, "_e1");
  EXPECT_EQ(rows->Bulk().m_sErrorTable2Suffix, "_e2");
  EXPECT_EQ(rows->Bulk().m_sErrorTableDatabase, "db");
  // Inside single quotes a doubled quote stands for one, so '''' yields the single character '.
  EXPECT_EQ(native("{fn korvelin_field_sep('|')}{fn korvelin_field_quote('''')}"), "");
  EXPECT_EQ(rows->Csv().m_sFieldSeparator, "|");
  EXPECT_EQ(rows->Csv().m_sFieldQuote, "'");
  // A comma inside quotes reaches the function whole instead of separating two arguments.
  EXPECT_EQ(native("{fn korvelin_field_sep(',')}"), "");
  EXPECT_EQ(rows->Csv().m_sFieldSeparator, ",");
  // The path keeps its quotes as written, unlike the delimiters above, whose quotes are removed.
  EXPECT_EQ(native("{fn korvelin_read_csv('in.csv')}INSERT INTO t VALUES (?)"), "INSERT INTO t VALUES (?)");
  EXPECT_EQ(rows->Csv().m_sCSVPathName, "'in.csv'");
  EXPECT_EQ(native("{fn korvelin_fake_result_sets}{fn korvelin_posixlt_on}{fn korvelin_failfast}"
                   "{fn korvelin_untrusted}{fn korvelin_try_pourwell}{fn korvelin_require_drawwell}"),
            "");
  EXPECT_TRUE(rows->Options().m_bFakeResultSets && rows->Options().m_bPOSIXlt && rows->Options().m_bFailFast &&
              rows->Options().m_bUntrusted && rows->Bulk().m_bTryPourwell && rows->Bulk().m_bRequireDrawwell);
  EXPECT_EQ(native("{fn korvelin_fake_result_sets_off}{fn korvelin_posixlt_off}"), "");
  EXPECT_FALSE(rows->Options().m_bFakeResultSets || rows->Options().m_bPOSIXlt);

  // Known values are put on the connection so that the reporting functions below have something
  // definite to return.
  conn.m_uSessionNo = 4711;
  conn.m_uLogonSequenceNumber = 99;
  conn.m_config.M_uAMPCount = 12;
  conn.m_config.M_sDatabaseVersion = "17.20.03.01";
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_driver_version}"), "17.20.7");
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_session_number}"), "4711");
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_amp_count}"), "12");
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_database_version}"), "17.20.03.01");
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_getloglevel}"), "0");
  // The expected ending ties this test to 64-bit x86 Linux, and the next check ties it to the name
  // of the test program.
  EXPECT_THAT(native("{fn korvelin_nativesql}{fn korvelin_runtime}"), ::testing::EndsWith(" linux amd64"));
  EXPECT_THAT(native("{fn korvelin_nativesql}{fn korvelin_program_name}"), HasSubstr("korvelinsql_statements_test"));
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_logon_sequence_number}"), "99");
  // korvelin_provide puts its value into the text without korvelin_nativesql. For
  // request_scope_send_only it sets a flag and leaves no text.
  EXPECT_EQ(native("{fn korvelin_provide(session_charset_code)}"), "191");
  EXPECT_EQ(native("{fn korvelin_provide(TRANSACTION_MODE)}"), "ANSI");
  EXPECT_EQ(native("{fn korvelin_provide(request_scope_send_only)}"), "");
  EXPECT_TRUE(rows->Options().m_bSendOnly);
  EXPECT_THAT(native("{fn korvelin_provide(CONFIG_RESPONSE)}"), HasSubstr("\"AMPCount\":12,"));

  // Stored errors are looked up by the request text that remains once the blocks are removed, here
  // "INSERT X", and are joined with line feeds.
  conn.m_mapRequestToErrors["INSERT X"] = {"e1", "e2"};
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_get_errors}INSERT X"), "e1\ne2");
  EXPECT_EQ(native("{fn korvelin_nativesql}{fn korvelin_get_warnings}INSERT X"), "");
}

// Empty parentheses count as zero arguments, not as one empty argument. 4294967296 is 2^32, one
// more than a 32-bit unsigned session count can hold. The functions that report errors, warnings
// or the logon sequence number need korvelin_nativesql and exclude one another in the pairs tried
// here.
TEST_F(Escapes, DriverFunctionFailures) {
  struct Case {
    std::string_view in, message;
  } cases[] = {
      {"{fn korvelin_rpo(SE)}", "Invalid argument SE for escape function KORVELIN_RPO"},
      {"{fn korvelin_rpo()}", "Escape function korvelin_rpo expected 1 argument(s) but 0 argument(s) were provided"},
      {"{fn korvelin_sessions(-1)}", "Escape function KORVELIN_SESSIONS requires numeric argument"},
      {"{fn korvelin_sessions(4294967296)}", "Escape function KORVELIN_SESSIONS requires numeric argument"},
      {"{fn korvelin_rows_handle(x)}", "Escape function KORVELIN_ROWS_HANDLE requires numeric argument"},
      {"{fn korvelin_field_sep(|)}", "Escape function KORVELIN_FIELD_SEP has invalid argument |"},
      {"{fn korvelin_field_quote('\n')}", "Escape function KORVELIN_FIELD_QUOTE has invalid argument"},
      {"{fn korvelin_provide(nothing)}", "Unrecognized argument nothing for escape function KORVELIN_PROVIDE"},
      {"{fn korvelin_set_file_exporter(SELECT * FROM t)}",
       "unable to retrieve the DrawwellManager associated with the query 'SELECT * FROM t'"},
      {"{fn korvelin_logon_sequence_number}SELECT 1",
       "Escape function korvelin_nativesql is required with escape function korvelin_logon_sequence_number"},
      {"{fn korvelin_nativesql}{fn korvelin_logon_sequence_number}{fn korvelin_get_errors}",
       "Escape functions korvelin_logon_sequence_number and korvelin_get_errors cannot be used together"},
      {"{fn korvelin_get_errors}x", "Escape function korvelin_nativesql is required with escape function "
                                    "korvelin_get_errors"},
      {"{fn korvelin_nativesql}{fn korvelin_get_errors}{fn korvelin_get_warnings}x",
       "Escape functions korvelin_get_errors and korvelin_get_warnings cannot be used together"},
      {"{fn korvelin_get_warnings}x", "Escape function korvelin_nativesql is required with escape function "
                                      "korvelin_get_warnings"},
  };
  for (const auto& c : cases) EXPECT_THAT(translate(c.in).Text(), HasSubstr(std::string(c.message))) << c.in;
  // The number parser's own error is kept as the cause beneath the driver's message.
  EXPECT_THAT(translate("{fn korvelin_sessions(-1)}").Text(), HasSubstr("Caused by "));
  // A single character means one code point, not one byte: this one takes two bytes in UTF-8 and
  // is accepted. Either kind of quote works, but the opening and closing quotes must match.
  EXPECT_EQ(validateFieldDelimiter("'\xC3\xA9'"), "\xC3\xA9");
  EXPECT_EQ(validateFieldDelimiter("'\xEF\xBF\xBD'"), "");  // U+FFFD
  EXPECT_EQ(validateFieldDelimiter("'ab'"), "");
  EXPECT_EQ(validateFieldDelimiter("\"x\""), "x");
  EXPECT_EQ(validateFieldDelimiter("'x\""), "");
}

TEST_F(Escapes, ExportFileIsTestedAsARegularFile) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("esc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "out.csv").string();
  ASSERT_TRUE(translate("{fn korvelin_write_csv(" + path + ")}SELECT 1").ok());
  EXPECT_EQ(rows->Csv().m_nFileExporterType, 1);
  // Translation alone has already created the file, readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // A directory (or any non-regular file) is refused with 548.
  kv::Error e = translate("{fn korvelin_write_csv(" + dir.string() + ")}SELECT 1");
  EXPECT_THAT(e.Text(), HasSubstr("[Error 548] Escape function KORVELIN_WRITE_CSV specifies an inaccessible file"));
  // Opening a pipe for writing normally blocks until a reader appears, so this case also shows
  // that the refusal comes without waiting.
  std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THAT(translate("{fn korvelin_write_csv(" + fifo + ")}SELECT 1").Text(), HasSubstr("[Error 548]"));
  // Not executed: the path is dropped and nothing is tested.
  std::string unwritable = (dir / "missing" / "x.csv").string();
  ASSERT_TRUE(translate("{fn korvelin_nativesql}{fn korvelin_write_csv(" + unwritable + ")}SELECT 1").ok());
  EXPECT_EQ(rows->Csv().m_sExportPathName, "");
  EXPECT_EQ(rows->Csv().m_nFileExporterType, 0);
  // The same path without korvelin_nativesql is tested, and fails because its parent folder does
  // not exist.
  EXPECT_THAT(translate("{fn korvelin_write_csv(" + unwritable + ")}SELECT 1").Text(), HasSubstr("[Error 548]"));
  std::filesystem::remove_all(dir);
}

// Shows which field each number in a type lands in. A length goes to bytes, a decimal's numbers to
// precision and scale, fractional seconds to scale, and an interval's leading digits to digits.
// "INTERVAL DAY TO SECOND" falls back to 2 leading digits and scale 6, whereas DECIMAL and VARCHAR
// without numbers leave zeros. A time zone changes the code, as in 764 against 772.
TEST_F(Escapes, ParameterDataTypes) {
  struct Case {
    std::string_view type;
    uint16_t code;
    uint8_t precision, scale;
    uint16_t digits;
    uint64_t bytes;
  } cases[] = {
      {"DECIMAL(18,4)", 484, 18, 4, 0, 0},
      {"DECIMAL", 484, 0, 0, 0, 0},
      {"VARCHAR(100)", 448, 0, 0, 0, 100},
      {"VARCHAR", 448, 0, 0, 0, 0},
      {"TIMESTAMP(3) WITH TIME ZONE", 772, 0, 3, 0, 0},
      {"TIMESTAMP", 764, 0, 6, 0, 0},
      {"INTERVAL DAY(4) TO SECOND(2)", 800, 0, 2, 4, 0},
      {"INTERVAL DAY TO SECOND", 800, 0, 6, 2, 0},
      {"INTERVAL SECOND(3,5)", 824, 0, 5, 3, 0},
      {"INTERVAL YEAR (3) TO MONTH", 780, 0, 0, 3, 0},
      {"PERIOD (DATE)", 832, 0, 0, 0, 0},
      {"PERIOD(TIMESTAMP(2) WITH TIME ZONE)", 848, 0, 2, 0, 0},
      {"INTEGER", 496, 0, 0, 0, 0},
      {"BYTE(8)", 692, 0, 0, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Fatal on failure, because the at(2) lookup below throws when the block stored nothing for
    // that index.
    ASSERT_TRUE(translate("{fn korvelin_parameter(2, " + std::string(c.type) + ")}INSERT INTO t VALUES (?, ?)").ok());
    EXPECT_EQ(rows->Options().m_sNativeSQL, "INSERT INTO t VALUES (?, ?)");
    const auto& m = rows->Options().m_mapParameterDataTypes.at(2);
    EXPECT_EQ(m.m_uCookedDataType, c.code);
    EXPECT_EQ(m.m_uPrecision, c.precision);
    EXPECT_EQ(m.m_uScale, c.scale);
    EXPECT_EQ(m.m_uIntervalDigits, c.digits);
    EXPECT_EQ(m.m_uByteCount, c.bytes);
  }
  // A second block for the same index replaces the first, so the BIGINT code 600 is found and not
  // the INTEGER code 496.
  ASSERT_TRUE(translate("{fn korvelin_parameter(2, INTEGER)}{fn korvelin_parameter(2, BIGINT)}").ok());
  EXPECT_EQ(rows->Options().m_mapParameterDataTypes.at(2).m_uCookedDataType, 600);
  // Type names are matched in upper case here, though CONVERT accepts lower case, and the message
  // leaves out the length.
  EXPECT_THAT(translate("{fn korvelin_parameter(1, varchar(10))}").Text(),
              HasSubstr("Invalid data type 'varchar' (parameter index 1) for escape function KORVELIN_PARAMETER"));
  // DATE is refused as a type of its own even though PERIOD (DATE) is accepted.
  EXPECT_THAT(translate("{fn korvelin_parameter(1, DATE)}").Text(), HasSubstr("Invalid data type 'DATE'"));
  EXPECT_THAT(translate("{fn korvelin_parameter(x, INTEGER)}").Text(),
              HasSubstr("Invalid parameter index x for escape function KORVELIN_PARAMETER"));
}

}  // namespace
}  // namespace korvelinsql
