#pragma once

// The number of processors this process may run on (its CPU affinity mask), at least 1.
unsigned ProcessorCount();
