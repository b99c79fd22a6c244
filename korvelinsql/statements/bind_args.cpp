#include "korvelinsql/statements/bind_args.h"

#include "korvelinsql/statements/typed_rows.h"

namespace korvelinsql {

BindHostValue bindHostValueFromSql(const kv::sql::Value& v, const DriverValueReader& reader) {
  return std::visit(
      [&](const auto& x) -> BindHostValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return std::monostate{};
        else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, uint64_t>) {
          // The generic layer carries non-negative integers this way; one
          // that a BIGINT holds binds as one, a larger one is refused.
          if (x <= uint64_t(INT64_MAX)) return int64_t(x);
          return x;
        }
        else if constexpr (std::is_same_v<T, kv::sql::Bytes>) return sharedBytes(x);
        else if constexpr (std::is_same_v<T, std::shared_ptr<const kv::sql::Batch>>) {
          auto rows = std::make_shared<HostBatch>();
          if (x) {
            rows->rows.reserve(x->rows.size());
            for (const auto& row : x->rows) {
              std::vector<BindHostValue> out;
              out.reserve(row.size());
              for (const auto& cell : row) out.push_back(bindHostValueFromSql(cell, reader));
              rows->rows.push_back(std::move(out));
            }
          }
          return std::shared_ptr<const HostBatch>(rows);
        } else {
          // A driver value: the KorvelinValue it carries, a batch of typed
          // rows, else a kind the binding refuses by name.
          if (const KorvelinValue* k = reader ? reader(v) : nullptr) return *k;
          if (auto rows = std::dynamic_pointer_cast<const TypedRows>(x)) return rows;
          return x;
        }
      },
      v);
}

std::vector<NamedValue> bindArgsFromSql(const kv::sql::Args& args, const DriverValueReader& reader) {
  std::vector<NamedValue> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    out.push_back(NamedValue{"", static_cast<int>(i + 1), bindHostValueFromSql(args[i], reader)});
  return out;
}

}  // namespace korvelinsql
