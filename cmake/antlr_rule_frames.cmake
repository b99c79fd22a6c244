# Run by kv_antlr_grammar on a generated parser (cmake -DFILE=XParser.cpp -P
# antlr_rule_frames.cmake): costs every rule pays on every parse go.
# - Each rule function registers its exit work (exitRule, or unrolling a
#   left-recursive rule's contexts) through the runtime's finally(), which
#   takes a std::function: an out-of-line call, a copy of the function object
#   and an indirect call for every rule entered. Here a local class holds the
#   lambda itself and runs it from its destructor, on return and on throw
#   alike, as before.
# - A left-recursive rule notes its last token (LT(-1)) after each operand
#   through the token stream; BaseKorvelinParser, which every parser of this
#   project derives from, keeps that token for the position it was read at.
# - Each prediction reaches the prediction engine through getInterpreter<>(),
#   a dynamic_cast (with string compares of the type names, across the shared
#   runtime) for every decision taken. The parser's interpreter is always a
#   parser ATN simulator (the generated constructor makes one, and whatever
#   replaces it derives from it), so a static_cast does.
# - Each rule context is made with operator new and noted in the runtime's
#   tracker; a parser of this project (one deriving from BaseKorvelinParser)
#   places its contexts in blocks of its own instead (NewContext), taken
#   apart when the tracker's would be.
file(READ "${FILE}" text)

set(finally "auto onExit = finally([=] {")
string(FIND "${text}" "${finally}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE}: no rule exit \"${finally}\" to replace")
endif()
string(REPLACE "${finally}" "auto onExit = RuleExit([=] {" text "${text}")
string(REPLACE "_ctx->stop = _input->LT(-1);" "_ctx->stop = PreviousToken();" text "${text}")
string(REGEX REPLACE "\\.cpp$" ".h" header "${FILE}")
file(READ "${header}" declaration)
string(FIND "${declaration}" " : public antlr4::Parser {" plain)
if(plain EQUAL -1)
  string(FIND "${text}" "_tracker.createInstance<" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE}: no rule context \"_tracker.createInstance<\" to replace")
  endif()
  string(REPLACE "_tracker.createInstance<" "NewContext<" text "${text}")
endif()
string(REPLACE "getInterpreter<atn::ParserATNSimulator>()" "static_cast<atn::ParserATNSimulator *>(_interpreter)"
       text "${text}")

# The class goes after the includes, before the first use.
set(anchor "\nusing namespace antlrcpp;\n")
string(FIND "${text}" "${anchor}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE}: no \"using namespace antlrcpp;\" to place the rule exit before")
endif()
set(helper [=[

namespace {
// Runs a rule's exit work when the rule's function returns or throws.
template <class F>
class RuleExit {
 public:
  explicit RuleExit(F f) : f_(f) {}
  RuleExit(const RuleExit&) = delete;
  RuleExit& operator=(const RuleExit&) = delete;
  ~RuleExit() { f_(); }

 private:
  F f_;
};
}  // namespace
]=])
string(SUBSTRING "${text}" 0 ${at} head)
string(SUBSTRING "${text}" ${at} -1 tail)
file(WRITE "${FILE}" "${head}${helper}${tail}")
