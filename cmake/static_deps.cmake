# SQLite, RE2, yaml-cpp and zlib, linked from their static archives
# (Debian's -dev packages ship them). Every shared library a
# program loads costs each of its starts the mapping of the library, its
# relocations and its symbol lookups through every library before it; the
# kernel starts once per notebook. OpenSSL stays shared: its legacy provider,
# which the password files' DES needs, is a module that loads the shared
# libcrypto. So does jemalloc: the benchmarks that count allocations replace
# operator new, which its archive defines beside the allocator.
#
#   kv_sqlite3 kv_re2 kv_yaml_cpp kv_zlib
#
# The archives are found under names of their own (KV_*_ARCHIVE), so that a
# build folder configured before keeps no shared library in their place.
include_guard(GLOBAL)

function(_kv_static_archive target archive)
  string(TOUPPER ${target} var)
  find_library(${var}_ARCHIVE NAMES ${archive} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${var}_ARCHIVE})
  # What the archive itself links (pkg-config --static).
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
endfunction()

_kv_static_archive(kv_sqlite3 libsqlite3.a m Threads::Threads ${CMAKE_DL_LIBS})
_kv_static_archive(kv_re2 libre2.a Threads::Threads)
_kv_static_archive(kv_yaml_cpp libyaml-cpp.a)
_kv_static_archive(kv_zlib libz.a)
