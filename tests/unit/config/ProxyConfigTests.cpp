/*
 * Checks how ProxyConfig gets its values from environment variables and, for connection caps, from
 * the process's descriptor limit. Overrides are applied first and the caps are sized afterwards,
 * so sizing must fill in what the environment left open and keep what it set. The environment is
 * passed in as a lookup function, which lets the tests run without touching the real one.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/ProxyConfig.h"

namespace corvith {
namespace {

// Without overrides the client and held caps are a quarter of the limit and the registration and
// web caps an eighth: 1024 gives 256 and 128. A limit of 40 gives 10 and 5, and the 5 is raised to
// 8. Huge limits stop at 262144 and 131072. The per-address and login figures do not depend on the
// limit.
TEST(ProxyConfigTest, ConnectionCapsComeFromTheEnvironmentOrAShareOfTheDescriptorLimit) {
  struct Case {
    std::map<std::string, std::string> Environment;
    std::uint64_t DescriptorLimit;
    std::int32_t Client, Registration, Web, PerAddress, Held, LoginsPerMinute, LoginBurst;
  } cases[] = {
      {{}, 1024, 256, 128, 128, 16, 256, 30, 10},
      {{}, 1048576, 262144, 131072, 131072, 16, 262144, 30, 10},
      {{}, 40, 10, 8, 8, 16, 10, 30, 10},  // never below 8
      {{}, UINT64_MAX, 262144, 131072, 131072, 16, 262144, 30, 10},
      {{{"CLIENT_MAX_CONNECTIONS", " 50 "},
        {"REG_MAX_CONNECTIONS", "7"},
        {"WEB_MAX_CONNECTIONS", "9"},
        {"CLIENT_MAX_SESSIONS_PER_ADDRESS", "+4"},
        {"CLIENT_MAX_HELD_CONNECTIONS", "12"},
        {"CLIENT_LOGINS_PER_MINUTE", "600"},
        {"CLIENT_LOGIN_BURST", "3"}},
       1024, 50, 7, 9, 4, 12, 600, 3},
      // Values that are not positive numbers are ignored.
      {{{"CLIENT_MAX_CONNECTIONS", "0"},
        {"REG_MAX_CONNECTIONS", "-3"},
        {"WEB_MAX_CONNECTIONS", "many"},
        {"CLIENT_MAX_SESSIONS_PER_ADDRESS", ""},
        {"CLIENT_MAX_HELD_CONNECTIONS", "0"},
        {"CLIENT_LOGINS_PER_MINUTE", "-1"},
        {"CLIENT_LOGIN_BURST", "x"}},
       1024, 256, 128, 128, 16, 256, 30, 10},
  };
  for (const auto& c : cases) {
    ProxyConfig config;
    // Like getenv, the lookup answers nullptr for an unset name. The returned pointer refers to a
    // string in the case's own map, which outlives the call.
    ApplyEnvironmentOverrides(config, [&](const char* name) -> const char* {
      const auto found = c.Environment.find(name);
      return found == c.Environment.end() ? nullptr : found->second.c_str();
    });
    // Must come after the overrides: with CLIENT_MAX_CONNECTIONS at " 50 " the cap stays 50 rather
    // than becoming 256, while a rejected "0" falls back to 256.
    SizeConnectionCaps(config, c.DescriptorLimit);
    EXPECT_EQ(config.ClientMaxConnections, c.Client) << c.DescriptorLimit;
    EXPECT_EQ(config.RegistrationMaxConnections, c.Registration) << c.DescriptorLimit;
    EXPECT_EQ(config.WebMaxConnections, c.Web) << c.DescriptorLimit;
    EXPECT_EQ(config.ClientMaxSessionsPerAddress, c.PerAddress) << c.DescriptorLimit;
    EXPECT_EQ(config.ClientMaxHeldConnections, c.Held) << c.DescriptorLimit;
    EXPECT_EQ(config.ClientLoginsPerMinute, c.LoginsPerMinute);
    EXPECT_EQ(config.ClientLoginBurst, c.LoginBurst);
  }
}

TEST(ProxyConfigTest, ContentRootComesFromTheEnvironmentUnlessEmpty) {
  for (const auto& [value, expected] :
       std::vector<std::pair<const char*, std::string>>{{nullptr, ""}, {"", ""}, {"/usr/share/x", "/usr/share/x"}}) {
    ProxyConfig config;
    // Answers for one name and reports the rest as unset, so no other override can affect the
    // result.
    ApplyEnvironmentOverrides(
        config, [&](const char* name) { return std::string_view(name) == "CONTENT_ROOT" ? value : nullptr; });
    EXPECT_EQ(config.ContentRoot, expected);
  }
}

TEST(ProxyConfigTest, ConsoleVerbosityIsTraceUnlessTheEnvironmentSaysInfo) {
  // The value is trimmed and compared without case, so " INFO " counts as info; an empty or
  // unknown word keeps the trace lines on.
  for (const auto& [value, traceLines] : std::vector<std::pair<const char*, bool>>{
           {nullptr, true}, {"trace", true}, {"info", false}, {" INFO ", false}, {"", true}, {"quiet", true}}) {
    ProxyConfig config;
    ApplyEnvironmentOverrides(
        config, [&](const char* name) { return std::string_view(name) == "CONSOLE_VERBOSITY" ? value : nullptr; });
    EXPECT_EQ(config.ConsoleTraceLines, traceLines) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace corvith
