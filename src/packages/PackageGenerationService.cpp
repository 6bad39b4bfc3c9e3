#include "packages/PackageGenerationService.h"

#include "common/Files.h"
#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "federation/FederationKeyManager.h"
#include "packages/PackageArchive.h"
#include "packages/PackageReadme.h"
#include "packages/TemplateRenderer.h"

namespace corvith {
namespace {

// The bridge templates place every value inside a C# verbatim string (@"..."), where a quotation mark
// is written twice; doubling it keeps a shard's name or id from ending the string and adding code.
NullableText ForVerbatimString(const NullableText& value) {
  if (!value) return value;
  std::string escaped;
  escaped.reserve(value->size());
  for (char c : *value) {
    escaped += c;
    if (c == '"') escaped += '"';
  }
  return escaped;
}

std::string ReadTemplate(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw PackageGenerationError("Bridge template not found: " + path.string());
  }
  auto bytes = Files::ReadAll(path);
  // Deleted between the check and the read.
  if (!bytes) throw PackageGenerationError("Bridge template not found: " + path.string());
  return Text::ReplaceInvalidUtf8(Text::DecodeWithByteOrderMark(*bytes));
}

}  // namespace

PackageGenerationService::PackageGenerationService(const ProxyConfig& config, BlockingWork& work, const Clock& clock)
    : config_(config), work_(work), clock_(clock) {}

boost::asio::awaitable<std::string> PackageGenerationService::GeneratePackageAsync(std::string shardId) const {
  // By reference: the coroutine frame outlives the call, and g++ 12 destroys by-value captures of a
  // closure made inside a coroutine twice.
  co_return co_await work_.RunAsync([this, &shardId] { return GeneratePackage(shardId); });
}

std::string PackageGenerationService::GeneratePackage(std::string_view shardId) const {
  // One read of the key store gives the shard and the appliance's host from the same document.
  const FederationKeysDocument document = FederationKeyManager::Load(config_.KeysFilePath);
  const ShardCredential* shard = document.Shards.Find(shardId);
  if (shard == nullptr) throw PackageGenerationError("Shard '" + std::string(shardId) + "' was not found.");

  const std::string templateText = ReadTemplate(TemplatePath(config_.ContentRoot, ResolveTemplateGroup(shard->EmulatorType)));

  const NullableText& publicHost = document.Appliance.PublicHost;
  if (!publicHost || Text::IsBlank(*publicHost)) {
    throw PackageGenerationError("Configure Appliance PublicHost before generating federation packages.");
  }

  const TemplateRenderer::TemplateValues values = {
      {"ProxyHost", ForVerbatimString(publicHost)},
      {"ProxyPort", std::to_string(config_.RegistrationPort)},
      {"ShardId", ForVerbatimString(std::string(shardId))},
      {"ShardName", ForVerbatimString(shard->ShardName)},
      {"ShardIp", ForVerbatimString(shard->PublicIp)},
      {"LoginPort", std::to_string(shard->LoginPort)},
      {"GamePort", std::to_string(shard->GamePort)},
      {"FederationSecret", ForVerbatimString(shard->SecretKey)},
  };
  const UtcTime now = clock_.UtcNow();
  return PackageArchive::Build(
      // The script carries the shard's secret: owner-only once extracted.
      {{"FederationBridge.cs", TemplateRenderer::Render(templateText, values), 0600},
       {"README.md", PackageReadme::Build(shard->ShardName.value_or(""), shardId, shard->EmulatorType.value_or(""),
                                          now)}},
      now);
}

std::string PackageGenerationService::ResolveTemplateGroup(const std::optional<std::string>& emulatorType) {
  if (emulatorType == "RunUO" || emulatorType == "ModernUO") return *emulatorType;
  return "SharedDotNet";
}

std::filesystem::path PackageGenerationService::TemplatePath(const std::filesystem::path& contentRoot,
                                                             std::string_view group) {
  return std::filesystem::absolute(contentRoot / "Features" / "PackageGeneration" / "Templates" / group /
                                   "FederationBridge.cs.template");
}

}  // namespace corvith
