/*
 * Builds and walks chains of immutable nodes, outermost message first. Wrapping adds a node in
 * front and shares the rest, which is why a sentinel's node can still be found by its address.
 */
#include "util/error.h"

namespace kv {

namespace {
// Message and RootMessage return references, so an empty error needs a string that outlives the
// call.
const std::string kEmpty;
}

Error::Error(std::string message, int code)
    : node_(std::make_shared<const Node>(Node{std::move(message), code, nullptr})) {}

Error Error::Wrap(std::string message) const {
  if (!node_) return Error();
  // Code 0 makes Code() pass over this wrapper to the cause's code.
  return Error(std::make_shared<const Node>(Node{std::move(message), 0, node_}));
}

const std::string& Error::Message() const { return node_ ? node_->message : kEmpty; }

std::string Error::Text() const {
  std::string out;
  for (const Node* n = node_.get(); n; n = n->cause.get()) {
    if (!out.empty()) out += ": ";
    out += n->message;
  }
  return out;
}

const std::string& Error::RootMessage() const {
  const Node* n = node_.get();
  if (!n) return kEmpty;
  while (n->cause) n = n->cause.get();
  return n->message;
}

int Error::Code() const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->code != 0) return n->code;
  return 0;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

}  // namespace kv
