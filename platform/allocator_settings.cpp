// jemalloc's settings, compiled into each program that links it
// (cmake/allocator.cmake). One arena and per-thread caches of small blocks
// only: with an arena per core and the default caches, each thread's start
// and end cost more than a millisecond (the kernel starts threads for every
// cell), while without caches a completion took twice as long; these keep
// a thread's start and end near the C library's cost and a parse as fast.
extern "C" {
__attribute__((used, visibility("default"))) const char* malloc_conf = "narenas:1,tcache_max:1024";
}
