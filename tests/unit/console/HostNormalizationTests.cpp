#include <gtest/gtest.h>

#include "console/HostNormalization.h"

namespace corvith {
namespace {

TEST(HostNormalizationTest, NormalizesTheTable) {
  const struct {
    std::optional<std::string> Input;
    std::string Expected;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {" \t\r\n", ""},
      {" HTTPS://10.1.2.3/ ", "10.1.2.3"},
      {"http://10.0.0.5/", "10.0.0.5"},
      {"HtTp://shard.example.org", "shard.example.org"},
      {"https://", ""},
      {"https://http://host", "host"},   // one of each, https first
      {"http://https://host", "https://host"},
      {"https://https://host", "https://host"},
      {"10.1.2.3:2593/x", "10.1.2.3:2593/x"},
      {"host.example///", "host.example"},
      {"///", ""},
      {"ftp://host/", "ftp://host"},
      {"httpss://host", "httpss://host"},
      {"\u00A0play.example.org\u3000", "play.example.org"},  // Unicode spaces trimmed too
      {"h\u0131tps://x", "h\u0131tps://x"},                   // only ASCII letters fold
      {"  my host  ", "my host"},
  };
  for (const auto& c : cases) {
    // The quotes in the message tell an empty input from an absent one.
    EXPECT_EQ(NormalizeHostOrIp(c.Input), c.Expected) << (c.Input ? "'" + *c.Input + "'" : "(absent)");
  }
}

}  // namespace
}  // namespace corvith
