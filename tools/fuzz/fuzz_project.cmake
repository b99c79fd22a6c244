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
  ${KV_ROOT}/korvelinsql/logon_parcels.cpp
  ${KV_ROOT}/korvelinsql/driver_errors.cpp
  ${KV_ROOT}/korvelinsql/call_stack.cpp
  ${KV_ROOT}/korvelinsql/driver_log.cpp
  ${KV_ROOT}/korvelinsql/connection.cpp
  ${KV_ROOT}/korvelinsql/config_handshake.cpp
  ${KV_ROOT}/korvelinsql/network_io.cpp
  ${KV_ROOT}/korvelinsql/transport.cpp
  ${KV_ROOT}/korvelinsql/conparams.cpp
  ${KV_ROOT}/korvelinsql/driver_utils.cpp
  ${KV_ROOT}/util/kernel_utils.cpp
  ${KV_ROOT}/util/error.cpp)
target_include_directories(parcel_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(parcel_fuzzer PRIVATE ${FLAGS})
target_link_options(parcel_fuzzer PRIVATE ${FLAGS})
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(parcel_fuzzer PRIVATE fmt::fmt OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

# Password masking of cell text. (The magic parameter grammar has no target
# here: clang rejects the 4.9 ANTLR runtime's headers, whose Vocabulary has
# const members without initialisers.)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_executable(password_masking_fuzzer
  ${KV_ROOT}/tools/fuzz/password_masking_fuzzer.cpp
  ${KV_ROOT}/util/passwordmasking/password_masking.cpp
  ${KV_ROOT}/services/logging/logging.cpp
  ${KV_ROOT}/util/error.cpp
  ${KV_ROOT}/util/kernel_utils.cpp)
target_include_directories(password_masking_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(password_masking_fuzzer PRIVATE ${FLAGS})
target_link_options(password_masking_fuzzer PRIVATE ${FLAGS})
target_link_libraries(password_masking_fuzzer PRIVATE PkgConfig::RE2 fmt::fmt)

add_executable(der_fuzzer
  ${KV_ROOT}/tools/fuzz/der_fuzzer.cpp
  ${KV_ROOT}/src/kvgss/asn1/asn1.cpp
  ${KV_ROOT}/src/kvgss/asn1/der.cpp)
target_include_directories(der_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(der_fuzzer PRIVATE ${FLAGS})
target_link_options(der_fuzzer PRIVATE ${FLAGS})

add_executable(config_tree_fuzzer
  ${KV_ROOT}/tools/fuzz/config_tree_fuzzer.cpp
  ${KV_ROOT}/src/kvgss/config/config_tree.cpp
  ${KV_ROOT}/src/kvgss/core/locks.cpp)
target_include_directories(config_tree_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(config_tree_fuzzer PRIVATE ${FLAGS})
target_link_options(config_tree_fuzzer PRIVATE ${FLAGS})

add_executable(protected_message_fuzzer
  ${KV_ROOT}/tools/fuzz/protected_message_fuzzer.cpp
  ${KV_ROOT}/src/kvgss/protect/der_fields.cpp
  ${KV_ROOT}/src/kvgss/protect/protect.cpp
  ${KV_ROOT}/src/kvgss/alg/aes.cpp
  ${KV_ROOT}/src/kvgss/alg/sha.cpp
  ${KV_ROOT}/src/kvgss/alg/dh.cpp
  ${KV_ROOT}/src/kvgss/alg/dh_groups.cpp
  ${KV_ROOT}/src/kvgss/alg/registry.cpp
  ${KV_ROOT}/src/kvgss/alg/token_header.cpp)
target_include_directories(protected_message_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(protected_message_fuzzer PRIVATE ${FLAGS})
target_link_options(protected_message_fuzzer PRIVATE ${FLAGS})
target_link_libraries(protected_message_fuzzer PRIVATE OpenSSL::Crypto)

# The security client (every layer, the mechanisms and the entry points),
# compiled once with the sanitizers and coverage. The fuzz targets of its
# peer input and the AddressSanitizer run of its tests link these objects.
file(GLOB KV_SECURITY_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/src/kvgss/*/*.cpp ${KV_ROOT}/korvsso/korvsso.cpp ${KV_ROOT}/korvsso/logon.cpp)
list(FILTER KV_SECURITY_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
find_library(KV_FUZZ_GSSAPI gssapi_krb5 REQUIRED)
find_library(KV_FUZZ_KRB5 krb5 REQUIRED)
add_library(kv_security_sanitized STATIC ${KV_SECURITY_SOURCES})
target_include_directories(kv_security_sanitized PUBLIC ${KV_ROOT})
target_compile_options(kv_security_sanitized PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                       -fno-sanitize-recover=undefined -g -O1)
target_link_libraries(kv_security_sanitized PUBLIC OpenSSL::Crypto ${KV_FUZZ_GSSAPI} ${KV_FUZZ_KRB5})

function(kv_security_fuzzer name)
  add_executable(${name} ${KV_ROOT}/tools/fuzz/${name}.cpp)
  target_compile_options(${name} PRIVATE ${FLAGS})
  target_link_options(${name} PRIVATE ${FLAGS})
  target_link_libraries(${name} PRIVATE kv_security_sanitized)
endfunction()

# KV2 context tokens.
kv_security_fuzzer(kv2_token_fuzzer)
# Security tokens read from a peer: QOP and cipher-suites parcels, the
# first-token trailer, OID DER, and the driver's AuthMech parcels through the
# entry points (the library configured once over the built-in tree).
kv_security_fuzzer(security_token_fuzzer)
# The LDAP, JWT and KVNEGO readers of peer tokens, and the logon-text and
# principal-list parsers.
kv_security_fuzzer(mech_token_fuzzer)
# The Kerberos/Negotiate mechanism's server-header and protected-message
# readers, over a scripted provider.
kv_security_fuzzer(krb5_token_fuzzer)
# The user security policy check: policy images, address and user records.
kv_security_fuzzer(user_policy_fuzzer)
# The whole configuration path over a configuration image from a file.
kv_security_fuzzer(config_path_fuzzer)

# The AddressSanitizer (and UndefinedBehaviorSanitizer) run of the security
# client's tests, over the same objects. The mechanisms' tests log on
# against the test gateway's acceptors, built here the same way.
find_package(GTest REQUIRED)
file(GLOB KV_ACCEPTOR_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/tools/testgateway/kv2/*.cpp ${KV_ROOT}/tools/testgateway/ldap/*.cpp ${KV_ROOT}/tools/testgateway/jwt/*.cpp
  ${KV_ROOT}/tools/testgateway/kvnego/*.cpp ${KV_ROOT}/tools/testgateway/krb5/*.cpp)
list(FILTER KV_ACCEPTOR_SOURCES EXCLUDE REGEX "_test\\.cpp$")
set(SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -g -O1)
add_library(kv_acceptors_sanitized STATIC ${KV_ACCEPTOR_SOURCES} ${KV_ROOT}/util/error.cpp)
target_compile_options(kv_acceptors_sanitized PRIVATE ${SANITIZE})
target_link_libraries(kv_acceptors_sanitized PUBLIC kv_security_sanitized fmt::fmt nlohmann_json::nlohmann_json)

# One binary per folder, named after it (kvgss_<folder>_asan_test); it runs
# in its folder, where the tests find their data.
function(kv_security_asan_test folder)
  file(GLOB tests ${KV_ROOT}/${folder}/*_test.cpp)
  list(FILTER tests EXCLUDE REGEX "freed_secrets_test\\.cpp$")
  string(REGEX REPLACE "^.*/" "" leaf ${folder})
  set(name kvgss_${leaf}_asan_test)
  add_executable(${name} ${tests})
  target_compile_options(${name} PRIVATE ${SANITIZE})
  target_link_options(${name} PRIVATE ${SANITIZE})
  target_link_libraries(${name} PRIVATE kv_acceptors_sanitized GTest::gmock GTest::gtest_main)
endfunction()
foreach(folder alg api asn1 config core jwt krb5 kv2 kvgssutil kvnego ldap logonstr mech mechconfig protect status)
  kv_security_asan_test(src/kvgss/${folder})
endforeach()
kv_security_asan_test(korvsso)

# The statement layer: escape translation and response/row decoding.
add_executable(statement_fuzzer
  ${KV_ROOT}/tools/fuzz/statement_fuzzer.cpp
  ${KV_ROOT}/korvelinsql/escape_syntax.cpp
  ${KV_ROOT}/korvelinsql/escape_functions.cpp
  ${KV_ROOT}/korvelinsql/rows.cpp
  ${KV_ROOT}/korvelinsql/statement.cpp
  ${KV_ROOT}/korvelinsql/drawwell_layout.cpp
  ${KV_ROOT}/korvelinsql/request_parcels.cpp
  ${KV_ROOT}/korvelinsql/bind_values.cpp
  ${KV_ROOT}/korvelinsql/deferred_lobs.cpp
  ${KV_ROOT}/korvelinsql/batch.cpp
  ${KV_ROOT}/korvelinsql/elicit.cpp
  ${KV_ROOT}/korvelinsql/export_files.cpp
  ${KV_ROOT}/korvelinsql/clob_export.cpp
  ${KV_ROOT}/korvelinsql/csv_exporter.cpp
  ${KV_ROOT}/korvelinsql/csv_importer.cpp
  ${KV_ROOT}/korvelinsql/column_metadata.cpp
  ${KV_ROOT}/korvelinsql/data_types.cpp
  ${KV_ROOT}/korvelinsql/typed_values.cpp
  ${KV_ROOT}/korvelinsql/framing.cpp
  ${KV_ROOT}/korvelinsql/flavor_names.cpp
  ${KV_ROOT}/korvelinsql/outcome_parcels.cpp
  ${KV_ROOT}/korvelinsql/driver_errors.cpp
  ${KV_ROOT}/korvelinsql/call_stack.cpp
  ${KV_ROOT}/korvelinsql/driver_log.cpp
  ${KV_ROOT}/korvelinsql/connection.cpp
  ${KV_ROOT}/korvelinsql/config_handshake.cpp
  ${KV_ROOT}/korvelinsql/network_io.cpp
  ${KV_ROOT}/korvelinsql/transport.cpp
  ${KV_ROOT}/korvelinsql/conparams.cpp
  ${KV_ROOT}/korvelinsql/driver_utils.cpp
  ${KV_ROOT}/util/passwordmasking/password_masking.cpp
  ${KV_ROOT}/services/logging/logging.cpp
  ${KV_ROOT}/util/kernel_utils.cpp
  ${KV_ROOT}/util/error.cpp)
target_include_directories(statement_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(statement_fuzzer PRIVATE ${FLAGS})
target_link_options(statement_fuzzer PRIVATE ${FLAGS})
target_link_libraries(statement_fuzzer PRIVATE fmt::fmt OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
                      PkgConfig::RE2)

# The browser logon's callback request line and its escaping.
add_executable(browser_callback_fuzzer
  ${KV_ROOT}/tools/fuzz/browser_callback_fuzzer.cpp
  ${KV_ROOT}/korvelinsql/browser_texts.cpp
  ${KV_ROOT}/util/error.cpp)
target_include_directories(browser_callback_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(browser_callback_fuzzer PRIVATE ${FLAGS})
target_link_options(browser_callback_fuzzer PRIVATE ${FLAGS})
target_link_libraries(browser_callback_fuzzer PRIVATE fmt::fmt OpenSSL::Crypto)
