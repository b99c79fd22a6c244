# Built as its own project with clang, because libFuzzer and the sanitizers
# come with clang; the main build uses the system compiler.
#
# Every source compiles once, into one of two static libraries instrumented
# the same way (coverage for libFuzzer, ASan, UBSan); each fuzzer links the
# libraries and the linker takes only the objects it reaches.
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

set(KV_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${KV_SANITIZERS} -fno-sanitize-recover=undefined -g -O1)
add_link_options(-fsanitize=${KV_SANITIZERS})
include_directories(${KV_ROOT})

# The security client below and including its generic interface, with every
# mechanism.
file(GLOB KV_SECURITY_SOURCES CONFIGURE_DEPENDS
  ${KV_ROOT}/src/kvgss/alg/*.cpp ${KV_ROOT}/src/kvgss/core/*.cpp ${KV_ROOT}/src/kvgss/asn1/*.cpp
  ${KV_ROOT}/src/kvgss/status/*.cpp ${KV_ROOT}/src/kvgss/config/*.cpp ${KV_ROOT}/src/kvgss/mech/*.cpp
  ${KV_ROOT}/src/kvgss/api/*.cpp ${KV_ROOT}/src/kvgss/kvgssutil/*.cpp
  ${KV_ROOT}/src/kvgss/kv2/*.cpp ${KV_ROOT}/src/kvgss/protect/*.cpp ${KV_ROOT}/src/kvgss/ldap/*.cpp
  ${KV_ROOT}/src/kvgss/mechconfig/*.cpp ${KV_ROOT}/src/kvgss/jwt/*.cpp ${KV_ROOT}/src/kvgss/logonstr/*.cpp
  ${KV_ROOT}/src/kvgss/kvnego/*.cpp ${KV_ROOT}/src/kvgss/krb5/*.cpp ${KV_ROOT}/src/kvgss/sspi/*.cpp
  ${KV_ROOT}/korvsso/korvsso.cpp ${KV_ROOT}/korvsso/logon.cpp)
list(FILTER KV_SECURITY_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
add_library(kv_fuzz_security STATIC ${KV_SECURITY_SOURCES})
target_link_libraries(kv_fuzz_security PUBLIC OpenSSL::Crypto ${KV_FUZZ_GSSAPI} ${KV_FUZZ_KRB5})

# The driver's framing, logon parcels and statement layer (escape
# translation, responses, rows, binds, exports), the browser logon's texts,
# password masking, and the shared helpers they use.
set(KV_DRIVER_SOURCES
  framing.cpp flavor_names.cpp outcome_parcels.cpp logon_parcels.cpp driver_errors.cpp driver_log.cpp
  connection.cpp config_handshake.cpp network_io.cpp transport.cpp conparams.cpp driver_utils.cpp
  escape_syntax.cpp escape_functions.cpp rows.cpp statement.cpp drawwell_layout.cpp request_parcels.cpp
  bind_values.cpp deferred_lobs.cpp batch.cpp elicit.cpp export_files.cpp clob_export.cpp csv_exporter.cpp
  csv_importer.cpp column_metadata.cpp data_types.cpp typed_values.cpp browser_texts.cpp)
list(TRANSFORM KV_DRIVER_SOURCES PREPEND ${KV_ROOT}/korvelinsql/)
add_library(kv_fuzz_driver STATIC ${KV_DRIVER_SOURCES}
  ${KV_ROOT}/util/passwordmasking/password_masking.cpp
  ${KV_ROOT}/services/logging/logging.cpp
  ${KV_ROOT}/util/kernel_utils.cpp
  ${KV_ROOT}/util/error.cpp)
target_link_libraries(kv_fuzz_driver PUBLIC fmt::fmt OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
                      PkgConfig::RE2)

# kv_fuzzer(<name> <libraries>): tools/fuzz/<name>.cpp with libFuzzer's main.
function(kv_fuzzer name)
  add_executable(${name} ${KV_ROOT}/tools/fuzz/${name}.cpp)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# A response message and the gateway configuration.
kv_fuzzer(parcel_fuzzer kv_fuzz_driver)
# Password masking of cell text. (The magic parameter grammar has no target
# here: clang rejects the 4.9 ANTLR runtime's headers, whose Vocabulary has
# const members without initialisers.)
kv_fuzzer(password_masking_fuzzer kv_fuzz_driver)
kv_fuzzer(der_fuzzer kv_fuzz_security)
kv_fuzzer(config_tree_fuzzer kv_fuzz_security)
kv_fuzzer(protected_message_fuzzer kv_fuzz_security)
# KV2 context tokens: the whole security client below the generic interface.
kv_fuzzer(kv2_token_fuzzer kv_fuzz_security)
# Security tokens read from a peer: QOP and cipher-suites parcels, the
# first-token trailer, OID DER, and the driver's AuthMech parcels through the
# entry points (the library configured once over the built-in tree).
kv_fuzzer(security_token_fuzzer kv_fuzz_security)
# The LDAP, JWT and KVNEGO readers of peer tokens, and the logon-text and
# principal-list parsers.
kv_fuzzer(mech_token_fuzzer kv_fuzz_security)
# The Kerberos/Negotiate mechanism's server-header and protected-message
# readers, over a scripted provider.
kv_fuzzer(krb5_token_fuzzer kv_fuzz_security)
# The statement layer: escape translation and response/row decoding.
kv_fuzzer(statement_fuzzer kv_fuzz_driver)
# The browser logon's callback request line and its escaping.
kv_fuzzer(browser_callback_fuzzer kv_fuzz_driver)
