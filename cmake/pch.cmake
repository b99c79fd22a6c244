# A precompiled header for the test programs of CI's build (UNITY=ON,
# KV_PRECOMPILED_HEADERS): GoogleTest, GoogleMock and nlohmann/json, which
# every test program parses, are compiled once per build and reused by every
# test program whose flags allow it. They were a fifth of a test program's
# compile time. (The libraries take none: with one, GCC 12 inlines
# differently and reports a false out-of-bounds write in std::string, a
# warning that -Werror makes an error.)
#
# Local builds (UNITY=OFF) compile without it, so that a test that forgets an
# include of its own still fails somewhere before it lands.
#
# GCC uses a precompiled header only in a unit compiled with the same
# code-generation flags and with the same definitions of the macros its
# headers read; CI builds with -Werror, where a header it cannot use is an
# error (-Winvalid-pch). The header therefore comes from a donor program made
# as the test programs are (-fPIE, GoogleTest's definitions) and goes only to
# tests that add no language or code-generation option of their own
# (-fno-char8_t, say). It holds no header that reads FMT_SHARED, which only
# some tests define.
#
#   kv_precompiled_headers()   # once, after every folder is added
include_guard(GLOBAL)

option(KV_PRECOMPILED_HEADERS "Precompile the heavy third-party headers (CI's unity build)" ${CMAKE_UNITY_BUILD})

set(KV_PCH_TEST_HEADERS <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)

# A target may take a donor's headers when its own compile options are the
# project's warnings and nothing else.
function(_kv_pch_compatible target out)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options "")
  endif()
  set(${out} OFF PARENT_SCOPE)
  if("${options}" STREQUAL "${KV_WARNINGS}")
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

function(kv_precompiled_headers)
  if(NOT KV_PRECOMPILED_HEADERS)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/pch)
  file(WRITE ${dir}/test_donor.cpp "int main() { return 0; }\n")

  add_executable(kv_pch_test_donor ${dir}/test_donor.cpp)
  target_compile_options(kv_pch_test_donor PRIVATE ${KV_WARNINGS})
  target_link_libraries(kv_pch_test_donor PRIVATE GTest::gmock GTest::gtest_main nlohmann_json::nlohmann_json
                        Threads::Threads)
  target_precompile_headers(kv_pch_test_donor PRIVATE ${KV_PCH_TEST_HEADERS})
  set_target_properties(kv_pch_test_donor PROPERTIES UNITY_BUILD OFF RUNTIME_OUTPUT_DIRECTORY ${dir})

  get_property(tests GLOBAL PROPERTY KV_TEST_TARGETS)
  foreach(t ${tests})
    _kv_pch_compatible(${t} ok)
    if(ok)
      target_precompile_headers(${t} REUSE_FROM kv_pch_test_donor)
    endif()
  endforeach()
endfunction()
