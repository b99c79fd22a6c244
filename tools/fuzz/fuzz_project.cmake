# Built as its own project with clang, because libFuzzer and the sanitizers
# come with clang; the main build uses the system compiler.
cmake_minimum_required(VERSION 3.25)
project(kv_fuzzers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(fmt REQUIRED)

set(FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)

add_executable(parcel_fuzzer
  ${KV_ROOT}/tools/fuzz/parcel_fuzzer.cpp
  ${KV_ROOT}/korvelinsql/framing.cpp
  ${KV_ROOT}/korvelinsql/flavor_names.cpp
  ${KV_ROOT}/korvelinsql/outcome_parcels.cpp
  ${KV_ROOT}/korvelinsql/driver_errors.cpp
  ${KV_ROOT}/korvelinsql/driver_log.cpp
  ${KV_ROOT}/korvelinsql/connection.cpp
  ${KV_ROOT}/util/error.cpp)
target_include_directories(parcel_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(parcel_fuzzer PRIVATE ${FLAGS})
target_link_options(parcel_fuzzer PRIVATE ${FLAGS})
target_link_libraries(parcel_fuzzer PRIVATE fmt::fmt)

find_package(OpenSSL REQUIRED)
add_executable(der_fuzzer
  ${KV_ROOT}/tools/fuzz/der_fuzzer.cpp
  ${KV_ROOT}/src/kvgss/asn1/asn1.cpp
  ${KV_ROOT}/src/kvgss/asn1/der.cpp
  ${KV_ROOT}/src/kvgss/core/records.cpp)
target_include_directories(der_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(der_fuzzer PRIVATE ${FLAGS})
target_link_options(der_fuzzer PRIVATE ${FLAGS})
target_link_libraries(der_fuzzer PRIVATE OpenSSL::Crypto)
