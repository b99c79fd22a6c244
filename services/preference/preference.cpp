/*
 * Serves preferences by fetching a DAO from the factory for each operation and turning its
 * failures into the service's own errors. Reads of one key, writes and deletes go to the store and
 * leave the in-memory snapshot alone; only ReadAllPreferences replaces it. The mutex covers just
 * the snapshot pointer, so no store access happens while it is held.
 */
#include "services/preference/preference.h"

#include "services/dao/factory/factory.h"
#include "services/dao/preference/preference_dao.h"
#include "services/logging/logging.h"
#include "util/passwordmasking/password_masking.h"

namespace kv::preference {

namespace {

// The factory's result is cast to the type that belongs to kDAOName; if the two stop matching,
// any_cast throws instead of returning an error.
kv::Result<dao::preference::DAO> getPreferenceDAO(const Context& ctx) {
  auto d = dao::factory::Factory{}.GetDAO("Service", ctx, dao::preference::kDAOName);
  if (!d.ok()) {
    Error e = d.error().Wrap("Can't get Preference DAO");
    log::Errorf("{}", e);
    return e;
  }
  return std::any_cast<dao::preference::DAO>(*d);
}

// Gives text of the form map[k1:v1 k2:v2], in key order because the map is sorted. Values pass
// through LoggedValue, so this text and not the raw map belongs in the log.
std::string SnapshotText(const std::map<std::string, std::string>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + LoggedValue(k, v);
  }
  return out + "]";
}

}  // namespace

const Error& ErrKeyNotFound() {
  static const Error e("Key Not Found");
  return e;
}

Service& Service::GetInstance() {
  // The initialiser runs once, and other threads wait for it. snapshot_ can be read without the
  // lock here because no one else has the pointer yet. If the store cannot be read, the service
  // still starts, with an empty snapshot.
  static Service* s = [] {
    auto* svc = new Service();  // lives until the process ends
    svc->ReadAllPreferences(Context::Background());
    log::Debugf("Initial Preferences read in: {}", SnapshotText(*svc->snapshot_));
    return svc;
  }();
  return *s;
}

kv::Result<std::string> Service::GetPreference(const Context& ctx, const std::string& key) {
  log::Debugf("Preferences GetPreference, key = {}", key);
  auto dao = getPreferenceDAO(ctx);
  // A missing DAO and a failed read end in the same error, so callers cannot tell a lost store
  // from an absent key.
  kv::Result<std::string> v = dao.ok() ? dao->ReadByID(ctx, key) : kv::Result<std::string>(dao.error());
  if (!v.ok()) {
    log::Debugf("Preference not found");
    return ErrKeyNotFound();
  }
  return v;
}

Snapshot Service::GetAllPreferences(const Context& ctx) {
  ReadAllPreferences(ctx);
  // Locked only after ReadAllPreferences has released the mutex, which is not recursive. If
  // another thread refreshes in between, its newer snapshot is returned.
  std::lock_guard l(mu_);
  log::Debugf("Size of preferences = {}", snapshot_->size());
  return snapshot_;
}

// Fills a new map and swaps it in at the end. A failure is logged but not returned, and the map
// then replaces the old snapshot while still empty.
void Service::ReadAllPreferences(const Context& ctx) {
  log::Debugf("Read all Preferences");
  auto fresh = std::make_shared<std::map<std::string, std::string>>();
  auto dao = getPreferenceDAO(ctx);
  if (dao.ok()) {
    auto all = dao->ReadAll(ctx);
    if (all.ok()) {
      for (const auto& p : *all) (*fresh)[p.Key] = p.Value;
    } else {
      log::Errorf("{}", all.error().Wrap("Read All Preferences error"));
    }
  }
  std::lock_guard l(mu_);
  snapshot_ = std::move(fresh);
}

Error Service::WritePreference(const Context& ctx, const std::string& key, const std::string& value) {
  // A preference may hold a token: its value is logged only masked.
  log::Debugf("Write Preference Key='{}', Value='{}'\n", key, LoggedValue(key, value));
  dao::preference::Preference p{key, value};
  auto dao = getPreferenceDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto r = dao->Create(ctx, p);
  if (!r.ok()) {
    Error e = r.error().Wrap("Write Preference error");
    log::Errorf("{}", e);
    return e;
  }
  return {};
}

Error Service::DeletePreference(const Context& ctx, const std::string& key) {
  log::Debugf("Delete Preference, key= {}", key);
  auto dao = getPreferenceDAO(ctx);
  if (!dao.ok()) return dao.error();
  auto r = dao->Delete(ctx, key);
  if (!r.ok()) {
    Error e = r.error().Wrap("Delete Preference error");
    log::Errorf("{}", e);
    return e;
  }
  return {};
}

}  // namespace kv::preference
