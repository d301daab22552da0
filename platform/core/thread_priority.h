// Compute threads yield to the threads that wait on the network: a listener, transfer or database thread
// woken while every processor decodes would otherwise wait its turn behind the decodes, and a small request's
// steps (its head, its download, its lookup) with it.
#pragma once

// Lowers the calling thread's scheduling priority (nice +kComputeNice) once; true when it did.
bool YieldToIoThreads();

inline constexpr int kComputeNice = 5;
