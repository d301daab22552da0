// GIF source to lossless animated WebP: every frame is composed onto a full canvas as it is read and
// handed to the animation assembler, whose candidate encodes run on the compute pool (the bytes are those
// of libwebp's animation encoder); the GIF's loop count is then written into the animation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/cancel_signal.h"
#include "platform/core/memory_budget.h"
#include "platform/core/result.h"

class ComputePool;

// What a conversion runs with and answers to.
struct GifWork {
  ComputePool* pool = nullptr;  // the caller runs on it as a long task; idle threads help
  // Once it fires the conversion stops at its next frame and fails with kGifClientGone.
  const CancelSignal* gone = nullptr;
  // The request's reservation, holding ConversionBytes() (conversion_memory.h); read-ahead and helpers
  // borrow more from its budget only when nothing waits for room. Null: nothing is counted.
  MemoryBudget::Reservation* memory = nullptr;
};

inline constexpr const char* kGifClientGone = "the client is gone";

// Returns the WebP bytes (owned by the caller) or an error; never partial output. Keeps nothing between
// calls. Writes two kinds of warning line to standard error: an invalid background colour index and a
// sub-image that does not lie inside the canvas. With a pool (on which the caller runs as a long task),
// idle pool threads help; without one, all of the work runs on the caller.
Result<std::vector<uint8_t>> ConvertGif(std::span<const uint8_t> gif, ComputePool* pool = nullptr);
Result<std::vector<uint8_t>> ConvertGif(std::span<const uint8_t> gif, const GifWork& work);
