// How an encoder tells what it holds as it goes: the bytes it needs beyond what was reserved before it
// started, at least (never less than it told before). False stops the encode.
#pragma once

#include <cstdint>
#include <functional>

using EncoderGrowth = std::function<bool(uint64_t bytes)>;
