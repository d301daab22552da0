// The query's `fit` word as the operation it names, read once where the handler reads the query; every
// later stage takes this value, never the text.
#pragma once

#include <cstdint>
#include <string_view>

enum class Fit : uint8_t {
  kNone,       // no word (absent or empty): the sizes decide (both: cover, none: as it is, one: resize)
  kFill,       // "fill", "cover", "outside": scale and centre-crop to exactly width x height
  kFitInside,  // "inside", "contain", "scale-down": scale down into the box, aspect kept
  kResize,     // any other text, compared exactly (other capitals, a blank): a plain resize
};

// The decoded first value of "fit" (empty when absent) as its operation.
Fit ParseFit(std::string_view word);
