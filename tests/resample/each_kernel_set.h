// A parameterised suite that runs each of its tests once with every kernel set the dispatcher may pick;
// the sets this processor lacks are skipped. Instantiate with
//   INSTANTIATE_TEST_SUITE_P(Kernels, Suite, kEveryKernelSet, KernelSetName);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "models/resample/kernels.h"

class EachKernelSet : public ::testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    if (!UseKernels(GetParam())) GTEST_SKIP() << "this processor lacks these kernels";
  }
  void TearDown() override { UseKernels(FastestKernels()); }
};

inline const auto kEveryKernelSet =
    ::testing::Values(KernelSet::kPortable, KernelSet::kAvx2, KernelSet::kAvx512, KernelSet::kAvx512Vbmi);

// The set's own name ("avx2", ...), as the dispatcher reports it.
inline std::string KernelSetName(const ::testing::TestParamInfo<KernelSet>& info) {
  UseKernels(info.param);
  const char* name = Kernels().name;
  UseKernels(FastestKernels());
  return std::string(name);
}
