// The kernel's five ZeroMQ sockets. ZeroMQ sockets are not thread-safe, so:
// the thread that calls Serve owns the shell, control and stdin ROUTER
// sockets; other threads hand it messages for them through a queue and an
// inproc wake-up and wait until the message is sent. The PUB socket is used
// under its own lock from any thread. The heartbeat REP socket lives on a
// thread of its own and echoes every ping frame for frame.
//
// A send from another thread waits until the I/O thread has sent it (so its
// error reaches the caller and messages keep their order); therefore code
// running on the loop must never wait for a task that sends on the shell or
// stdin socket.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <zmq.hpp>

#include "services/jupyterkernel/connection_info.h"
#include "services/jupyterkernel/message_loop.h"
#include "services/jupyterkernel/msg_receipt.h"
#include "util/error.h"

namespace kv::jupyterkernel {

class ZmqKernelSockets : public MessageSender {
 public:
  // Creates and binds the sockets (shell, control, stdin, iopub, heartbeat,
  // in that order). A port of 0 binds a free port (see BoundPort).
  static Result<std::shared_ptr<ZmqKernelSockets>> Bind(const ConnectionInfo& info);

  ZmqKernelSockets(const ZmqKernelSockets&) = delete;
  ZmqKernelSockets& operator=(const ZmqKernelSockets&) = delete;
  ~ZmqKernelSockets() override;

  enum class Which { kShell, kControl, kStdin, kIOPub, kHeartbeat };
  int BoundPort(Which w) const;

  Error Send(Channel channel, Frames frames) override;

  void StartHeartbeat();

  // Receives on the request sockets on the calling thread and passes each
  // receipt to `onReceived` until it returns true. Queued sends are flushed
  // before Serve returns; later sends from other threads fail.
  // The frames lie in ZeroMQ's buffers, valid during the call only.
  using Receiver = std::function<bool(RequestSocket, const Result<FrameViews>&)>;
  void Serve(const Receiver& onReceived);
  // Ends Serve from any thread as a shutdown request would (before Serve
  // has begun: it returns at once).
  void EndServe();

  // Closes every socket, giving pending output a bounded time to leave, and
  // stops the heartbeat. Idempotent.
  void Close();

 private:
  ZmqKernelSockets();
  struct Pending {
    Channel channel;
    Frames frames;
    std::promise<Error> done;
  };
  Error sendOn(zmq::socket_t& s, const Frames& frames);
  zmq::socket_t& socketFor(Channel c);
  void drainQueue();

  zmq::context_t ctx_;
  zmq::socket_t shell_, control_, stdin_, iopub_, hb_;
  // Wakes the I/O thread when another thread queues a send: an eventfd,
  // which costs one system call a side where a socket pair costs more.
  int wakeFd_ = -1;
  int ports_[5] = {0, 0, 0, 0, 0};

  std::mutex pubMu_;
  bool pubClosed_ = false;

  std::mutex queueMu_;  // guards queue_, serving_, the writes to wakeFd_
  std::deque<Pending> queue_;
  bool serving_ = false;
  bool endRequested_ = false;
  std::thread::id ioThread_;

  std::thread heartbeat_;
  bool closed_ = false;
};

}  // namespace kv::jupyterkernel
