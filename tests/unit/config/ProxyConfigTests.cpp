#include <gtest/gtest.h>

#include "config/ProxyConfig.h"

namespace corvith {
namespace {

TEST(ProxyConfigTest, ContentRootComesFromTheEnvironmentUnlessEmpty) {
  for (const auto& [value, expected] :
       std::vector<std::pair<const char*, std::string>>{{nullptr, ""}, {"", ""}, {"/usr/share/x", "/usr/share/x"}}) {
    ProxyConfig config;
    ApplyEnvironmentOverrides(
        config, [&](const char* name) { return std::string_view(name) == "CONTENT_ROOT" ? value : nullptr; });
    EXPECT_EQ(config.ContentRoot, expected);
  }
}

}  // namespace
}  // namespace corvith
