// The kernel's standard output and error: the writers every print of the
// kernel (magic confirmations, snippet listings, variable listings) uses.
//
// While a cell runs they normally point at the cell's capture, which
// publishes each write at once as one "stream" message of that cell; during
// a query run or a reconnect they point at the process's own. The capture is
// in-process rather than a file-descriptor pipe, so the log (which may write
// to the process's standard output) never leaks into a cell. Publishing is
// synchronous, so every stream message of a cell goes out before its reply.
#pragma once

#include <memory>
#include <string_view>

#include "services/jupyterkernel/msg_receipt.h"

namespace kv::jupyterkernel {

// One cell's capture. Constructing it makes it the running cell's and points
// the kernel's output at it; destroying it points the output back at the
// process's own and detaches it, so a late writer (a query task that outlived
// its cell) can never reach a later cell.
class CellCapture {
 public:
  explicit CellCapture(const MsgReceipt& receipt);
  ~CellCapture();
  CellCapture(const CellCapture&) = delete;
  CellCapture& operator=(const CellCapture&) = delete;

  struct State;
  // A handle a query task keeps to point the output back at its own cell.
  std::shared_ptr<State> Handle() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Writes to the kernel's standard output / error.
void KernelOut(std::string_view text);
void KernelErr(std::string_view text);
// A notice of the kernel's own about the running cell (a wait it is in),
// from any thread: on the cell's standard error wherever the kernel's output
// points at the moment (a query run points it at the process's own); false
// between cells, when there is no cell to tell.
bool CellNotice(std::string_view text);

// Points the kernel's output at the running cell's capture (no cell: nothing
// changes), or at the process's own.
void RedirStdio();
void UnredirStdio();
// The running cell's handle (null between cells).
std::shared_ptr<CellCapture::State> CurrentCell();
// As RedirStdio, but only while `cell` is still the running cell.
void RedirStdioTo(const std::shared_ptr<CellCapture::State>& cell);

}  // namespace kv::jupyterkernel
