// The SQL grammar's registration as the kernels make it: the parse services
// get the factory kv::korvelin::Register() gives them, but the grammar itself
// is a module of its own (CMakeLists.txt says why), loaded by the first
// parse: the completion warm-up's, once the kernel has answered its first
// request. A program that registers this way carries none of the grammar.
//
// The module takes the parse services and the ANTLR run time from the
// program, which must export its symbols (ENABLE_EXPORTS) and hold all the
// grammar uses of them (module_test checks the kernel).
#pragma once

namespace kv::korvelin {

// As Register(): once, before the first request; logs "init 1720". A module that cannot be loaded fails each parse with the
// loader's reason.
void RegisterFromModule();

}  // namespace kv::korvelin
