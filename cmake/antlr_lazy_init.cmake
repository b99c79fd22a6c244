# Run by kv_antlr_grammar on a generated recognizer (cmake -DFILE=X.cpp
# -DCLASS=X -P antlr_lazy_init.cmake): the generated code builds its tables
# (the ATN, deserialized from its serialized form, and the DFA caches) in a
# static initialiser, that is before main, which for the SQL grammar costs
# tens of milliseconds of every start-up. Here the static object goes, and
# the recognizer's constructor builds the tables through a function-local
# static instead: once, on first use, safely against concurrent first uses.
file(READ "${FILE}" text)
set(definition "${CLASS}::Initializer ${CLASS}::_init;")
string(FIND "${text}" "${definition}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE}: no static initialiser \"${definition}\" to move")
endif()
string(REPLACE "${definition}" "" text "${text}")
string(FIND "${text}" "${CLASS}::${CLASS}(" ctor)
if(ctor EQUAL -1)
  message(FATAL_ERROR "${FILE}: no constructor of ${CLASS}")
endif()
string(SUBSTRING "${text}" ${ctor} -1 rest)
string(FIND "${rest}" "{" brace)
math(EXPR split "${ctor} + ${brace} + 1")
string(SUBSTRING "${text}" 0 ${split} head)
string(SUBSTRING "${text}" ${split} -1 tail)
file(WRITE "${FILE}" "${head}\n  static Initializer tablesOnFirstUse;  // the ATN and DFA tables, built once\n${tail}")
