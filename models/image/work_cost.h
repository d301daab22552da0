// The cost class of a request's work, judged before it is admitted: from the picture's header (pixels
// decoded and pixels out), or before the header is there from the body's announced size. Large work shares
// at most a part of the memory budget and of the compute pool (platform/core/cost_class.h), so requests for
// ordinary pictures never wait behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "models/animation/gif_frame_walk.h"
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

// An animation's work in pixels of its canvas: every frame is composed over the whole canvas, compared
// with the one before and, in its key-frame windows (about half of the frames), encoded whole; a small
// canvas costs more a pixel (lossless encodes of a few thousand pixels), which this many pixels a frame
// stand for. Measured by bench/animation/cost_bench: about 1 us of CPU a unit for flat or drawn content
// (0.3-4 us from 2000x2000 down to 16x16), noise up to 20 times more. The frames' own rectangles hardly
// count: decoding them is cheap beside the encodes of the canvas.
inline constexpr uint64_t kFrameWorkPixels = 4096;
// An animation above this is large work: about a quarter of a second of CPU, what the decode and resize
// of a still of kLargeWorkPixels cost (2-3 ms a megapixel each for a JPEG).
inline constexpr uint64_t kLargeAnimationWorkPixels = 256 * 1024;
// Frames beyond which an animation is large whatever its canvas: the walk of its blocks stops there.
inline constexpr uint64_t kLargeAnimationFrames = kLargeAnimationWorkPixels / kFrameWorkPixels;

inline uint64_t AnimationWorkPixels(uint64_t canvas_pixels, uint64_t frames) {
  return frames * (canvas_pixels + kFrameWorkPixels);
}

inline CostClass AnimationCostClass(uint64_t canvas_pixels, uint64_t frames) {
  return AnimationWorkPixels(canvas_pixels, frames) > kLargeAnimationWorkPixels ? CostClass::kLarge
                                                                                : CostClass::kSmall;
}

// A GIF's class from the walk of its blocks (no image data decoded), counted only as far as it matters.
inline CostClass GifCostClass(std::span<const uint8_t> gif) {
  const std::optional<GifFrameWalk> walk = WalkGifFrames(gif, kLargeAnimationFrames + 1);
  return walk ? AnimationCostClass(walk->CanvasPixels(), walk->frames) : CostClass::kSmall;
}

inline CostClass BodyCostClass(uint64_t announced_bytes) {
  return announced_bytes > kLargeBodyBytes ? CostClass::kLarge : CostClass::kSmall;
}
