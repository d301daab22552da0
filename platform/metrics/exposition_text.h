// Writing the Prometheus text format 0.0.4 by hand: metric families, samples, histograms, and the process
// collectors' figures (process_*), for whoever owns the figures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/metrics/histogram.h"

namespace metrics {

inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The HELP and TYPE lines of a family.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help);

// One sample line; `labels` is written as it is, between braces ("" for none). Label values must be the
// caller's own fixed words, never text from a request: they are not escaped.
void Sample(std::string& out, std::string_view name, std::string_view labels, double value);
void Sample(std::string& out, std::string_view name, std::string_view labels, uint64_t value);
void Sample(std::string& out, std::string_view name, std::string_view labels, int64_t value);

// name="value"
std::string Label(std::string_view name, std::string_view value);

// A histogram's _bucket, _sum and _count lines, with `labels` before each le.
void WriteHistogram(std::string& out, std::string_view name, const std::string& labels,
                    const Histogram& histogram);

// The process collectors' families (CPU time, memory, descriptors, start time), read from /proc/self.
void WriteProcessFigures(std::string& out);

}  // namespace metrics
