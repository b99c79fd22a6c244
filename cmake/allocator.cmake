# The allocator of the kernels and of the benchmarks that time their code:
# jemalloc. The grammar's parses and a result's rows are a great many small
# blocks, often freed on another thread than the one that made them; glibc's
# allocator spent about a third of a parse on them and kept each thread's
# freed pages resident. Sanitizer builds keep the allocator their runtime
# brings. platform::ReturnFreedMemory hands unused pages back with either.
add_library(kv_allocator INTERFACE)
if(NOT KV_SANITIZE_ADDRESS AND NOT KV_SANITIZE_THREAD)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET GLOBAL jemalloc)
  target_link_libraries(kv_allocator INTERFACE PkgConfig::JEMALLOC)
endif()
