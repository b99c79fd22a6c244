// The Jupyter connection file and the hosted-deployment environment that
// the kernel copies into the registry when it starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kv::jupyterkernel {

struct ConnectionInfo {
  std::string signatureScheme;  // read, not used: the key alone decides signing
  std::string transport;
  int64_t stdinPort = 0;
  int64_t controlPort = 0;
  int64_t iopubPort = 0;
  int64_t hbPort = 0;
  int64_t shellPort = 0;
  std::string key;
  std::string ip;

  // The endpoint jupyter_client connects to: "tcp://<ip>:<port>" (an IPv6
  // address in brackets), "ipc://<ip>-<port>" (the ip is a path there),
  // "<transport>://<ip>:<port>" for any other transport.
  std::string Endpoint(int64_t port) const;
  bool IsIPC() const { return transport == "ipc"; }
};

// Decodes the file's JSON. Unknown keys are ignored; missing ones stay
// empty or zero; a value of the wrong kind is an error.
Result<ConnectionInfo> ParseConnectionInfo(std::string_view text);
Result<ConnectionInfo> ReadConnectionFile(const std::string& path);

// The default site profile name: "<first host label>_Quillon" for a site URL
// with a dotted host, else "Quillon".
std::string SiteProfileName(std::string_view siteURL);

// Logs the hosted-deployment variables (the access token by length only) and
// sets their registry keys, then `SiteProfileName`.
void CopyDeploymentEnvironment();

}  // namespace kv::jupyterkernel
