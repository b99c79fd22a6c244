// Test double for the sockets: records every message instead of sending it,
// and builds signed requests as a front end would.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/jupyterkernel/msg_receipt.h"
#include "services/jupyterkernel/wire_message.h"

namespace kv::jupyterkernel::testing {

struct SentMsg {
  Channel channel;
  Frames identities;
  ComposedMsg msg;
};

class RecordingSender : public MessageSender {
 public:
  explicit RecordingSender(std::string key = "") : key_(std::move(key)) {}
  Error Send(Channel channel, Frames frames) override {
    auto d = WireMsgToComposedMsg(frames, key_);
    EXPECT_TRUE(d.ok()) << "the kernel sent a message that does not decode with its own key";
    if (!d.ok()) return fail_;
    SentMsg m{channel, d->identities, d->msg};
    {
      std::lock_guard lock(mu_);
      sent_.push_back(m);
    }
    if (onSend) onSend(m);
    return fail_;
  }
  // Runs after each recorded message (outside the lock), as a peer reacting.
  std::function<void(const SentMsg&)> onSend;
  std::vector<SentMsg> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // "shell:kernel_info_reply", "iopub:status(busy)", ... in sending order.
  std::vector<std::string> Summary() {
    std::vector<std::string> out;
    for (const auto& s : Sent()) {
      std::string t = std::string(ChannelName(s.channel)) + ":" + s.msg.header.msgType;
      if (s.msg.header.msgType == "status") t += "(" + s.msg.content.value("execution_state", "") + ")";
      out.push_back(t);
    }
    return out;
  }
  void FailWith(Error e) { fail_ = std::move(e); }

 private:
  std::string key_;
  std::mutex mu_;
  std::vector<SentMsg> sent_;
  Error fail_;
};

// A request as the front end would send it.
inline ComposedMsg Request(const std::string& type, json content = json::object(),
                           const std::string& id = "req-1") {
  ComposedMsg m;
  m.header = MsgHeader{id, "alice", "sess-9", type, "5.3", "2024-01-02T03:04:05Z"};
  m.metadata = json::object();
  m.content = std::move(content);
  return m;
}

// The full multipart form of `m` behind one identity, signed with `key`.
inline Frames Wire(const ComposedMsg& m, const std::string& key, const std::string& identity = "client-1") {
  Frames f{identity, kDelimiter};
  auto w = ToWireMsg(m, key);
  EXPECT_TRUE(w.ok());
  for (auto& x : *w) f.push_back(x);
  return f;
}

}  // namespace kv::jupyterkernel::testing
