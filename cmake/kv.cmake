# Helpers shared by every folder.
#   kv_library(NAME SOURCES a.cpp b.cpp DEPS x y)   (no SOURCES: headers only)
#   kv_test(NAME SOURCES a_test.cpp DEPS x [LABELS l])
#     LABELS threads: the program also runs under ThreadSanitizer (below)
#   kv_benchmark(NAME SOURCES a_bench.cpp DEPS x)
#   kv_warnings(TARGET): the project's warnings on a target made without these

# CI turns warnings into errors, so a new one fails where it is written; the
# generated parsers build with warnings off (cmake/antlr.cmake).
option(KV_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" OFF)
set(KV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(KV_WARNINGS_AS_ERRORS)
  list(APPEND KV_WARNINGS -Werror)
endif()

function(kv_warnings name)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
endfunction()

# Test programs labelled "threads" start threads of their own or test code
# that does; scripts/test builds them (target kv_threaded_tests) and runs
# them in a ThreadSanitizer build, each in its source folder as ctest does.
# The list ("program folder" lines) is written to threaded_tests.txt in the
# build folder once every folder is added (kv_write_threaded_tests).
add_custom_target(kv_threaded_tests)

function(kv_write_threaded_tests)
  get_property(names GLOBAL PROPERTY KV_THREADED_TESTS)
  list(SORT names)
  list(JOIN names "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/threaded_tests.txt "${text}\n")
endfunction()

function(kv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  # A folder of headers only is still a library, so that its users declare it
  # (scripts/check-includes holds them to what they declare).
  if(NOT A_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(kv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KV_TEST_TARGETS ${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Value-parameterized tests are named by their tables' name generators;
  # without NO_PRETTY_VALUES the ctest name would carry gtest's dump of the
  # parameter, different in every build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       PROPERTIES LABELS "unit;${A_LABELS}")
  if("threads" IN_LIST A_LABELS)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY KV_THREADED_TESTS "${name} ${dir}")
    add_dependencies(kv_threaded_tests ${name})
  endif()
endfunction()

function(kv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads kv_allocator)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
