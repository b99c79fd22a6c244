// The kernel: what it is made of, in the order the parts are plugged in,
// then the start-up steps and the run loop (start_kernel.cpp).
#include "cmd/main/installers.h"
#include "services/jupyterkernel/cell_execution.h"

int main(int argc, char** argv) {
  using namespace kv::cmdmain;
  ShellHandlers kernel;
  kv::jupyterkernel::InstallCellExecution(kernel);
  InstallServices(kernel);
  InstallMagicServices();
  InstallConnectionMagics();
  InstallResultMagics();
  InstallDataLoad(kernel);
  InstallDictionary(kernel);
  InstallSystemMagics();
  InstallLanguageServices(kernel);
  return StartKernel(argc, argv, std::move(kernel));
}
