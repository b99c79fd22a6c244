// The peer of the kernel round-trip benchmark: a minimal kernel on the
// xeus C++ kernel library, answering every request at once. Nothing of the
// product is linked: it measures what a plain C++ kernel library costs.
#include <memory>
#include <string>

#include <xeus/xinterpreter.hpp>
#include <xeus/xkernel.hpp>
#include <xeus/xkernel_configuration.hpp>
#include <xeus/xserver_zmq.hpp>
#include <zmq.hpp>

namespace nl = nlohmann;

class PeerInterpreter : public xeus::xinterpreter {
 private:
  void configure_impl() override {}
  nl::json execute_request_impl(int, const std::string&, bool, bool, nl::json, bool) override {
    return nl::json{{"status", "ok"}, {"payload", nl::json::array()}, {"user_expressions", nl::json::object()}};
  }
  nl::json complete_request_impl(const std::string&, int pos) override {
    return nl::json{{"status", "ok"}, {"matches", nl::json::array()}, {"cursor_start", pos}, {"cursor_end", pos},
                    {"metadata", nl::json::object()}};
  }
  nl::json inspect_request_impl(const std::string&, int, int) override {
    return nl::json{{"status", "ok"}, {"found", false}, {"data", nl::json::object()}, {"metadata", nl::json::object()}};
  }
  nl::json is_complete_request_impl(const std::string&) override { return nl::json{{"status", "complete"}}; }
  nl::json kernel_info_request_impl() override {
    return nl::json{{"implementation", "peer"}, {"implementation_version", "1"},
                    {"language_info", {{"name", "peer"}, {"version", "1"}, {"mimetype", "text/plain"},
                                       {"file_extension", ".txt"}}},
                    {"banner", "peer"}, {"status", "ok"}};
  }
  void shutdown_request_impl() override {}
};

int main(int argc, char** argv) {
  if (argc < 3) return 2;  // peer_kernel -f <connection file>
  xeus::xconfiguration config = xeus::load_configuration(argv[2]);
  auto context = xeus::make_context<zmq::context_t>();
  xeus::xkernel kernel(config, "bench", std::move(context), std::make_unique<PeerInterpreter>(),
                       xeus::make_xserver_zmq);
  kernel.start();
  return 0;
}
