/*
 * Pins the Prometheus text format the console writes and the rule for who may read it. A writer
 * collects families, samples and histograms in call order, and Text returns the result, so the
 * caller must announce a family before its samples. MetricsAccess decides from the peer address,
 * the headers and the configured token.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "console/MetricsAccess.h"
#include "console/PrometheusText.h"

namespace corvith {
namespace {

// Label values stand in double quotes, so quotes are escaped there; help text is unquoted and
// leaves them alone. Backslashes and newlines are escaped in both, because a raw newline would end
// the line early.
TEST(PrometheusTextTest, EscapesLabelValuesAndHelpTextsAsTheFormatRequires) {
  struct Case {
    const char* Raw;
    const char* Label;
    const char* Help;
  };
  const Case cases[] = {
      {"plain id-1", "plain id-1", "plain id-1"},  {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"C:\\shard", "C:\\\\shard", "C:\\\\shard"}, {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},      {"Zürich", "Zürich", "Zürich"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrometheusTextWriter::EscapeLabelValue(c.Raw), c.Label) << c.Raw;
    EXPECT_EQ(PrometheusTextWriter::EscapeHelp(c.Raw), c.Help) << c.Raw;
  }
}

TEST(PrometheusTextTest, WritesFamiliesAndSamplesWithLabelsInOrder) {
  PrometheusTextWriter writer;
  // Family writes the HELP line and then the TYPE line. The newline in the help text comes out as
  // a backslash and an n.
  writer.Family("corvith_players", "gauge", "Players.\nNow.");
  writer.Sample("corvith_players", {}, 12);
  writer.Family("corvith_shard_probes_total", "counter", "Probes.");
  writer.Sample("corvith_shard_probes_total", {{"shard", "a\"b"}, {"outcome", "denied"}}, 3);
  writer.Family("process_start_time_seconds", "gauge", "Start.");
  // A large value with a fraction must keep its digits and not be rounded or shortened to an
  // exponent.
  writer.Sample("process_start_time_seconds", {}, 1766030400.25);
  EXPECT_EQ(writer.Text(),
            "# HELP corvith_players Players.\\nNow.\n"
            "# TYPE corvith_players gauge\n"
            "corvith_players 12\n"
            "# HELP corvith_shard_probes_total Probes.\n"
            "# TYPE corvith_shard_probes_total counter\n"
            "corvith_shard_probes_total{shard=\"a\\\"b\",outcome=\"denied\"} 3\n"
            "# HELP process_start_time_seconds Start.\n"
            "# TYPE process_start_time_seconds gauge\n"
            "process_start_time_seconds 1766030400.25\n");
}

TEST(PrometheusTextTest, HistogramBucketsAreCumulativeEndingInInfWithSumAndCount) {
  PrometheusTextWriter writer;
  const std::array<double, 3> bounds{0.001, 0.0025, 1};
  // One entry more than there are bounds: the last counts observations above the highest bound.
  // These are separate counts, and the writer adds them up: 2, 2 + 0 = 2, 2 + 5 = 7, 7 + 1 = 8.
  const std::array<std::uint64_t, 4> perBucket{2, 0, 5, 1};
  // The sum is handed in, as it cannot be derived from the buckets; the count is their total and
  // so equals the +Inf bucket. Histogram writes no HELP or TYPE lines itself.
  writer.Histogram("probe_seconds", {{"shard", "s"}}, bounds, perBucket, 3.5);
  EXPECT_EQ(writer.Text(),
            "probe_seconds_bucket{shard=\"s\",le=\"0.001\"} 2\n"
            "probe_seconds_bucket{shard=\"s\",le=\"0.0025\"} 2\n"
            "probe_seconds_bucket{shard=\"s\",le=\"1\"} 7\n"
            "probe_seconds_bucket{shard=\"s\",le=\"+Inf\"} 8\n"
            "probe_seconds_sum{shard=\"s\"} 3.5\n"
            "probe_seconds_count{shard=\"s\"} 8\n");
}

TEST(PrometheusTextTest, ValuesReadBackExactlyAndSpecialValuesAreSpelledTheFormatsWay) {
  EXPECT_EQ(PrometheusTextWriter::FormatValue(0), "0");
  // A double cannot hold 2^64 - 1; the literal rounds to 2^64, and that is what must be printed,
  // in full digits.
  EXPECT_EQ(PrometheusTextWriter::FormatValue(18446744073709551615.0), "18446744073709551616");
  EXPECT_EQ(PrometheusTextWriter::FormatValue(0.1), "0.1");
  EXPECT_EQ(PrometheusTextWriter::FormatValue(1e-7), "1e-07");
  EXPECT_EQ(PrometheusTextWriter::FormatValue(INFINITY), "+Inf");
  EXPECT_EQ(PrometheusTextWriter::FormatValue(-INFINITY), "-Inf");
  EXPECT_EQ(PrometheusTextWriter::FormatValue(NAN), "NaN");
}

TEST(MetricsAccessTest, LoopbackReadsFreelyOthersOnlyWithTheConfiguredBearerToken) {
  struct Case {
    const char* Peer;
    const char* Token;          // configured
    const char* Authorization;  // sent; nullptr: none
    bool Allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "", nullptr, true},
      {"127.8.9.10", "", nullptr, true},
      {"::1", "", nullptr, true},
      {"192.0.2.7", "", nullptr, false},
      {"192.0.2.7", "", "Bearer ", false},
      {"192.0.2.7", "s3cret", nullptr, false},
      {"192.0.2.7", "s3cret", "Bearer wrong", false},
      {"192.0.2.7", "s3cret", "Bearer s3cre", false},
      {"192.0.2.7", "s3cret", "Basic s3cret", false},
      {"192.0.2.7", "s3cret", "Bearer s3cret", true},
      {"192.0.2.7", "s3cret", "bearer  s3cret ", true},
      {"2001:db8::5", "s3cret", "Bearer s3cret", true},
      {"2001:db8::5", "s3cret", "Bearer S3CRET", false},
      {"", "s3cret", nullptr, false},
  };
  for (const auto& c : cases) {
    HttpRequest request{.Method = "GET", .Target = "/metrics", .PeerAddress = c.Peer};
    // No header is added for nullptr, which keeps "nothing sent" apart from "sent without a
    // token".
    if (c.Authorization) request.Headers.emplace_back("Authorization", c.Authorization);
    EXPECT_EQ(MetricsAccess::MayRead(request, c.Token), c.Allowed)
        << c.Peer << " token '" << c.Token << "' sent " << (c.Authorization ? c.Authorization : "(none)");
  }
}

// A reverse proxy on the same host connects from loopback for every client: a request it passed on
// (any forwarding header, whether the proxy is trusted or not) needs the token like any other.
TEST(MetricsAccessTest, ForwardedRequestsFromLoopbackAreNotLocal) {
  for (const char* header : {"X-Forwarded-For", "x-forwarded-for", "Forwarded", "X-Real-IP", "X-Forwarded-Proto",
                             "X-Forwarded-Host", "Via"}) {
    HttpRequest request{.Method = "GET", .Target = "/metrics", .PeerAddress = "127.0.0.1"};
    request.Headers.emplace_back(header, "127.0.0.1");
    // With no token configured, a forwarded request has no way in.
    EXPECT_FALSE(MetricsAccess::MayRead(request, "")) << header;
    EXPECT_FALSE(MetricsAccess::MayRead(request, "s3cret")) << header;
    // Added to the same request, so the forwarding header is still there when the token opens
    // access.
    request.Headers.emplace_back("Authorization", "Bearer s3cret");
    EXPECT_TRUE(MetricsAccess::MayRead(request, "s3cret")) << header;
  }
}

}  // namespace
}  // namespace corvith
