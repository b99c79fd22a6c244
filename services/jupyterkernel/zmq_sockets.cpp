// ZeroMQ transport of the kernel. cppzmq reports failures by throwing
// zmq::error_t; every such exception is caught here and becomes an Error.
#include "services/jupyterkernel/zmq_sockets.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>
#include <zmq_addon.hpp>

#include "services/jupyterkernel/shell_handler.h"
#include "services/logging/logging.h"
#include "util/wiping.h"

namespace kv::jupyterkernel {
namespace {

// What any local peer that reaches a port can make the kernel hold before
// a signature proves it holds the key. ZeroMQ keeps a multipart message
// whole, every part of it, before the kernel sees its first part, and keeps
// up to the receive high-water mark of such messages per peer; it has no
// limit on the parts of one message nor on the peers. So each bound is the
// least a front end needs:
// - a part of a request is at most 16 MiB: the cell's text is the largest
//   part a front end sends (the notebook server's WebSocket takes messages
//   of at most 10 MiB; the kernel has no comms, so no buffers); a peer that
//   announces more is cut off at the part's header, before ZeroMQ allocates;
constexpr int64_t kMaxRequestPartBytes = int64_t{16} << 20;
// - a front end has a handful of requests in flight; a sender past this many
//   waits (TCP pushes back), it loses nothing;
constexpr int kRequestHighWaterMark = 4;
// - a request has its routing identities (one per hop; one from a front
//   end), the delimiter, the signature and four JSON parts, and perhaps a
//   few buffers: a message of more parts is dropped as it is read;
constexpr size_t kMaxRequestParts = 16;
// - heartbeat pings and IOPub subscriptions are a few bytes.
constexpr int64_t kMaxPingBytes = int64_t{64} << 10;
constexpr int64_t kMaxSubscriptionBytes = 4096;
// How long closing waits for replies that have not left yet.
constexpr int kCloseLingerMs = 2000;

Error zmqError(const zmq::error_t& e) { return Error(e.what(), e.num()); }

// An ipc socket is a file: one only the user can open, so no other local
// user can connect (connecting needs write permission on it). The file is
// made under a umask that grants nobody else anything, so there is no moment
// at which another user could connect before a chmod; files the process
// makes meanwhile on other threads are owner-only anyway.
Error bindIPC(zmq::socket_t& s, const std::string& endpoint) {
  const std::string path = endpoint.substr(std::strlen("ipc://"));
  const mode_t before = ::umask(077);
  Error err;
  try {
    s.bind(endpoint);
  } catch (const zmq::error_t& e) {
    err = zmqError(e);
  }
  ::umask(before);
  if (!err.ok()) return err;
  if (::chmod(path.c_str(), 0600) != 0) return Error(std::strerror(errno), errno).Wrapf("chmod {}", path);
  return Error();
}

Result<int> bindSocket(zmq::socket_t& s, const ConnectionInfo& info, int64_t port, const char* what) {
  if (info.IsIPC()) {
    // A port of 0 takes the first number whose file does not exist yet, as
    // jupyter_client picks them.
    if (port == 0) {
      port = 1;
      struct stat st{};
      while (::lstat(fmt::format("{}-{}", info.ip, port).c_str(), &st) == 0) ++port;
    }
    const std::string endpoint = info.Endpoint(port);
    if (Error err = bindIPC(s, endpoint); !err.ok()) return err.Wrapf("{}", endpoint).Wrap(what);
    return static_cast<int>(port);
  }
  bool v6 = info.ip.find(':') != std::string::npos;
  std::string host = v6 ? "[" + info.ip + "]" : info.ip;
  std::string endpoint = port == 0 ? fmt::format("{}://{}:*", info.transport, host) : info.Endpoint(port);
  try {
    if (v6) s.set(zmq::sockopt::ipv6, 1);
    s.bind(endpoint);
    std::string last = s.get(zmq::sockopt::last_endpoint);
    auto colon = last.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(last.c_str() + colon + 1);
  } catch (const zmq::error_t& e) {
    return zmqError(e).Wrapf("{}", endpoint).Wrap(what);
  }
}

enum class Received { kNothing, kMessage, kTooManyParts };

// One multipart message, its parts left in ZeroMQ's buffers. ZeroMQ hands
// over a message only once it holds all of it, so the parts past the limit
// are already there: they are taken and let go one by one, never kept.
Received receiveRequest(zmq::socket_t& s, std::vector<zmq::message_t>& parts) {
  zmq::message_t part;
  if (!s.recv(part, zmq::recv_flags::dontwait)) return Received::kNothing;
  bool more = part.more();
  parts.push_back(std::move(part));
  while (more && parts.size() < kMaxRequestParts) {
    zmq::message_t next;
    (void)s.recv(next);  // the rest of a message that has arrived whole
    more = next.more();
    parts.push_back(std::move(next));
  }
  if (!more) return Received::kMessage;
  parts.clear();
  zmq::message_t rest;
  do {
    (void)s.recv(rest);
  } while (rest.more());
  return Received::kTooManyParts;
}

}  // namespace

ZmqKernelSockets::ZmqKernelSockets()
    : shell_(ctx_, zmq::socket_type::router),
      control_(ctx_, zmq::socket_type::router),
      stdin_(ctx_, zmq::socket_type::router),
      iopub_(ctx_, zmq::socket_type::pub),
      hb_(ctx_, zmq::socket_type::rep) {}

Result<std::shared_ptr<ZmqKernelSockets>> ZmqKernelSockets::Bind(const ConnectionInfo& info) {
  std::shared_ptr<ZmqKernelSockets> s(new ZmqKernelSockets());
  struct Item {
    zmq::socket_t* sock;
    int64_t port;
    const char* what;
  };
  const Item items[] = {
      {&s->shell_, info.shellPort, "could not listen on shell-socket"},
      {&s->control_, info.controlPort, "could not listen on control-socket"},
      {&s->stdin_, info.stdinPort, "could not listen on stdin-socket"},
      {&s->iopub_, info.iopubPort, "could not listen on iopub-socket"},
      {&s->hb_, info.hbPort, "could not listen on hbeat-socket"},
  };
  try {
    for (zmq::socket_t* sock : {&s->shell_, &s->control_, &s->stdin_}) {
      sock->set(zmq::sockopt::maxmsgsize, kMaxRequestPartBytes);
      sock->set(zmq::sockopt::rcvhwm, kRequestHighWaterMark);
    }
    s->hb_.set(zmq::sockopt::maxmsgsize, kMaxPingBytes);
    s->hb_.set(zmq::sockopt::rcvhwm, kRequestHighWaterMark);
    s->iopub_.set(zmq::sockopt::maxmsgsize, kMaxSubscriptionBytes);
  } catch (const zmq::error_t& e) {
    s->Close();
    return zmqError(e).Wrap("could not set up the kernel sockets");
  }
  s->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wakeFd_ < 0) {
    Error e(std::strerror(errno), errno);
    s->Close();
    return e.Wrap("could not set up the kernel sockets");
  }
  for (size_t i = 0; i < std::size(items); ++i) {
    auto port = bindSocket(*items[i].sock, info, items[i].port, items[i].what);
    if (!port.ok()) {
      s->Close();
      return port.error();
    }
    s->ports_[i] = *port;
  }
  return s;
}

ZmqKernelSockets::~ZmqKernelSockets() { Close(); }

int ZmqKernelSockets::BoundPort(Which w) const { return ports_[static_cast<int>(w)]; }

zmq::socket_t& ZmqKernelSockets::socketFor(Channel c) {
  switch (c) {
    case Channel::kShell: return shell_;
    case Channel::kStdin: return stdin_;
    case Channel::kIOPub: return iopub_;
  }
  return shell_;
}

Error ZmqKernelSockets::sendOn(zmq::socket_t& s, const Frames& frames) {
  try {
    for (size_t i = 0; i < frames.size(); ++i) {
      auto flags = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
      s.send(zmq::buffer(frames[i]), flags);
    }
  } catch (const zmq::error_t& e) {
    return zmqError(e).Wrap("Unable to send message");
  }
  return Error();
}

Error ZmqKernelSockets::Send(Channel channel, Frames frames) {
  if (channel == Channel::kIOPub) {
    std::lock_guard lock(pubMu_);
    if (pubClosed_) return Error("the kernel sockets are closed");
    return sendOn(iopub_, frames);
  }
  std::future<Error> done;
  {
    std::unique_lock lock(queueMu_);
    if (closed_) return Error("the kernel sockets are closed");
    if (std::this_thread::get_id() == ioThread_) {
      lock.unlock();
      return sendOn(socketFor(channel), frames);
    }
    if (!serving_) return Error("the message loop is not running");
    queue_.push_back(Pending{channel, std::move(frames), {}});
    done = queue_.back().done.get_future();
    // A full counter (never reached) means the I/O thread is due to run anyway.
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  return done.get();
}

void ZmqKernelSockets::drainQueue() {
  std::deque<Pending> batch;
  {
    std::lock_guard lock(queueMu_);
    batch.swap(queue_);
  }
  for (auto& p : batch) p.done.set_value(sendOn(socketFor(p.channel), p.frames));
}

void ZmqKernelSockets::StartHeartbeat() {
  log::Debugf("{}", KernelLine("] startHeartbeat"));
  heartbeat_ = std::thread([this] {
    for (;;) {
      std::vector<zmq::message_t> ping;
      try {
        if (!zmq::recv_multipart(hb_, std::back_inserter(ping))) continue;
      } catch (const zmq::error_t& e) {
        if (e.num() == ETERM) break;
        if (e.num() == EINTR) continue;
        log::Fatalf("{}", KernelLine(fmt::format("] Error reading heartbeat ping bytes: {}", e.what())));
      }
      try {
        zmq::send_multipart(hb_, ping);
      } catch (const zmq::error_t& e) {
        if (e.num() == ETERM) break;
        log::Debugf("{}", KernelLine(fmt::format("] Error sending heartbeat pong bytes: {}", e.what())));
      }
    }
    try {
      hb_.set(zmq::sockopt::linger, 0);
    } catch (const zmq::error_t&) {
    }
    hb_.close();
  });
}

void ZmqKernelSockets::Serve(const Receiver& onReceived) {
  {
    std::lock_guard lock(queueMu_);
    ioThread_ = std::this_thread::get_id();
    serving_ = !closed_ && !endRequested_;
    if (!serving_) return;
  }
  zmq::pollitem_t items[] = {
      {shell_.handle(), 0, ZMQ_POLLIN, 0},
      {control_.handle(), 0, ZMQ_POLLIN, 0},
      {stdin_.handle(), 0, ZMQ_POLLIN, 0},
      {nullptr, wakeFd_, ZMQ_POLLIN, 0},
  };
  zmq::socket_t* request[] = {&shell_, &control_, &stdin_};
  const RequestSocket which[] = {RequestSocket::kShell, RequestSocket::kControl, RequestSocket::kStdin};
  bool stop = false;
  while (!stop) {
    try {
      zmq::poll(items, std::size(items), std::chrono::milliseconds(-1));
    } catch (const zmq::error_t& e) {
      if (e.num() == EINTR) continue;
      // Polling covers the control socket too; a failure here is a receive
      // failure on it and ends the loop.
      stop = onReceived(RequestSocket::kControl, zmqError(e));
      if (!stop) continue;
      break;
    }
    if (items[3].revents & ZMQ_POLLIN) {
      uint64_t n = 0;
      (void)!::read(wakeFd_, &n, sizeof n);
      drainQueue();
      std::lock_guard lock(queueMu_);
      stop = endRequested_;
    }
    // One message per ready socket per round, so no socket starves another.
    for (size_t i = 0; i < 3 && !stop; ++i) {
      if (!(items[i].revents & ZMQ_POLLIN)) continue;
      std::vector<zmq::message_t> parts;
      Result<FrameViews> received = FrameViews{};
      try {
        switch (receiveRequest(*request[i], parts)) {
          case Received::kNothing: continue;
          case Received::kTooManyParts:
            log::Errorf("{}", KernelLine(fmt::format("] A message of more than {} parts was dropped unread",
                                                     kMaxRequestParts)));
            continue;
          case Received::kMessage: break;
        }
        FrameViews views;
        views.reserve(parts.size());
        for (auto& p : parts) views.emplace_back(static_cast<const char*>(p.data()), p.size());
        received = std::move(views);
      } catch (const zmq::error_t& e) {
        received = zmqError(e);
      }
      stop = onReceived(which[i], received);
      // The answers to prompts, passwords among them, go no further than
      // the message loop: no copy of one is left in memory given back.
      if (which[i] == RequestSocket::kStdin)
        for (auto& p : parts) WipeBytes(p.data(), p.size());
    }
  }
  {
    std::lock_guard lock(queueMu_);
    serving_ = false;
  }
  drainQueue();
}

void ZmqKernelSockets::EndServe() {
  std::lock_guard lock(queueMu_);
  endRequested_ = true;
  // Close marks the sockets closed under this lock before it closes the fd.
  if (!closed_ && wakeFd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

void ZmqKernelSockets::Close() {
  {
    std::lock_guard lock(queueMu_);
    if (closed_) return;
    closed_ = true;
  }
  {
    std::lock_guard lock(pubMu_);
    pubClosed_ = true;
  }
  for (zmq::socket_t* s : {&shell_, &control_, &stdin_, &iopub_}) {
    try {
      s->set(zmq::sockopt::linger, kCloseLingerMs);
    } catch (const zmq::error_t&) {
    }
    s->close();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  // Shutting the context down wakes the heartbeat thread out of its receive.
  ctx_.shutdown();
  if (heartbeat_.joinable()) {
    heartbeat_.join();
  } else {
    try {
      hb_.set(zmq::sockopt::linger, 0);
    } catch (const zmq::error_t&) {
    }
    hb_.close();
  }
  ctx_.close();
}

}  // namespace kv::jupyterkernel
