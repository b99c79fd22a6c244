/*
 * Sends the kernel's printed text either to the running cell as stream messages or to the
 * process's own stdout and stderr. One static Stdio holds the current cell and a redirected flag
 * under a single mutex. CellCapture sets and clears both, while the Redir functions change the
 * flag alone. Write publishes when both are set; CellNotice needs just the cell.
 */
#include "services/jupyterkernel/kernel_stdio.h"

#include <cstdio>
#include <mutex>

#include "services/jupyterkernel/shell_handler.h"
#include "services/logging/logging.h"

namespace kv::jupyterkernel {

struct CellCapture::State {
  explicit State(const MsgReceipt& r) : receipt(r) {}
  MsgReceipt receipt;
};

namespace {

struct Stdio {
  std::mutex mu;
  std::shared_ptr<CellCapture::State> cell;  // the running cell, if any
  bool redirected = false;
};

Stdio& G() {
  static Stdio s;
  return s;
}

// The lock is held across the publication: writes of several tasks then
// reach the front end whole and in the order they were made.
void Write(std::string_view stream, std::FILE* own, std::string_view text) {
  if (text.empty()) return;
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.redirected && g.cell) {
    // A failed publish is logged and the text dropped; it does not fall back to the process's own
    // stream.
    if (Error err = g.cell->receipt.PublishWriteStream(std::string(stream), std::string(text)); !err.ok()) {
      log::Errorf("{}", KernelLine(fmt::format("] Unable to copy {}: {}", stream, err)));
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), own);
  std::fflush(own);
}

}  // namespace

CellCapture::CellCapture(const MsgReceipt& receipt)
    : state_(std::make_shared<State>(receipt)) {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  g.cell = state_;
  g.redirected = true;
}

CellCapture::~CellCapture() {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  // If a newer capture has already taken over g.cell, destroying the older one must not detach it.
  if (g.cell == state_) {
    g.cell.reset();
    g.redirected = false;
  }
}

bool CellNotice(std::string_view text) {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  if (!g.cell) return false;
  if (Error err = g.cell->receipt.PublishWriteStream("stderr", std::string(text)); !err.ok()) {
    log::Errorf("{}", KernelLine(fmt::format("] Unable to publish a notice: {}", err)));
    return false;
  }
  return true;
}

void KernelOut(std::string_view text) { Write("stdout", stdout, text); }
void KernelErr(std::string_view text) { Write("stderr", stderr, text); }

void RedirStdio() {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.cell) g.redirected = true;
}

void UnredirStdio() {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  g.redirected = false;
}

std::shared_ptr<CellCapture::State> CurrentCell() {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.cell;
}

void RedirStdioTo(const std::shared_ptr<CellCapture::State>& cell) {
  Stdio& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  // A handle from a finished cell no longer equals g.cell, so a late task changes nothing. The
  // null test is needed because a null handle would equal the empty g.cell between cells.
  if (cell && g.cell == cell) g.redirected = true;
}

}  // namespace kv::jupyterkernel
