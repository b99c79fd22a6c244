# Helpers shared by every folder.
#   kv_library(NAME SOURCES a.cpp b.cpp DEPS x y)
#   kv_test(NAME SOURCES a_test.cpp DEPS x [LABELS l])
#   kv_benchmark(NAME SOURCES a_bench.cpp DEPS x)

set(KV_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(kv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(kv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       PROPERTIES LABELS "unit;${A_LABELS}")
endfunction()

function(kv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# ANTLR 4 grammars. The tool (4.7.2) runs at build time into the build dir;
# the generated C++ builds against the 4.9 runtime in a library of its own.
#   kv_antlr_generate(<out-var> GRAMMAR X.g4 PACKAGE ns STEMS XLexer XParser ...
#                     [LISTENER] [DEPENDS files])
# sets <out-var> to the generated .cpp files (one per stem, with its .h).
# The tool runs in the grammar's folder with a relative file name, so the
# generated text carries no checkout path and ccache hits across checkouts.
find_package(antlr4-runtime QUIET)
find_program(KV_ANTLR4_TOOL antlr4)
if(TARGET antlr4_shared AND NOT TARGET kv_antlr_runtime)
  add_library(kv_antlr_runtime INTERFACE)
  target_include_directories(kv_antlr_runtime SYSTEM INTERFACE /usr/include/antlr4-runtime)
  # The 4.9 runtime headers predate char8_t.
  target_compile_options(kv_antlr_runtime INTERFACE -fno-char8_t)
  target_link_libraries(kv_antlr_runtime INTERFACE antlr4_shared)
endif()

function(kv_antlr_generate var)
  cmake_parse_arguments(A "LISTENER" "GRAMMAR;PACKAGE" "STEMS;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/antlr)
  set(outputs)
  set(sources)
  foreach(stem ${A_STEMS})
    list(APPEND outputs ${out}/${stem}.cpp ${out}/${stem}.h)
    list(APPEND sources ${out}/${stem}.cpp)
  endforeach()
  if(A_LISTENER)
    set(listener -listener)
  else()
    set(listener -no-listener)
  endif()
  get_filename_component(gname ${A_GRAMMAR} NAME_WE)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${KV_ANTLR4_TOOL} -Dlanguage=Cpp -o ${out} -Xexact-output-dir
            -lib ${CMAKE_CURRENT_SOURCE_DIR} -package ${A_PACKAGE} ${listener} -no-visitor
            ${A_GRAMMAR}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_GRAMMAR} ${A_DEPENDS}
    COMMENT "ANTLR ${A_GRAMMAR}"
    VERBATIM)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# A library of generated grammar code (plus any hand-written SOURCES it needs),
# built with the flags the generated code wants. LOW_OPT files build at -O1:
# the big generated parsers take far too long at -O2 for what it buys.
#   kv_antlr_library(NAME SOURCES ... [LOW_OPT ...] DEPS ...)
function(kv_antlr_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LOW_OPT;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES} ${A_LOW_OPT})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/antlr)
  target_compile_options(${name} PRIVATE -Wno-deprecated -Wno-attributes)
  if(A_LOW_OPT)
    set_source_files_properties(${A_LOW_OPT} PROPERTIES COMPILE_OPTIONS "-O1;-g0")
  endif()
  target_link_libraries(${name} PUBLIC kv_antlr_runtime ${A_DEPS})
endfunction()
