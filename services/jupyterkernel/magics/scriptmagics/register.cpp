#include "services/jupyterkernel/magics/scriptmagics/script_magics.h"

namespace kv::jupyterkernel::magics::script {

void RegisterScriptMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%installfile", installFileHandler);
  t.Register("%rmfile", removeFileHandler);
  t.Register("%showfile", showFileHandler);
}

}  // namespace kv::jupyterkernel::magics::script
