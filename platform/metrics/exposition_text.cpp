/*
 * Appends metrics as Prometheus text to a string the caller owns, so one buffer can collect a
 * whole scrape. The Sample overloads meet in one template, which builds the line and leaves the
 * value to the AppendNumber overload for its type. Histograms and process figures are put together
 * from the same pieces. WriteHistogram writes samples only, so the HELP and TYPE lines of its
 * family are left to its caller.
 */
#include "platform/metrics/exposition_text.h"

#include <charconv>
#include <cmath>

#include "platform/metrics/process_stats.h"

namespace metrics {
namespace {

void AppendNumber(std::string& out, double value) {
  // Infinities and NaN are spelled out because to_chars would write "inf" and "nan", not the
  // format's own spelling.
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale: 0.0025 stays "0.0025" and 1.0 becomes "1". That takes at most 24
  // characters, so 32 are enough.
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, error == std::errc() ? end : text);
}

// Integers do not go through double, which cannot hold every value above 2^53.
void AppendNumber(std::string& out, uint64_t value) { out += std::to_string(value); }
void AppendNumber(std::string& out, int64_t value) { out += std::to_string(value); }

template <class Number>
void AppendSample(std::string& out, std::string_view name, std::string_view labels, Number value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  AppendNumber(out, value);
  out += '\n';
}

}  // namespace

void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void Sample(std::string& out, std::string_view name, std::string_view labels, double value) {
  AppendSample(out, name, labels, value);
}
void Sample(std::string& out, std::string_view name, std::string_view labels, uint64_t value) {
  AppendSample(out, name, labels, value);
}
void Sample(std::string& out, std::string_view name, std::string_view labels, int64_t value) {
  AppendSample(out, name, labels, value);
}

std::string Label(std::string_view name, std::string_view value) {
  std::string label(name);
  label += "=\"";
  label += value;
  label += '"';
  return label;
}

void WriteHistogram(std::string& out, std::string_view name, const std::string& labels,
                    const Histogram& histogram) {
  // All lines come from one snapshot, so the +Inf bucket and _count are the same number even while
  // other threads observe.
  const Histogram::Snapshot snapshot = histogram.Read();
  // The comma is added only after existing labels: a="x" becomes a="x",le="0.001", and no labels
  // leave le alone.
  const std::string prefix = labels.empty() ? "" : labels + ",";
  const std::string bucket = std::string(name) + "_bucket";
  for (size_t i = 0; i < Histogram::kBuckets; ++i) {
    std::string bound;
    // There is one bucket more than there are bounds, so index 15 has no bound and is written as
    // +Inf.
    AppendNumber(bound, i < kDurationBounds.size() ? kDurationBounds[i] : INFINITY);
    Sample(out, bucket, prefix + Label("le", bound), snapshot.cumulative[i]);
  }
  Sample(out, std::string(name) + "_sum", labels, snapshot.sum_seconds);
  Sample(out, std::string(name) + "_count", labels, snapshot.cumulative.back());
}

void WriteProcessFigures(std::string& out) {
  const ProcessStats process = ReadProcessStats();
  Family(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  Sample(out, "process_cpu_seconds_total", "", process.cpu_seconds);
  // An optional figure that could not be read is left out together with its HELP and TYPE lines,
  // so it never shows up as a false 0.
  if (process.resident_bytes) {
    Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    Sample(out, "process_resident_memory_bytes", "", *process.resident_bytes);
  }
  if (process.virtual_bytes) {
    Family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    Sample(out, "process_virtual_memory_bytes", "", *process.virtual_bytes);
  }
  if (process.open_fds) {
    Family(out, "process_open_fds", "gauge", "Number of open file descriptors.");
    Sample(out, "process_open_fds", "", *process.open_fds);
  }
  if (process.max_fds) {
    Family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
    Sample(out, "process_max_fds", "", *process.max_fds);
  }
  if (process.start_time_seconds) {
    Family(out, "process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.");
    Sample(out, "process_start_time_seconds", "", *process.start_time_seconds);
  }
}

}  // namespace metrics
