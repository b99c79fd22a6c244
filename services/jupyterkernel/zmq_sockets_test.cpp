// The transport over real sockets on the loopback address: a front end's
// DEALER gets replies sent from the loop's own thread and from another
// thread, and the heartbeat echoes frame for frame.
#include "services/jupyterkernel/zmq_sockets.h"

#include <thread>

#include <gtest/gtest.h>
#include <zmq_addon.hpp>

#include "internal/config/registry.h"
#include "services/jupyterkernel/recording_sender_test_util.h"

namespace kv::jupyterkernel {
namespace {

using testing::Request;
using testing::Wire;

// Receives one multipart message, failing the test (not hanging) if none
// comes within a generous bound.
Frames recvFrames(zmq::socket_t& s) {
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  zmq::poll(&item, 1, std::chrono::seconds(20));
  if (!(item.revents & ZMQ_POLLIN)) {
    ADD_FAILURE() << "no message arrived";
    return {};
  }
  std::vector<zmq::message_t> parts;
  (void)zmq::recv_multipart(s, std::back_inserter(parts));
  Frames out;
  for (auto& p : parts) out.emplace_back(static_cast<const char*>(p.data()), p.size());
  return out;
}

void sendFrames(zmq::socket_t& s, const Frames& f) {
  std::vector<zmq::const_buffer> bufs;
  for (const auto& x : f) bufs.push_back(zmq::buffer(x));
  ASSERT_TRUE(zmq::send_multipart(s, bufs));
}

TEST(ZmqKernelSockets, RepliesFromAnyThreadAndHeartbeat) {
  config::Registry::Instance().Reset();
  ConnectionInfo info;
  info.transport = "tcp";
  info.ip = "127.0.0.1";
  info.key = "k";
  auto bound = ZmqKernelSockets::Bind(info);
  ASSERT_TRUE(bound.ok()) << bound.error().Text();
  auto sockets = *bound;
  sockets->StartHeartbeat();

  std::vector<std::thread> cells;
  ShellHandlers h;
  h.execute = [&cells](const MsgReceipt& r) {
    cells.emplace_back([r] { EXPECT_TRUE(r.Reply("execute_reply", json{{"status", "ok"}}).ok()); });
  };
  ShellDispatcher dispatcher(std::move(h));
  MessageLoop loop(SocketGroup{sockets, "k"}, dispatcher);
  std::thread io([&] {
    sockets->Serve([&](RequestSocket from, const Result<FrameViews>& got) { return loop.OnReceived(from, got); });
  });

  zmq::context_t ctx;
  auto endpoint = [](int port) { return "tcp://127.0.0.1:" + std::to_string(port); };
  zmq::socket_t shell(ctx, zmq::socket_type::dealer);
  shell.set(zmq::sockopt::routing_id, "front");
  shell.set(zmq::sockopt::linger, 0);
  shell.connect(endpoint(sockets->BoundPort(ZmqKernelSockets::Which::kShell)));
  zmq::socket_t control(ctx, zmq::socket_type::dealer);
  control.set(zmq::sockopt::routing_id, "front");
  control.set(zmq::sockopt::linger, 0);
  control.connect(endpoint(sockets->BoundPort(ZmqKernelSockets::Which::kControl)));
  zmq::socket_t hb(ctx, zmq::socket_type::req);
  hb.set(zmq::sockopt::linger, 0);
  hb.connect(endpoint(sockets->BoundPort(ZmqKernelSockets::Which::kHeartbeat)));

  sendFrames(hb, {"ping", "", "three"});
  EXPECT_EQ(recvFrames(hb), (Frames{"ping", "", "three"}));

  auto replyType = [](const Frames& f) {
    auto d = WireMsgToComposedMsg(Frames(f.begin(), f.end()), "k");
    return d.ok() ? d->msg.header.msgType : "undecodable: " + d.error().Text();
  };
  // DEALER frames start at the delimiter: the ROUTER strips our identity.
  auto dealerWire = [](const std::string& type, const std::string& key) {
    Frames f = Wire(Request(type), key);
    f.erase(f.begin());
    return f;
  };
  sendFrames(shell, dealerWire("kernel_info_request", "wrong"));
  sendFrames(shell, dealerWire("kernel_info_request", "k"));
  EXPECT_EQ(replyType(recvFrames(shell)), "kernel_info_reply");  // the forged one got nothing
  sendFrames(shell, dealerWire("execute_request", "k"));
  EXPECT_EQ(replyType(recvFrames(shell)), "execute_reply");  // sent from the cell's thread

  sendFrames(control, dealerWire("shutdown_request", "k"));
  EXPECT_EQ(replyType(recvFrames(shell)), "shutdown_reply");
  io.join();
  for (auto& t : cells) t.join();
  sockets->Close();
  EXPECT_FALSE(sockets->Send(Channel::kShell, {"x"}).ok());  // closed
}

}  // namespace
}  // namespace kv::jupyterkernel
