/*
 * Builds the metrics text by appending to one string, so the order of calls is the order of the
 * output. The caller opens a family before writing its samples and finishes it before opening the
 * next. Sample and Histogram both go through WriteLabels for escaping and FormatValue for numbers.
 */
#include "console/PrometheusText.h"

#include <charconv>
#include <cmath>

namespace corvith {

void PrometheusTextWriter::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ").append(EscapeHelp(help)).append("\n");
  text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void PrometheusTextWriter::Sample(std::string_view name, const MetricLabels& labels, double value) {
  text_.append(name);
  WriteLabels(labels, nullptr);
  text_.append(" ").append(FormatValue(value)).append("\n");
}

void PrometheusTextWriter::Histogram(std::string_view name, const MetricLabels& labels, std::span<const double> bounds,
                                     std::span<const std::uint64_t> perBucket, double sum) {
  const std::string bucketName = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= bounds.size(); ++i) {
    // With bounds 0.1 and 0.5 and buckets 3, 2 and 1, the lines read 3, 5 and, for +Inf, 6. A
    // missing bucket counts as zero.
    cumulative += i < perBucket.size() ? perBucket[i] : 0;
    const std::pair<std::string_view, std::string> le{
        "le", i < bounds.size() ? FormatValue(bounds[i]) : FormatValue(INFINITY)};
    text_.append(bucketName);
    WriteLabels(labels, &le);
    text_.append(" ").append(FormatValue(static_cast<double>(cumulative))).append("\n");
  }
  Sample(std::string(name) + "_sum", labels, sum);
  // The running total now equals the +Inf bucket, as the format requires of _count.
  Sample(std::string(name) + "_count", labels, static_cast<double>(cumulative));
}

// `extra` adds a histogram's "le" after the shared labels without copying them; null means none.
void PrometheusTextWriter::WriteLabels(const MetricLabels& labels,
                                       const std::pair<std::string_view, std::string>* extra) {
  if (labels.empty() && !extra) return;
  text_.append("{");
  bool first = true;
  auto write = [&](const std::pair<std::string_view, std::string>& label) {
    if (!first) text_.append(",");
    first = false;
    text_.append(label.first).append("=\"").append(EscapeLabelValue(label.second)).append("\"");
  };
  for (const auto& label : labels) write(label);
  if (extra) write(*extra);
  text_.append("}");
}

namespace {

// Backslashes and line feeds escaped, and double quotes too when `quotes`.
std::string Escaped(std::string_view text, bool quotes) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // The backslash itself is escaped so that a line feed, written as \n, differs from a typed
    // backslash and n.
    if (c == '\\' || (quotes && c == '"')) {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string PrometheusTextWriter::EscapeLabelValue(std::string_view value) { return Escaped(value, true); }

std::string PrometheusTextWriter::EscapeHelp(std::string_view help) { return Escaped(help, false); }

std::string PrometheusTextWriter::FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // to_chars ignores the locale, so the decimal point stays a point. The shortest form of any
  // double fits in 32 characters; 1000000 comes out as 1e+06.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace corvith
