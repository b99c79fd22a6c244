# Generating C++ parsers from ANTLR 4 grammars.
#
#   kv_antlr_grammar(<target>
#     GRAMMARS X.g4 [XLexer.g4 ...]   # lexer grammars first when split
#     NAMESPACE ns                    # C++ namespace of the generated code
#     [LISTENER] [VISITOR]            # generate the tree listener / visitor
#     [OPTIMIZE_O1]                   # build the generated code at -O1 (big parsers)
#     [NO_DEBUG_INFO]                 # and without debug information
#     [SOURCES files]                 # hand-written code built with it (a parser's members)
#     [DEPS targets]                  # what it links (PUBLIC)
#     [DEPENDS files])                # other inputs, e.g. a tokenVocab file
#
# The Debian tool (4.7.2, a Java program) runs at build time into the build
# directory; nothing generated is checked in. The generated sources form a
# static library of their own, compiled with the flags the 4.9 runtime's
# headers need under C++20 and without our warning set, and linked to the
# runtime. The library exposes the generated headers' folder, so a grammar's
# users include "XParser.h" directly.
#
# The 4.9 runtime shares its DFA caches between parser instances without a
# lock: hold kv::antlr::ParseLock() (internal/antlr) around every lex and parse.
#
# KV_GRAMMARS_FROM (a configured and built build folder) takes each grammar's
# generated headers and library from that build instead of generating and
# compiling them again. The ThreadSanitizer build uses it: the generated
# parsers are the slowest files of the project, run only under the parse lock,
# and call into the ANTLR run time, which is not instrumented either; their
# flags there would differ from the main build's by the instrumentation alone.
include_guard(GLOBAL)

set(KV_GRAMMARS_FROM "" CACHE PATH "A build folder whose generated grammar libraries this build links")

find_program(KV_ANTLR4_TOOL antlr4 REQUIRED)
find_path(KV_ANTLR4_INCLUDE antlr4-runtime.h PATH_SUFFIXES antlr4-runtime REQUIRED)
find_library(KV_ANTLR4_RUNTIME NAMES libantlr4-runtime.a antlr4-runtime REQUIRED)

if(NOT TARGET kv_antlr4_runtime)
  add_library(kv_antlr4_runtime INTERFACE IMPORTED GLOBAL)
  target_include_directories(kv_antlr4_runtime SYSTEM INTERFACE ${KV_ANTLR4_INCLUDE})
  target_link_libraries(kv_antlr4_runtime INTERFACE ${KV_ANTLR4_RUNTIME})
endif()

function(kv_antlr_grammar name)
  cmake_parse_arguments(A "LISTENER;VISITOR;OPTIMIZE_O1;NO_DEBUG_INFO" "NAMESPACE" "GRAMMARS;DEPENDS;SOURCES;DEPS"
                        ${ARGN})
  if(KV_GRAMMARS_FROM)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    set(from ${KV_GRAMMARS_FROM}/${rel})
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${from}/lib${name}.a)
    target_include_directories(${name} SYSTEM INTERFACE ${from}/${name}_gen)
    if(A_SOURCES)
      target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    endif()
    target_link_libraries(${name} INTERFACE kv_antlr4_runtime ${A_DEPS})
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  set(flags -Dlanguage=Cpp -o ${out} -Xexact-output-dir)
  if(A_NAMESPACE)
    list(APPEND flags -package ${A_NAMESPACE})
  endif()
  if(A_LISTENER)
    list(APPEND flags -listener)
  else()
    list(APPEND flags -no-listener)
  endif()
  if(A_VISITOR)
    list(APPEND flags -visitor)
  else()
    list(APPEND flags -no-visitor)
  endif()

  set(outputs)
  set(inputs)
  set(names)
  set(recognizers)
  foreach(g ${A_GRAMMARS})
    get_filename_component(base ${g} NAME_WE)
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${g})
    list(APPEND names ${g})
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${g} text)
    if(text MATCHES "(^|\n)[ \t]*lexer[ \t]+grammar")
      list(APPEND outputs ${out}/${base}.cpp ${out}/${base}.h)
      list(APPEND recognizers ${base})
    elseif(text MATCHES "(^|\n)[ \t]*parser[ \t]+grammar")
      list(APPEND outputs ${out}/${base}.cpp ${out}/${base}.h)
      list(APPEND recognizers ${base})
      set(parser ${base})
      set(listener_stem ${base})
    else()
      # A combined grammar yields <name>Lexer and <name>Parser.
      list(APPEND outputs ${out}/${base}Lexer.cpp ${out}/${base}Lexer.h
                          ${out}/${base}Parser.cpp ${out}/${base}Parser.h)
      list(APPEND recognizers ${base}Lexer ${base}Parser)
      set(parser ${base}Parser)
      set(listener_stem ${base})
    endif()
  endforeach()
  # Listener and visitor take the parser grammar's name: "X" for a combined
  # grammar X.g4, "XParser" for a parser grammar XParser.g4.
  if(parser)
    if(A_LISTENER)
      list(APPEND outputs ${out}/${listener_stem}Listener.cpp ${out}/${listener_stem}BaseListener.cpp)
    endif()
    if(A_VISITOR)
      list(APPEND outputs ${out}/${listener_stem}Visitor.cpp ${out}/${listener_stem}BaseVisitor.cpp)
    endif()
  endif()

  # One tool run over all grammars (lexers listed first): the parser grammar
  # finds the lexer's .tokens file through -lib in the output folder, and a
  # tokenVocab file beside the grammars in the grammar folder. The tool gets
  # relative file names (it runs in the grammar folder), so the generated text
  # names no checkout path and ccache hits across checkouts.
  # Each lexer and parser then builds its tables on first use rather than
  # before main (antlr_lazy_init.cmake), and the parser's rules enter and
  # leave without the runtime's per-rule indirections (antlr_rule_frames.cmake).
  set(lazy)
  foreach(r ${recognizers})
    list(APPEND lazy COMMAND ${CMAKE_COMMAND} -DFILE=${out}/${r}.cpp -DCLASS=${r}
                         -P ${CMAKE_SOURCE_DIR}/cmake/antlr_lazy_init.cmake)
  endforeach()
  if(parser)
    list(APPEND lazy COMMAND ${CMAKE_COMMAND} -DFILE=${out}/${parser}.cpp
                         -P ${CMAKE_SOURCE_DIR}/cmake/antlr_rule_frames.cmake)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${KV_ANTLR4_TOOL} ${flags} -lib ${out} ${names}
    ${lazy}
    DEPENDS ${inputs} ${A_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/antlr_lazy_init.cmake
            ${CMAKE_SOURCE_DIR}/cmake/antlr_rule_frames.cmake
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Generating ${name} from ${A_GRAMMARS}"
    VERBATIM)

  set(sources ${outputs})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  add_library(${name} STATIC ${sources} ${A_SOURCES})
  target_include_directories(${name} SYSTEM PUBLIC ${out})
  if(A_SOURCES)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  endif()
  target_compile_options(${name} PRIVATE -fno-char8_t -Wno-deprecated -Wno-attributes -w)
  if(A_OPTIMIZE_O1)
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(A_NO_DEBUG_INFO)
    target_compile_options(${name} PRIVATE -g0)
  endif()
  target_link_libraries(${name} PUBLIC kv_antlr4_runtime ${A_DEPS})
  # The generated parser is one very large file already; batched with the
  # lexer it would only make the longest compile longer.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()
