// The calling thread's jemalloc arena (the pool of pages its allocations come from and its frees go back
// to), for work whose threads should share pages, and whose freed pages should go back to the system when
// it ends rather than stay resident, unused and uncounted, in an arena nothing else allocates from.
#pragma once

#include <optional>

// Empty when the process's allocator is not jemalloc (the tests' binaries, which use glibc's malloc).
std::optional<unsigned> ThreadArena();
// Makes the calling thread allocate from `arena` (a value ThreadArena() gave); false when it cannot.
bool UseArena(unsigned arena);
// Returns the pages of the calling thread's arena that nothing holds to the system (their next use faults
// them in again); nothing without jemalloc.
void ReleaseThreadArena();
