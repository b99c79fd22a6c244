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

# KV2 context tokens: the whole security client below the generic interface.
file(GLOB KV2_FUZZ_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/src/kvgss/alg/*.cpp ${KV_ROOT}/src/kvgss/asn1/*.cpp ${KV_ROOT}/src/kvgss/config/*.cpp
  ${KV_ROOT}/src/kvgss/core/*.cpp ${KV_ROOT}/src/kvgss/mech/*.cpp ${KV_ROOT}/src/kvgss/status/*.cpp
  ${KV_ROOT}/src/kvgss/protect/*.cpp ${KV_ROOT}/src/kvgss/kv2/*.cpp)
list(FILTER KV2_FUZZ_SOURCES EXCLUDE REGEX "_test\\.cpp$|_bench\\.cpp$")
add_executable(kv2_token_fuzzer ${KV_ROOT}/tools/fuzz/kv2_token_fuzzer.cpp ${KV2_FUZZ_SOURCES})
target_include_directories(kv2_token_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(kv2_token_fuzzer PRIVATE ${FLAGS})
target_link_options(kv2_token_fuzzer PRIVATE ${FLAGS})
target_link_libraries(kv2_token_fuzzer PRIVATE OpenSSL::Crypto)

# Security tokens read from a peer: QOP and cipher-suites parcels, the
# first-token trailer, OID DER, and the driver's AuthMech parcels through the
# entry points (the library configured once over the built-in tree).
file(GLOB KV_KVGSS_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/src/kvgss/alg/*.cpp ${KV_ROOT}/src/kvgss/core/*.cpp ${KV_ROOT}/src/kvgss/asn1/*.cpp
  ${KV_ROOT}/src/kvgss/status/*.cpp ${KV_ROOT}/src/kvgss/config/*.cpp ${KV_ROOT}/src/kvgss/mech/*.cpp
  ${KV_ROOT}/src/kvgss/api/*.cpp ${KV_ROOT}/src/kvgss/kvgssutil/*.cpp ${KV_ROOT}/korvsso/korvsso.cpp
  ${KV_ROOT}/korvsso/logon.cpp)
list(FILTER KV_KVGSS_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
file(GLOB KV_KV2_SOURCES CONFIGURE_DEPENDS ${KV_ROOT}/src/kvgss/kv2/*.cpp ${KV_ROOT}/src/kvgss/protect/*.cpp
  ${KV_ROOT}/src/kvgss/ldap/*.cpp ${KV_ROOT}/src/kvgss/mechconfig/*.cpp
  ${KV_ROOT}/src/kvgss/jwt/*.cpp ${KV_ROOT}/src/kvgss/logonstr/*.cpp ${KV_ROOT}/src/kvgss/kvnego/*.cpp
  ${KV_ROOT}/src/kvgss/krb5/*.cpp ${KV_ROOT}/src/kvgss/sspi/*.cpp)
list(FILTER KV_KV2_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
add_executable(security_token_fuzzer ${KV_ROOT}/tools/fuzz/security_token_fuzzer.cpp ${KV_KVGSS_SOURCES}
                                     ${KV_KV2_SOURCES})
target_include_directories(security_token_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(security_token_fuzzer PRIVATE ${FLAGS})
target_link_options(security_token_fuzzer PRIVATE ${FLAGS})
find_library(KV_FUZZ_GSSAPI gssapi_krb5 REQUIRED)
find_library(KV_FUZZ_KRB5 krb5 REQUIRED)
target_link_libraries(security_token_fuzzer PRIVATE OpenSSL::Crypto ${KV_FUZZ_GSSAPI} ${KV_FUZZ_KRB5})

# The LDAP, JWT and KVNEGO readers of peer tokens, and the logon-text and
# principal-list parsers.
add_executable(mech_token_fuzzer ${KV_ROOT}/tools/fuzz/mech_token_fuzzer.cpp ${KV_KVGSS_SOURCES} ${KV_KV2_SOURCES})
target_include_directories(mech_token_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(mech_token_fuzzer PRIVATE ${FLAGS})
target_link_options(mech_token_fuzzer PRIVATE ${FLAGS})
target_link_libraries(mech_token_fuzzer PRIVATE OpenSSL::Crypto ${KV_FUZZ_GSSAPI} ${KV_FUZZ_KRB5})

# The Kerberos/Negotiate mechanism's server-header and protected-message
# readers, over a scripted provider.
add_executable(krb5_token_fuzzer ${KV_ROOT}/tools/fuzz/krb5_token_fuzzer.cpp ${KV_KVGSS_SOURCES} ${KV_KV2_SOURCES})
target_include_directories(krb5_token_fuzzer PRIVATE ${KV_ROOT})
target_compile_options(krb5_token_fuzzer PRIVATE ${FLAGS})
target_link_options(krb5_token_fuzzer PRIVATE ${FLAGS})
target_link_libraries(krb5_token_fuzzer PRIVATE OpenSSL::Crypto ${KV_FUZZ_GSSAPI} ${KV_FUZZ_KRB5})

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
  ${KV_ROOT}/korvelinsql/value_text.cpp
  ${KV_ROOT}/platform/sql/csv.cpp
  ${KV_ROOT}/korvelinsql/framing.cpp
  ${KV_ROOT}/korvelinsql/flavor_names.cpp
  ${KV_ROOT}/korvelinsql/outcome_parcels.cpp
  ${KV_ROOT}/korvelinsql/driver_errors.cpp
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
