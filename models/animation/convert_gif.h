// GIF source to lossless animated WebP: every frame is composed onto a full canvas as it is read and
// handed to the animation assembler, whose candidate encodes run on the compute pool (the bytes are those
// of libwebp's animation encoder); the GIF's loop count is then written into the animation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/result.h"

class ComputePool;

// Returns the WebP bytes (owned by the caller) or an error; never partial output. Keeps nothing between
// calls. Writes two kinds of warning line to standard error: an invalid background colour index and a
// sub-image that does not lie inside the canvas. With a pool (on which the caller runs as a long task),
// idle pool threads help; without one, all of the work runs on the caller.
Result<std::vector<uint8_t>> ConvertGif(std::span<const uint8_t> gif, ComputePool* pool = nullptr);
