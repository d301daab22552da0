// The one resampling filter: Lanczos with support 3.
#pragma once

#include <cmath>
#include <numbers>

inline constexpr double kLanczosSupport = 3.0;

inline double Sinc(double t) {
  if (t == 0) return 1.0;
  const double pt = std::numbers::pi * t;
  return std::sin(pt) / pt;
}

// L(x) = sinc(x) * sinc(x / 3) inside the support, 0 outside.
inline double Lanczos3(double x) {
  if (std::fabs(x) >= kLanczosSupport) return 0.0;
  return Sinc(x) * Sinc(x / kLanczosSupport);
}
