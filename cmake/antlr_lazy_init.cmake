# Run by kv_antlr_grammar on a generated recognizer (cmake -DFILE=X.cpp
# -DCLASS=X -P antlr_lazy_init.cmake): the generated code builds its tables
# (the ATN, deserialized from its serialized form, and the DFA caches) in a
# static initialiser, that is before main, which for the SQL grammar costs
# tens of milliseconds of every start-up. Here the static object goes, and
# the recognizer's constructor builds the tables through a function-local
# static instead: once, on first use, safely against concurrent first uses.
#
# The name tables (rule, channel, mode, literal and symbolic names, and the
# vocabulary made of the last two) are filled on first use as well: for the
# SQL grammar they are thousands of strings, each allocated before main by
# every start of every program that links the grammar. Every reader of them
# goes through a recognizer, whose constructor has run the initialiser.
file(READ "${FILE}" text)
set(definition "${CLASS}::Initializer ${CLASS}::_init;")
string(FIND "${text}" "${definition}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE}: no static initialiser \"${definition}\" to move")
endif()
string(REPLACE "${definition}" "" text "${text}")

# Each table's initialiser list, "= {" up to the "};" that ends its line,
# becomes an assignment at the head of the initialiser.
set(fill "")
foreach(table ruleNames channelNames modeNames literalNames symbolicNames)
  set(head "std::vector<std::string> ${CLASS}::_${table} = {")
  string(FIND "${text}" "${head}" start)
  if(start EQUAL -1)
    continue()
  endif()
  string(LENGTH "${head}" headLength)
  math(EXPR bodyStart "${start} + ${headLength}")
  string(SUBSTRING "${text}" ${bodyStart} -1 rest)
  string(FIND "${rest}" "\n};" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${FILE}: the list of _${table} has no end")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} body)
  math(EXPR afterEnd "${end} + 3")
  string(SUBSTRING "${rest}" ${afterEnd} -1 tail)
  string(SUBSTRING "${text}" 0 ${start} before)
  set(text "${before}std::vector<std::string> ${CLASS}::_${table};${tail}")
  string(APPEND fill "  _${table} = {${body}\n  };\n")
endforeach()
set(vocabulary "dfa::Vocabulary ${CLASS}::_vocabulary(_literalNames, _symbolicNames);")
string(FIND "${text}" "${vocabulary}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE}: no vocabulary \"${vocabulary}\" to fill on first use")
endif()
string(REPLACE "${vocabulary}" "dfa::Vocabulary ${CLASS}::_vocabulary;" text "${text}")
# The vocabulary's members are const: it is made anew in its place.
string(APPEND fill "  _vocabulary.~Vocabulary();\n  new (&_vocabulary) dfa::Vocabulary(_literalNames, _symbolicNames);\n")

set(init "${CLASS}::Initializer::Initializer() {")
string(FIND "${text}" "${init}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE}: no initialiser \"${init}\" to fill the names in")
endif()
string(LENGTH "${init}" initLength)
math(EXPR split "${at} + ${initLength}")
string(SUBSTRING "${text}" 0 ${split} head)
string(SUBSTRING "${text}" ${split} -1 tail)
set(text "${head}\n${fill}${tail}")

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
