// The running appliance seen from a browser: the process, an HTTP client on its console port, and
// the steps that most console tests begin with (first administrator, sign-in).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/Files.h"
#include "common/Text.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/HttpClient.h"

namespace corvith::testing {

inline constexpr const char* kAdminName = "admin";
inline constexpr const char* kAdminPassword = "correct horse battery";

struct WebAppliance {
  explicit WebAppliance(ApplianceProcess::Options options = {}) : Process(std::move(options)), Client(Process.WebPort()) {
    EXPECT_TRUE(WaitForPort(Process.WebPort())) << Process.Output() << Process.Errors();
  }

  std::string SetupToken() const {
    return std::string(Text::Trim(Files::ReadAll(Process.WorkingDirectory() / "setup.token").value_or("")));
  }

  std::string SetupBody(const std::string& username, const std::string& password, const std::string& token) const {
    return "{\"username\":\"" + username + "\",\"password\":\"" + password + "\",\"setupToken\":\"" + token + "\"}";
  }

  void CreateAdmin() {
    ASSERT_EQ(Client.Post("/api/setup", SetupBody(kAdminName, kAdminPassword, SetupToken())).Status, 200);
  }

  void SignIn(HttpClient& client, const std::string& username = kAdminName,
              const std::string& password = kAdminPassword) {
    const auto answer =
        client.Post("/api/login", "{\"username\":\"" + username + "\",\"password\":\"" + password + "\"}");
    ASSERT_EQ(answer.Status, 200);
  }

  ApplianceProcess Process;
  HttpClient Client;
};

}  // namespace corvith::testing
