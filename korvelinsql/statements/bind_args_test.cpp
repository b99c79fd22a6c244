/*
 * Runs generic SQL arguments through bindArgsFromSql and then through the validation that binding
 * uses, checking the resulting type codes. Carrier and Opaque are the two kinds of driver value:
 * one the reader recognizes and one it does not. Conversion itself reports no error; unsupported
 * values surface in validateBindValues.
 */
#include "korvelinsql/statements/bind_args.h"

#include <gtest/gtest.h>

#include "korvelinsql/outcome/connection.h"

namespace korvelinsql {
namespace {

struct Carrier : kv::sql::DriverValue {
  KorvelinValue v;
  explicit Carrier(KorvelinValue k) : v(std::move(k)) {}
  std::string String() const override { return v.String(); }
};

// Returns a pointer into the Carrier, valid only while v keeps it alive. Other driver values and
// other kinds give nullptr.
const KorvelinValue* readCarrier(const kv::sql::Value& v) {
  auto* d = std::get_if<std::shared_ptr<const kv::sql::DriverValue>>(&v);
  auto* c = d ? dynamic_cast<const Carrier*>(d->get()) : nullptr;
  return c ? &c->v : nullptr;
}

struct Opaque : kv::sql::DriverValue {
  std::string String() const override { return "?"; }
};

// The generic layer's arguments bind through the host-kind table.
TEST(BindArgs, GenericArgumentsBind) {
  auto batch = std::make_shared<kv::sql::Batch>();
  // The null in the second row must not disturb the column's type, which stays 600 from the
  // int64_t above it.
  batch->rows = {{int64_t{1}, std::string("a")}, {kv::sql::Value{}, std::string("b")}};
  kv::sql::Args args{kv::sql::Value{}, uint64_t{7}, 2.5, std::string("t"), kv::sql::Bytes{1, 2},
                     std::shared_ptr<const kv::sql::DriverValue>(std::make_shared<Carrier>(ParseKorvelinValueDecimal("1.5")))};
  auto named = bindArgsFromSql(args, readCarrier);
  ASSERT_EQ(named.size(), 6u);
  EXPECT_EQ(named[5].ordinal, 6);
  KorvelinConnection con;
  BindContext ctx{con, nullptr, false};
  BindResult r = validateBindValues(ctx, named);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  std::vector<uint16_t> codes;
  for (const auto& n : named) codes.push_back(boundValue(n)->CookedDataType());
  // In argument order: the null shares 448 with the text, and the unsigned 7 fits a BIGINT, so it
  // binds as 600.
  EXPECT_EQ(codes, (std::vector<uint16_t>{448, 600, 480, 448, 688, 484}));

  auto rows = bindArgsFromSql({std::shared_ptr<const kv::sql::Batch>(batch)}, readCarrier);
  ASSERT_TRUE(isBatch(rows));
  BindResult b = validateBatchValues(ctx, rows);
  ASSERT_TRUE(b.err.ok()) << b.err.Text();
  EXPECT_EQ(b.records[0].m_uCookedDataType, 600);

  // Unsigned values beyond BIGINT and other drivers' values are refused by name.
  for (const auto& [arg, text] : std::vector<std::pair<kv::sql::Value, std::string>>{
           {uint64_t{UINT64_MAX}, "unexpected host data type uint64"},
           {std::shared_ptr<const kv::sql::DriverValue>(std::make_shared<Opaque>()), "unexpected host data type driver value"}}) {
    // UINT64_MAX exceeds INT64_MAX and stays unsigned, so validation names it as uint64.
    auto one = bindArgsFromSql({arg}, readCarrier);
    EXPECT_NE(validateBindValues(ctx, one).err.Text().find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace korvelinsql
