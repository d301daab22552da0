// The threads libwebp starts for its two-thread lossless trials (thread_level 1: one thread per encode, which
// runs half of the trials and ends with the encode), started by us instead of libwebp so that each takes the
// jemalloc arena of the thread whose encode it serves. Left to themselves they take the least used arena,
// a new one for nearly every encode, so the pages their encoders free stayed resident in arenas nothing
// reused, for seconds, beyond what the budget counts (some 400 MiB of 60 clients of a 1000x1000 GIF under
// 512 MiB). In the encode's arena they are reused by its next encodes and go back with the conversion's
// (ReleaseThreadArena).
#pragma once

// Installs them for the process: once, before any encode or decode. False where the running libwebp is not
// the version whose worker interface they follow (then libwebp's own threads serve).
bool InstallWebPWorkerThreads();
