#include "korvelinsql/outcome/outcome_parcels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvelinsql/outcome/connection.h"
#include "korvelinsql/outcome/driver_errors.h"

namespace korvelinsql {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes parcel(uint16_t flavor, const Bytes& body) { return cat({be16(flavor), be16(uint16_t(body.size() + 4)), body}); }

Bytes errorParcel(uint16_t flavor, uint16_t stmt, uint16_t code, std::string_view msg) {
  return parcel(flavor, cat({be16(stmt), be16(0), be16(code), be16(uint16_t(msg.size())), str(msg)}));
}
Bytes warningItem(uint16_t code, std::string_view msg) {
  Bytes content = cat({be16(code), be16(42), be32(uint32_t(msg.size())), str(msg)});
  return cat({be16(1), be32(uint32_t(content.size())), content});
}
Bytes stmtStatus(uint8_t status, uint32_t stmt, std::initializer_list<Bytes> items) {
  Bytes body = cat({{status, 3}, be16(0), be32(stmt), be16(0), be16(5), be32(0), be32(77), be32(2), be32(0)});
  for (const auto& i : items) body.insert(body.end(), i.begin(), i.end());
  return parcel(PCLSTMTSTATUS, body);
}
Bytes response(const Bytes& parcels) {
  Bytes h(52, 0);
  h[0] = 3;
  h[1] = 2;
  h[2] = kKindLogoff;
  h[9] = uint8_t(parcels.size());
  return cat({h, parcels});
}

class OutcomeParcels : public ::testing::Test {
 protected:
  OutcomeParcels() { conn.m_uSessionNo = 1234; }
  KorvelinConnection conn;
};

TEST_F(OutcomeParcels, SuccessFieldsAndWarning) {
  Bytes p = parcel(PCLSUCCESS, cat({be16(3), be32(0x01020304), be16(7), be16(9), be16(5), be16(2), str("hm")}));
  auto s = processSuccessParcel(conn, p);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->statementNumber, 3);
  EXPECT_EQ(s->activityCount, 0x01020304u);
  EXPECT_EQ(s->warningCode, 7);
  EXPECT_EQ(s->activityType, 5);
  EXPECT_EQ(s->warningMsg, "hm");
  EXPECT_EQ(s->warningText, "[Korvelin Database] [Warning 7] hm");

  Bytes quiet = parcel(PCLSUCCESS, cat({be16(1), be32(1), be16(0), be16(0), be16(0), be16(0)}));
  auto q = processSuccessParcel(conn, quiet);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->warningText, "");
}

TEST_F(OutcomeParcels, MalformedBodiesAreErrorsNotReads) {
  Bytes shortBody = parcel(PCLSUCCESS, cat({be16(1), be32(1)}));
  Bytes msgPastEnd = parcel(PCLSUCCESS, cat({be16(1), be32(1), be16(0), be16(0), be16(0), be16(200), str("x")}));
  for (const auto& p : {shortBody, msgPastEnd}) {
    auto s = processSuccessParcel(conn, p);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().Text(), HasSubstr("Malformed PCLSUCCESS parcel"));
  }
  Bytes errShort = parcel(PCLERROR, cat({be16(1), be16(0), be16(3807)}));
  EXPECT_FALSE(processErrorParcel(conn, {}, errShort).err.ok());
  Bytes itemPastEnd = stmtStatus(0, 1, {cat({be16(1), be32(1000), be16(0)})});
  EXPECT_THAT(processStatementStatusParcel(conn, itemPastEnd).err.Text(), HasSubstr("item length 1000"));
}

TEST_F(OutcomeParcels, ErrorParcel3514IsWarning) {
  auto o = processErrorParcel(conn, {}, errorParcel(PCLERROR, 1, 3514, "W"));
  EXPECT_TRUE(o.err.ok());
  EXPECT_EQ(o.warningCode, 3514);
  EXPECT_EQ(o.warningMsg, "W");
  EXPECT_EQ(o.warningText, "[Korvelin Database] [Warning 3514] W");
  auto empty = processErrorParcel(conn, {}, errorParcel(PCLFAILURE, 1, 3514, ""));
  EXPECT_TRUE(empty.err.ok());
  EXPECT_EQ(empty.warningText, "");
}

TEST_F(OutcomeParcels, ErrorParcelChainsAfterPrior) {
  kv::Error prior("[Version 17.20.7] [Session 1234] [Korvelin Database] [Error 2631] earlier");
  auto o = processErrorParcel(conn, prior, errorParcel(PCLERROR, 1, 3807, "Object 'x' does not exist."));
  ASSERT_FALSE(o.err.ok());
  EXPECT_EQ(o.warningCode, 0);
  EXPECT_EQ(o.warningText, "");
  EXPECT_THAT(o.err.Text(),
              StartsWith("[Version 17.20.7] [Session 1234] [Korvelin Database] [Error 3807] Object 'x' does not exist."
                         "\n at "));
  EXPECT_THAT(o.err.Text(), HasSubstr("\nCaused by " + prior.Text()));
  EXPECT_EQ(getErrorCode(o.err), 3807);

  auto d = retrieveErrorParcelDetails(conn, errorParcel(PCLFAILURE, 9, 2631, "dl"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->statementNumber, 9);
  EXPECT_EQ(d->errorCode, 2631);
  EXPECT_EQ(d->message, "dl");
}

TEST_F(OutcomeParcels, StatementStatusWarningsJoined) {
  auto o = processStatementStatusParcel(
      conn, stmtStatus(0, 4, {warningItem(11, "first"), cat({be16(9), be32(2), be16(0)}), warningItem(22, "second")}));
  ASSERT_TRUE(o.err.ok()) << o.err.Text();
  EXPECT_EQ(o.statementNumber, 4u);
  EXPECT_EQ(o.activityType, 5);
  EXPECT_EQ(o.activityCount, 77u);
  EXPECT_EQ(o.lastWarningCode, 22);
  EXPECT_EQ(o.lastWarningMsg, "second");
  EXPECT_EQ(o.warningTexts, "[Korvelin Database] [Warning 11] first\n[Korvelin Database] [Warning 22] second");

  auto silent = processStatementStatusParcel(conn, stmtStatus(0, 4, {warningItem(11, "first"), warningItem(33, "")}));
  EXPECT_EQ(silent.lastWarningCode, 33);
  EXPECT_EQ(silent.lastWarningMsg, "first");
  EXPECT_EQ(silent.warningTexts, "[Korvelin Database] [Warning 11] first");
}

TEST_F(OutcomeParcels, StatementStatusFailure) {
  auto o = processStatementStatusParcel(conn, stmtStatus(2, 1, {warningItem(11, "ignored")}));
  ASSERT_FALSE(o.err.ok());
  EXPECT_THAT(o.err.Text(), StartsWith("[Version 17.20.7] [Session 1234] [Korvelin SQL Driver] [Error 549] The Korvelin "
                                       "Database reported non-successful status code 2 for statement 1\n at "));
  EXPECT_EQ(o.statementNumber, 1u);
  EXPECT_EQ(o.lastWarningCode, 0);
  EXPECT_EQ(o.warningTexts, "");
}

TEST_F(OutcomeParcels, MessageJudgedByFirstParcel) {
  Bytes lsn = parcel(PCLLSN, be32(5));
  struct Case {
    const char* name;
    Bytes message;
    bool refuse;
    const char* wantError;  // empty: none
  } cases[] = {
      {"success", response(parcel(PCLSUCCESS, cat({be16(1), be32(1), be16(0), be16(0), be16(0), be16(0)}))), true, ""},
      {"failed status still passes", response(stmtStatus(2, 1, {})), true, ""},
      {"status then more", response(cat({stmtStatus(0, 1, {}), lsn})), true, ""},
      {"failure", response(errorParcel(PCLFAILURE, 1, 3514, "w")), true, "[Korvelin Database] [Error 3514] w"},
      {"unexpected refused", response(lsn), true, "Logoff Response message contains unexpected parcel PCLLSN 89"},
      {"unexpected accepted", response(lsn), false, ""},
      {"unknown flavor", response(parcel(99, {})), true, "contains unexpected parcel unknown 99"},
      {"no parcel", response({}), true, "contains no parcel"},
      {"broken parcel", response(Bytes{0, 8, 0, 90}), true, "is malformed"},
  };
  for (const auto& c : cases) {
    kv::Error e = processMessageSuccessOrError(conn, c.message, c.refuse);
    if (std::string_view(c.wantError).empty())
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.Text();
    else
      EXPECT_THAT(e.Text(), HasSubstr(c.wantError)) << c.name;
  }
}

TEST_F(OutcomeParcels, LSNStored) {
  ASSERT_TRUE(processLSNParcel(conn, parcel(PCLLSN, be32(0xCAFE))).ok());
  EXPECT_EQ(conn.m_uLogonSequenceNumber, 0xCAFEu);
  EXPECT_FALSE(processLSNParcel(conn, parcel(PCLLSN, be16(1))).ok());
}

}  // namespace
}  // namespace korvelinsql
