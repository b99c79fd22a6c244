/*
 * Answers connect requests for one stored profile and keeps, under mu_, whether it is connected
 * and active. The first request with the right password connects; later ones are answered as
 * already connected without a password check. A failed request leaves the state as it was.
 */
#include "tests/scriptedquery/scripted_connect.h"

namespace kv::scripted {

jupyterkernel::magics::ConnectionAnswer ScriptedConnect::HandleConnectionRequest(
    const jupyterkernel::magics::ConnectionRequest& r) {
  std::lock_guard<std::mutex> lock(mu_);
  jupyterkernel::magics::ConnectionAnswer a;
  if (r.profile != "prod") {
    a.error = Error::Format("Connection '{}' does not exist", r.profile);
    return a;
  }
  a.connectionID = "conn-1";
  if (connected_) {
    a.alreadyConnected = true;
    // Once active, the connection stays so: a later request without makeActive does not clear it.
    active_ = active_ || r.makeActive;
    a.active = active_;
    return a;
  }
  a.defaultDatabase = r.database.empty() ? "demo" : r.database;
  if (r.user.empty()) a.user = "demo";
  if (r.password.empty()) {
    a.error = Error("Password is required");
  } else if (r.password != "secret") {
    a.error = Error("[Error 8017] The UserId, Password or Account is invalid.");
  } else {
    connected_ = true;
    active_ = r.makeActive;
    a.active = active_;
  }
  return a;
}

std::string ScriptedConnect::CurrentDatabase() {
  std::lock_guard<std::mutex> lock(mu_);
  return connected_ ? "demo" : "";
}

}  // namespace kv::scripted
