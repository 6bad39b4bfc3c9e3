// Writes the Prometheus text exposition format (version 0.0.4): metric families with their HELP and
// TYPE lines, samples with escaped label values, and histograms as cumulative buckets with _sum and
// _count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvith {

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

class PrometheusTextWriter {
 public:
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

  // Starts a family: "# HELP" and "# TYPE" lines. `type` is counter, gauge or histogram.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const MetricLabels& labels, double value);
  // One histogram series: `perBucket` holds the observations of each bucket (not cumulative), one more
  // than `bounds` (the last above every bound); written cumulative with the +Inf bucket, _sum and _count.
  void Histogram(std::string_view name, const MetricLabels& labels, std::span<const double> bounds,
                 std::span<const std::uint64_t> perBucket, double sum);

  const std::string& Text() const { return text_; }

  // Backslash, double quote and line feed escaped, as label values need.
  static std::string EscapeLabelValue(std::string_view value);
  // Backslash and line feed escaped, as HELP texts need.
  static std::string EscapeHelp(std::string_view help);
  // The shortest text that reads back as `value`; +Inf, -Inf and NaN as the format spells them.
  static std::string FormatValue(double value);

 private:
  void WriteLabels(const MetricLabels& labels, const std::pair<std::string_view, std::string>* extra);

  std::string text_;
};

}  // namespace corvith
