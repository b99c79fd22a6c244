# Unity builds (CMAKE_UNITY_BUILD: CI's Check build) compile up to eight
# sources of a target as one translation unit, so that the headers they share
# are parsed and their templates instantiated once. The sources below define
# file-local names (helpers and constants in an anonymous namespace) that
# another source of the same target defines as well; they keep a unit of
# their own. A source that fails to compile only in a unity build belongs here
# (or gets names of its own).
#
#   kv_unity_own_units()   # once, after every folder is added
#   kv_unity_by_folder(<target> <root>)   # the clang sub-project's libraries
include_guard(GLOBAL)

set(KV_UNITY_OWN_UNITS
  korvelinparser/sll_automaton_test.cpp
  korvelinsql/bulk/pourwell_csv.cpp
  korvelinsql/bulk/pourwell_manager.cpp
  korvelinsql/logon/browser_auth.cpp
  korvelinsql/outcome/call_stack.cpp
  korvelinsql/outcome/driver_errors.cpp
  korvelinsql/statements/csv_importer.cpp
  korvelinsql/statements/csv_importer_test.cpp
  korvelinsql/statements/escape_functions.cpp
  korvelinsql/statements/escape_syntax.cpp
  korvelinsql/statements/statement.cpp
  korvsso/logon.cpp
  src/kvgss/alg/dh.cpp
  src/kvgss/alg/registry.cpp
  src/kvgss/alg/sha.cpp
  src/kvgss/asn1/der_test.cpp
  src/kvgss/config/trace.cpp
  src/kvgss/kvnego/kvnego_tokens.cpp
  src/kvgss/protect/keyed_context_test.cpp
  src/kvgss/protect/protect_test.cpp
  tools/testgateway/gw_drawwell.cpp
)

function(kv_unity_own_units)
  foreach(f ${KV_UNITY_OWN_UNITS})
    get_filename_component(dir ${CMAKE_SOURCE_DIR}/${f} DIRECTORY)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} DIRECTORY ${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# The clang sub-project (tools/fuzz) builds many folders into one library.
# Its batches hold sources of one folder only, up to eight, as the main
# build's do, so that the same sources keep a unit of their own.
function(kv_unity_by_folder target root)
  get_target_property(sources ${target} SOURCES)
  set(own ${KV_UNITY_OWN_UNITS})
  list(TRANSFORM own PREPEND ${root}/)
  foreach(s ${sources})
    if(s IN_LIST own)
      continue()
    endif()
    get_filename_component(dir ${s} DIRECTORY)
    file(RELATIVE_PATH rel ${root} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / 8")
    set_source_files_properties(${s} PROPERTIES UNITY_GROUP ${key}_${batch})
    math(EXPR count_${key} "${count_${key}} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()
