// The preference service: the user's lasting key/value settings, over the
// preference DAO of the store. GetPreference always reads the table; the
// snapshot of all preferences is replaced whole by each ReadAllPreferences,
// so a caller holding an older snapshot keeps reading it unchanged.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/context.h"
#include "util/error.h"

namespace kv::preference {

using Snapshot = std::shared_ptr<const std::map<std::string, std::string>>;

// "Key Not Found": every failed GetPreference returns exactly this value.
const Error& ErrKeyNotFound();

class Service {
 public:
  // The first call builds the service and reads every preference.
  static Service& GetInstance();

  kv::Result<std::string> GetPreference(const Context& ctx, const std::string& key);
  Snapshot GetAllPreferences(const Context& ctx);
  void ReadAllPreferences(const Context& ctx);
  Error WritePreference(const Context& ctx, const std::string& key, const std::string& value);
  Error DeletePreference(const Context& ctx, const std::string& key);

 private:
  Service() = default;
  std::mutex mu_;
  Snapshot snapshot_ = std::make_shared<const std::map<std::string, std::string>>();
};

}  // namespace kv::preference
