// jemalloc's settings, compiled into each program that links it
// (cmake/allocator.cmake). No per-thread cache: a thread's cache made each
// thread's start and end cost more than a millisecond, and the kernel starts
// threads for every cell; a parse is about as fast without it.
extern "C" {
__attribute__((used, visibility("default"))) const char* malloc_conf = "tcache:false";
}
