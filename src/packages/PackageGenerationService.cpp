#include "packages/PackageGenerationService.h"

#include "common/Files.h"
#include "common/Text.h"
#include "config/ProxyConfig.h"
#include "federation/KeyStore.h"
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

constexpr std::string_view kBridgeGroup = "Bridge";

// A configuration file value is the rest of its line: a line break in a value would start a setting of
// the value's choosing.
NullableText ForConfigurationLine(const NullableText& value) {
  if (!value) return value;
  std::string line = *value;
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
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

PackageGenerationService::PackageGenerationService(const ProxyConfig& config, const KeyStore& keys, BlockingWork& work,
                                                   const Clock& clock)
    : config_(config), keys_(keys), work_(work), clock_(clock) {}

boost::asio::awaitable<std::string> PackageGenerationService::GeneratePackageAsync(std::string shardId) const {
  // By reference: the coroutine frame outlives the call, and g++ 12 destroys by-value captures of a
  // closure made inside a coroutine twice.
  co_return co_await work_.RunAsync([this, &shardId] { return GeneratePackage(shardId); });
}

std::string PackageGenerationService::GeneratePackage(std::string_view shardId) const {
  // One read of the key store gives the shard and the appliance's host from the same document.
  const FederationKeysDocument document = keys_.Load();
  const ShardCredential* shard = document.Shards.Find(shardId);
  if (shard == nullptr) throw PackageGenerationError("Shard '" + std::string(shardId) + "' was not found.");

  const std::string group = ResolveTemplateGroup(shard->EmulatorType);
  const std::filesystem::path templatePath = TemplatePath(config_.ContentRoot, group);
  const std::string templateText = ReadTemplate(templatePath);
  const bool bridge = group == kBridgeGroup;
  const std::string readmeTemplate = bridge ? ReadTemplate(templatePath.parent_path() / "README.md.template") : "";

  const NullableText& publicHost = document.Appliance.PublicHost;
  if (!publicHost || Text::IsBlank(*publicHost)) {
    throw PackageGenerationError("Configure Appliance PublicHost before generating federation packages.");
  }

  const UtcTime now = clock_.UtcNow();
  if (bridge) return BridgePackage(*shard, shardId, *publicHost, templateText, readmeTemplate, now);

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
  return PackageArchive::Build(
      // The script carries the shard's secret: owner-only once extracted.
      {{"FederationBridge.cs", TemplateRenderer::Render(templateText, values), 0600},
       {"README.md", PackageReadme::Build(shard->ShardName.value_or(""), shardId, shard->EmulatorType.value_or(""),
                                          now)}},
      now);
}

std::string PackageGenerationService::BridgePackage(const ShardCredential& shard, std::string_view shardId,
                                                    const std::string& publicHost, const std::string& configTemplate,
                                                    const std::string& readmeTemplate, UtcTime now) const {
  // An IPv6 address in host:port form needs its brackets.
  const std::string host(Text::Trim(publicHost));
  const TemplateRenderer::TemplateValues values = {
      {"ProxyHost", ForConfigurationLine(host.find(':') != std::string::npos ? "[" + host + "]" : host)},
      {"ProxyPort", std::to_string(config_.RegistrationPort)},
      {"ShardId", ForConfigurationLine(std::string(shardId))},
      {"ShardName", ForConfigurationLine(shard.ShardName)},
      {"ShardIp", ForConfigurationLine(shard.PublicIp)},
      {"LoginPort", std::to_string(shard.LoginPort)},
      {"GamePort", std::to_string(shard.GamePort)},
      {"Emulator", ForConfigurationLine(shard.EmulatorType)},
      {"Era", ForConfigurationLine(shard.Era)},
      {"Ruleset", ForConfigurationLine(shard.Ruleset)},
      {"Website", ForConfigurationLine(shard.Website)},
      {"Description", ForConfigurationLine(shard.Description)},
      {"Generated", PackageReadme::FormatGenerated(now)},
      {"FederationSecret", ForConfigurationLine(shard.SecretKey)},
  };
  // The configuration carries the shard's secret: owner-only once extracted.
  return PackageArchive::Build({{"corvith-shard-bridge.conf", TemplateRenderer::Render(configTemplate, values), 0600},
                                {"README.md", TemplateRenderer::Render(readmeTemplate, values)}},
                               now);
}

std::string PackageGenerationService::ResolveTemplateGroup(const std::optional<std::string>& emulatorType) {
  if (emulatorType == "RunUO" || emulatorType == "ModernUO") return *emulatorType;
  if (emulatorType == kBridgeGroup || emulatorType == "UOX3" || emulatorType == "Sphere" || emulatorType == "POL") {
    return std::string(kBridgeGroup);
  }
  return "SharedDotNet";
}

std::filesystem::path PackageGenerationService::TemplatePath(const std::filesystem::path& contentRoot,
                                                             std::string_view group) {
  return std::filesystem::absolute(contentRoot / "Features" / "PackageGeneration" / "Templates" / group /
                                   (group == kBridgeGroup ? "corvith-shard-bridge.conf.template"
                                                          : "FederationBridge.cs.template"));
}

}  // namespace corvith
