// Builds a shard's federation package: its bridge script rendered from the emulator group's template
// (read from disk on every request) and a README, packed into an in-memory ZIP. The "Bridge" group
// (any emulator, through the shard bridge program) holds the bridge's configuration file and a README,
// both rendered from templates.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/BlockingWork.h"
#include "common/UtcTime.h"

namespace corvith {

struct ProxyConfig;
struct ShardCredential;
class KeyStore;

// A package that cannot be generated for a reason the operator can fix; the message says which.
class PackageGenerationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PackageGenerationService {
 public:
  PackageGenerationService(const ProxyConfig& config, const KeyStore& keys, BlockingWork& work,
                           const Clock& clock = Clock::System());

  // The archive's bytes. Fails with PackageGenerationError for an unknown shard, a missing template or
  // an unset appliance public host (checked in that order), or with the error of a file or key-store
  // read. Runs on the blocking pool; writes nothing.
  boost::asio::awaitable<std::string> GeneratePackageAsync(std::string shardId) const;

  // The same work, on the calling thread.
  std::string GeneratePackage(std::string_view shardId) const;

  // "RunUO" and "ModernUO" (exact case) are their own groups; "Bridge", "UOX3", "Sphere" and "POL" use
  // the shard bridge program ("Bridge"); everything else uses "SharedDotNet".
  static std::string ResolveTemplateGroup(const std::optional<std::string>& emulatorType);

  // Features/PackageGeneration/Templates/<group>/<the group's main template> under the content root
  // (empty: the current working directory), built anew on every call: FederationBridge.cs.template, or
  // corvith-shard-bridge.conf.template for the "Bridge" group, whose README.md.template lies beside it.
  static std::filesystem::path TemplatePath(const std::filesystem::path& contentRoot, std::string_view group);

 private:
  // The "Bridge" group's archive: the configuration file and the README, both from templates.
  std::string BridgePackage(const ShardCredential& shard, std::string_view shardId, const std::string& publicHost,
                            const std::string& configTemplate, const std::string& readmeTemplate, UtcTime now) const;

  const ProxyConfig& config_;
  const KeyStore& keys_;
  BlockingWork& work_;
  const Clock& clock_;
};

}  // namespace corvith
