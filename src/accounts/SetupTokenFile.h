// The setup token in an owner-only file, "setup.token" in the working directory unless told otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "accounts/SetupTokenManager.h"
#include "accounts/SetupTokenStore.h"

namespace corvith {

class SetupTokenFile : public SetupTokenStore {
 public:
  explicit SetupTokenFile(std::filesystem::path tokenFile = SetupTokenManager::kTokenFile)
      : tokenFile_(std::move(tokenFile)) {}

  std::string GetOrCreateToken() override { return SetupTokenManager::GetOrCreateToken(tokenFile_); }
  bool ValidateToken(const std::optional<std::string>& token) override {
    return SetupTokenManager::ValidateToken(token, tokenFile_);
  }
  void InvalidateToken() override { SetupTokenManager::InvalidateToken(tokenFile_); }

 private:
  std::filesystem::path tokenFile_;
};

}  // namespace corvith
