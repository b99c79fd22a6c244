/*
 * Holds the process's one query service and the small texts shared by those who report a run.
 * GetInstance and SetInstance go through one slot under one mutex; the slot starts with a service
 * that refuses runs and returns to it when null is set, so callers need no null check.
 */
#include "services/query/query_service.h"

#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kv::query {

std::string SentFilesNotice(const std::vector<std::string>& files) {
  return fmt::format("Files sent to the database: {}\n", fmt::join(files, ", "));
}

std::string ResponseTypeName(ResponseType t) {
  static constexpr const char* kNames[] = {"METADATA",     "ROWCOUNT",  "ACTIVITYCOUNT",
                                           "ENDOFRESULTSET", "ENDOFRESULTS", "CANCELLED",
                                           "EXCEPTION",    "WARNING"};
  // The names stand in the order of the constants, 0 to 7, so a new type needs its name at the
  // same place. Type 9 or -1 gives its number.
  if (t >= 0 && t < static_cast<ResponseType>(std::size(kNames))) return kNames[t];
  return std::to_string(t);
}

nlohmann::ordered_json ColumnMetadata::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (columnNumber != 0) j["columnNumber"] = columnNumber;
  if (!columnName.empty()) j["columnName"] = columnName;
  if (!columnTypeName.empty()) j["columnTypeName"] = columnTypeName;
  if (length != 0) j["length"] = length;
  if (precision != 0) j["precision"] = precision;
  if (scale != 0) j["scale"] = scale;
  if (nullable) j["nullable"] = nullable;
  return j;
}

namespace {

// Stands in until the real service is set: it runs nothing and says so.
class NoQueryService : public QueryService {
 public:
  Error JupyterRunSQL(const std::string&, const std::string&, MessageHandler&, int64_t) override {
    return Error("Unable to run SQL: no query service in this build");
  }
  void Cancel() override {}
  Result<std::string> ReadChunk(const Context&, const std::string&, const std::string&,
                                int64_t) override {
    return Error("Unable to read result chunk: no query service in this build");
  }
};

std::mutex& InstanceMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<QueryService>& InstanceSlot() {
  static std::shared_ptr<QueryService> slot = std::make_shared<NoQueryService>();
  return slot;
}

}  // namespace

// Returns a shared owner, so a caller's service lives on through its call even when SetInstance
// replaces it meanwhile.
std::shared_ptr<QueryService> GetInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  return InstanceSlot();
}

void SetInstance(std::shared_ptr<QueryService> service) {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  InstanceSlot() = service ? std::move(service) : std::make_shared<NoQueryService>();
}

}  // namespace kv::query
