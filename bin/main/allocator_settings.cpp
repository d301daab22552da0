// jemalloc's settings for the service's process, read at its first allocation. Pages freed stay dirty in
// their arena for 1 s instead of 10 before they go back to the system: a GIF conversion's encoders free tens
// of MiB an encode, on pool threads and on libwebp's trial threads spread over many arenas, and kept for
// 10 s those pages put resident memory about 15% above the budget's margin under 60 clients of a 1000x1000
// GIF (e2e_animation_load: 771-783 MiB with 1 s: see the commit).
extern "C" {
// NOLINTNEXTLINE: the name jemalloc reads.
const char* malloc_conf = "dirty_decay_ms:1000";
}
