// Cell variables: "%var name=value, ..." defines text variables, "%lsvar"
// lists them, "%rmvar" removes them, and ReplaceVars puts each value wherever
// a cell holds "${name}". Names are case-sensitive. The store lives as long as
// the process and is never written to disk.
//
// Cells and their query tasks run on different threads (a query task of a
// finished cell may still be replacing while the next cell defines a
// variable), so the store is guarded by a lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/jupyterkernel/magic_dispatch.h"

namespace kv::jupyterkernel {

class CellVariables {
 public:
  static CellVariables& Instance();

  // The handlers of "%var", "%lsvar" and "%rmvar". What they print goes to
  // the kernel's standard output (the cell's stream).
  MagicOutcome VarHandler(const ParamMap& params);
  MagicOutcome ListVarHandler(const ParamMap& params);
  MagicOutcome RemoveVarHandler(const ParamMap& params);

  // One left-to-right pass: replaced values are not scanned again, and
  // "${name}" with an undefined name stays as written.
  std::string ReplaceVars(std::string_view text) const;

  void Reset();  // forgets every variable (tests)

 private:
  void rebuildVarList();  // callers hold mu_

  mutable std::mutex mu_;
  std::map<std::string, std::string> store_;
  // "${name}" → value, remade from the store after every change.
  std::map<std::string, std::string, std::less<>> list_;
};

// The name rule of "%lsvar" and "%rmvar": an ASCII letter, then letters and
// digits.
bool IsValidVariableName(std::string_view name);

}  // namespace kv::jupyterkernel
