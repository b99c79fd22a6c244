# Built as its own project with clang, because libFuzzer and the sanitizers
# come with clang; the main build uses the system compiler.
#
# Every source compiles once, instrumented the same way (coverage for
# libFuzzer, ASan, UBSan), into a few static libraries; the fuzz targets and
# the AddressSanitizer run of the security client's tests link them, and the
# linker takes only the objects each one reaches.
cmake_minimum_required(VERSION 3.25)
project(kv_fuzzers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_library(KV_FUZZ_GSSAPI gssapi_krb5 REQUIRED)
find_library(KV_FUZZ_KRB5 krb5 REQUIRED)

# Line tables (-g1) are all the sanitizers' and libFuzzer's stacks need;
# full debug information would be about a third of this build's time.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g1 -O1)
add_link_options(-fsanitize=address,undefined)
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KV_HAVE_LLD)
if(KV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
include_directories(${KV_ROOT})
# CMAKE_UNITY_BUILD comes from the main build (CI's batches).
include(${KV_ROOT}/cmake/unity.cmake)

# The security client (every layer, the mechanisms and the entry points).
file(GLOB KV_SECURITY_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/src/kvgss/*/*.cpp ${KV_ROOT}/korvsso/korvsso.cpp ${KV_ROOT}/korvsso/logon.cpp)
list(FILTER KV_SECURITY_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
add_library(kv_security_sanitized STATIC ${KV_SECURITY_SOURCES})
target_link_libraries(kv_security_sanitized PUBLIC OpenSSL::Crypto ${KV_FUZZ_GSSAPI} ${KV_FUZZ_KRB5})
kv_unity_by_folder(kv_security_sanitized ${KV_ROOT})

# The driver's framing, logon parcels and statement layer (escape
# translation, responses, rows, binds, exports), the browser logon's texts,
# password masking, and the shared helpers they use.
set(KV_DRIVER_SOURCES
  framing/framing.cpp framing/flavor_names.cpp outcome/outcome_parcels.cpp logon/logon_parcels.cpp
  outcome/driver_errors.cpp outcome/call_stack.cpp outcome/driver_log.cpp outcome/connection.cpp
  transport/config_handshake.cpp transport/network_io.cpp transport/transport.cpp outcome/conparams.cpp
  outcome/driver_utils.cpp statements/escape_syntax.cpp statements/escape_functions.cpp statements/rows.cpp
  statements/statement.cpp statements/drawwell_layout.cpp statements/request_parcels.cpp statements/bind_values.cpp
  outcome/deferred_lobs.cpp statements/bulk_managers.cpp statements/batch.cpp statements/elicit.cpp
  statements/export_files.cpp
  statements/clob_export.cpp statements/csv_exporter.cpp statements/csv_importer.cpp statements/column_metadata.cpp
  statements/data_types.cpp statements/typed_values.cpp statements/typed_rows.cpp statements/value_text.cpp
  logon/browser_texts.cpp)
list(TRANSFORM KV_DRIVER_SOURCES PREPEND ${KV_ROOT}/korvelinsql/)
add_library(kv_driver_sanitized STATIC ${KV_DRIVER_SOURCES}
  ${KV_ROOT}/platform/large_blocks.cpp
  ${KV_ROOT}/platform/sql/csv.cpp
  ${KV_ROOT}/util/passwordmasking/password_masking.cpp
  ${KV_ROOT}/services/logging/logging.cpp
  ${KV_ROOT}/util/kernel_utils.cpp
  ${KV_ROOT}/util/error.cpp
  ${KV_ROOT}/util/wiping.cpp)
target_link_libraries(kv_driver_sanitized PUBLIC fmt::fmt OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
                      PkgConfig::RE2)
kv_unity_by_folder(kv_driver_sanitized ${KV_ROOT})

# kv_fuzzer(<name> <libraries>): tools/fuzz/<name>.cpp with libFuzzer's main.
function(kv_fuzzer name)
  add_executable(${name} ${KV_ROOT}/tools/fuzz/${name}.cpp)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# A response message and the gateway configuration.
kv_fuzzer(parcel_fuzzer kv_driver_sanitized)
# Password masking of cell text. (The magic parameter grammar has no target
# here: clang rejects the 4.9 ANTLR runtime's headers, whose Vocabulary has
# const members without initialisers.)
kv_fuzzer(password_masking_fuzzer kv_driver_sanitized)
# The statement layer: escape translation and response/row decoding.
kv_fuzzer(statement_fuzzer kv_driver_sanitized)
# The browser logon's callback request line and its escaping.
kv_fuzzer(browser_callback_fuzzer kv_driver_sanitized)
kv_fuzzer(der_fuzzer kv_security_sanitized)
kv_fuzzer(config_tree_fuzzer kv_security_sanitized)
kv_fuzzer(protected_message_fuzzer kv_security_sanitized)
# KV2 context tokens.
kv_fuzzer(kv2_token_fuzzer kv_security_sanitized)
# Security tokens read from a peer: QOP and cipher-suites parcels, the
# first-token trailer, OID DER, and the driver's AuthMech parcels through the
# entry points (the library configured once over the built-in tree).
kv_fuzzer(security_token_fuzzer kv_security_sanitized)
# The LDAP, JWT and KVNEGO readers of peer tokens, and the logon-text and
# principal-list parsers.
kv_fuzzer(mech_token_fuzzer kv_security_sanitized)
# The Kerberos/Negotiate mechanism's server-header and protected-message
# readers, over a scripted provider.
kv_fuzzer(krb5_token_fuzzer kv_security_sanitized)
# The user security policy check: policy images, address and user records.
kv_fuzzer(user_policy_fuzzer kv_security_sanitized)
# The whole configuration path over a configuration image from a file.
kv_fuzzer(config_path_fuzzer kv_security_sanitized)

# The AddressSanitizer (and UndefinedBehaviorSanitizer) run of the security
# client's tests, over the same objects. The mechanisms' tests log on
# against the test gateway's acceptors, built here the same way.
find_package(GTest REQUIRED)
file(GLOB KV_ACCEPTOR_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/tools/testgateway/kv2/*.cpp ${KV_ROOT}/tools/testgateway/ldap/*.cpp ${KV_ROOT}/tools/testgateway/jwt/*.cpp
  ${KV_ROOT}/tools/testgateway/kvnego/*.cpp ${KV_ROOT}/tools/testgateway/krb5/*.cpp)
list(FILTER KV_ACCEPTOR_SOURCES EXCLUDE REGEX "_test\\.cpp$")
add_library(kv_acceptors_sanitized STATIC ${KV_ACCEPTOR_SOURCES})
target_link_libraries(kv_acceptors_sanitized PUBLIC kv_security_sanitized kv_driver_sanitized)
kv_unity_by_folder(kv_acceptors_sanitized ${KV_ROOT})

# One binary per folder, named after it (kvgss_<folder>_asan_test); it runs
# in its folder, where the tests find their data.
function(kv_security_asan_test folder)
  file(GLOB tests ${KV_ROOT}/${folder}/*_test.cpp)
  list(FILTER tests EXCLUDE REGEX "freed_secrets_test\\.cpp$")
  string(REGEX REPLACE "^.*/" "" leaf ${folder})
  set(name kvgss_${leaf}_asan_test)
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE kv_acceptors_sanitized GTest::gmock GTest::gtest_main)
  kv_unity_by_folder(${name} ${KV_ROOT})
endfunction()
foreach(folder alg api asn1 config core jwt krb5 kv2 kvgssutil kvnego ldap logonstr mech mechconfig protect status)
  kv_security_asan_test(src/kvgss/${folder})
endforeach()
kv_security_asan_test(korvsso)
