# The allocator of the kernels and of the benchmarks that time their code:
# jemalloc. The grammar's parses and a result's rows are a great many small
# blocks, often freed on another thread than the one that made them; glibc's
# allocator spent about a third of a parse on them and kept each thread's
# freed pages resident. Its settings (platform/allocator_settings.cpp, read
# through the program's exported `malloc_conf`) are compiled into each
# program that links this target. Sanitizer builds keep the allocator their
# runtime brings. platform::ReturnFreedMemory hands unused pages back with
# either.
add_library(kv_allocator INTERFACE)
if(NOT KV_SANITIZE_ADDRESS AND NOT KV_SANITIZE_THREAD)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET GLOBAL jemalloc)
  target_link_libraries(kv_allocator INTERFACE PkgConfig::JEMALLOC)
  target_sources(kv_allocator INTERFACE ${CMAKE_SOURCE_DIR}/platform/allocator_settings.cpp)
  target_link_options(kv_allocator INTERFACE "LINKER:--export-dynamic-symbol=malloc_conf")
endif()
