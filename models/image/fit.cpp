/*
 * Matches whole words exactly, case included, so "Cover" falls through to kResize, not kFill.
 */
#include "models/image/fit.h"

Fit ParseFit(std::string_view word) {
  if (word.empty()) return Fit::kNone;
  if (word == "fill" || word == "cover" || word == "outside") return Fit::kFill;
  if (word == "inside" || word == "contain" || word == "scale-down") return Fit::kFitInside;
  return Fit::kResize;
}
