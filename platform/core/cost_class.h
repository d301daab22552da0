// How costly a piece of work is, as its owner judged it before starting: the memory budget and the compute
// pool keep the classes apart so that small work never waits behind large work. Within a class the order
// of arrival is kept.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CostClass : uint8_t { kSmall = 0, kLarge = 1 };
inline constexpr size_t kCostClasses = 2;

inline const char* CostClassName(CostClass c) { return c == CostClass::kLarge ? "large" : "small"; }
