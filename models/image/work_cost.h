// The cost class of a request's work, judged before it is admitted: from the picture's header (pixels
// decoded and pixels out), or before the header is there from the body's announced size. Large work shares
// at most a part of the memory budget and of the compute pool (platform/core/cost_class.h), so requests for
// ordinary pictures never wait behind it.
#pragma once

#include <cstdint>

#include "models/image/still_plan.h"
#include "platform/core/cost_class.h"

// Pixels decoded plus pixels out beyond which a still's work is large: a 24-megapixel camera photo at any
// size of a page is small; a 100-megapixel source, or an answer of more than 32 megapixels, is large.
inline constexpr uint64_t kLargeWorkPixels = 32'000'000;
// A body announced above this is large work before its header is read (a 32-megapixel JPEG photo is about
// 10-15 MB; the 100-megapixel noise of bench/budget 60 MB).
inline constexpr uint64_t kLargeBodyBytes = 16 << 20;

inline CostClass StillCostClass(int64_t src_w, int64_t src_h, const StillOperation& op) {
  const uint64_t in = static_cast<uint64_t>(src_w) * static_cast<uint64_t>(src_h);
  const uint64_t out =
      op.plan.empty() ? 0 : static_cast<uint64_t>(op.plan.width()) * static_cast<uint64_t>(op.plan.height());
  return in + out > kLargeWorkPixels ? CostClass::kLarge : CostClass::kSmall;
}

// An animation's canvas read a few times over: large from the same pixel count.
inline CostClass AnimationCostClass(int64_t canvas_w, int64_t canvas_h) {
  return static_cast<uint64_t>(canvas_w) * static_cast<uint64_t>(canvas_h) * 4 > kLargeWorkPixels
             ? CostClass::kLarge
             : CostClass::kSmall;
}

inline CostClass BodyCostClass(uint64_t announced_bytes) {
  return announced_bytes > kLargeBodyBytes ? CostClass::kLarge : CostClass::kSmall;
}
