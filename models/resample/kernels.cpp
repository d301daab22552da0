/*
 * Asks the processor at start-up which instruction sets it has and points an atomic at the
 * matching kernel table. Kernels() reads that pointer. UseKernels() repoints it after the same
 * check, while FastestKernels() keeps reporting the start-up choice.
 */
#include "models/resample/kernels.h"

#include <atomic>

#include "models/resample/kernels_impl.h"

namespace {

const ResampleKernels& SetOf(KernelSet set) {
#if defined(__x86_64__)
  if (set == KernelSet::kAvx512Vbmi) return kAvx512VbmiKernels;
  if (set == KernelSet::kAvx512) return kAvx512Kernels;
  if (set == KernelSet::kAvx2) return kAvx2Kernels;
#endif
  (void)set;
  return kPortableKernels;
}

bool Supported(KernelSet set) {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run before libgcc's own constructor has
  switch (set) {
    case KernelSet::kAvx512Vbmi:
      // This set's table shares its horizontal kernels with the AVX-512 one, so it needs those
      // features too.
      return Supported(KernelSet::kAvx512) && __builtin_cpu_supports("avx512vbmi");
    case KernelSet::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    case KernelSet::kAvx2:
      return __builtin_cpu_supports("avx2");
    case KernelSet::kPortable:
      return true;
  }
#endif
  return set == KernelSet::kPortable;
}

KernelSet Fastest() {
  for (const KernelSet set : {KernelSet::kAvx512Vbmi, KernelSet::kAvx512, KernelSet::kAvx2})
    if (Supported(set)) return set;
  return KernelSet::kPortable;
}

// Must stay above in_use, whose initialiser reads it: initialisation here follows definition
// order.
const KernelSet kFastest = Fastest();
std::atomic<const ResampleKernels*> in_use{&SetOf(kFastest)};

}  // namespace

const ResampleKernels& Kernels() { return *in_use.load(std::memory_order_relaxed); }

KernelSet FastestKernels() { return kFastest; }

bool UseKernels(KernelSet set) {
  if (!Supported(set)) return false;
  // Relaxed order is enough, as the pointer only leads to constant tables.
  in_use.store(&SetOf(set), std::memory_order_relaxed);
  return true;
}
