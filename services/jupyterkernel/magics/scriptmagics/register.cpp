/*
 * Enters the script magics with their handlers in the shared magic table, so that a name typed in
 * a cell finds its handler.
 */
#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"

namespace kv::jupyterkernel::magics::script {

void RegisterScriptMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%installfile", installFileHandler);
  t.Register("%rmfile", removeFileHandler);
  t.Register("%showfile", showFileHandler);
  t.Register("%runsto", runSTOHandler);
  t.Register("%pyinfo", pythonInfoHandler);
  t.Register("%rinfo", rInfoHandler);
}

}  // namespace kv::jupyterkernel::magics::script
