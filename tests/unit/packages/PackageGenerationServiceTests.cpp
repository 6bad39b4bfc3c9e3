/*
 * Generates shard packages from real files in a scratch directory and unpacks the zip to compare
 * entry names, contents and modes. A package needs a shard in the key store, a template for its
 * emulator group and a public host; the fixture's helpers write these, and the tests leave some
 * out to see which is reported first. The key store object and the helper that sets the host work
 * on the same key file. A clock set to a known time makes the generated timestamp predictable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/Files.h"
#include "config/ProxyConfig.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/ZipContents.h"
#include "packages/PackageGenerationService.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;

// Case and spaces count: "modernuo" and " RunUO" fall back to SharedDotNet, as do an empty and an
// absent type. UOX3, Sphere and POL share the Bridge group, so a group's name need not be the
// emulator's.
TEST(TemplateGroupTest, ResolvesByExactName) {
  const struct {
    std::optional<std::string> EmulatorType;
    const char* Group;
  } cases[] = {
      {"RunUO", "RunUO"},          {"ModernUO", "ModernUO"},         {"SharedDotNet", "SharedDotNet"},
      {"modernuo", "SharedDotNet"}, {"RUNUO", "SharedDotNet"},        {"ServUO", "SharedDotNet"},
      {" RunUO", "SharedDotNet"},   {"", "SharedDotNet"},             {std::nullopt, "SharedDotNet"},
      {"Bridge", "Bridge"},         {"UOX3", "Bridge"},               {"Sphere", "Bridge"},
      {"POL", "Bridge"},            {"sphere", "SharedDotNet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackageGenerationService::ResolveTemplateGroup(c.EmulatorType), c.Group)
        << c.EmulatorType.value_or("(absent)");
  }
}

// Runs each test in a scratch working directory, as the appliance reads its templates relative to it.
class PackageGenerationTest : public ::testing::Test {
 protected:
  // The old directory is read in the initialiser list, before the body changes it.
  PackageGenerationTest() : previous_(fs::current_path()) {
    fs::current_path(scratch_.Path());
    config_.KeysFilePath = (scratch_.Path() / "federation_keys.json").string();
    config_.RegistrationPort = 2701;
  }
  // The working directory belongs to the whole process, so it is put back here, before the
  // members, scratch_ among them, are destroyed.
  ~PackageGenerationTest() override { fs::current_path(previous_); }

  // The view carries its own length, so a template containing zero bytes is written whole. The
  // temporary stream closes at the end of its statement, which completes the file before the
  // service reads it.
  void WriteTemplate(const std::string& group, std::string_view content) {
    const fs::path path = PackageGenerationService::TemplatePath(config_.ContentRoot, group);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // Loads the whole document and saves it again with one field changed, so shards added earlier
  // stay in the file.
  void SetPublicHost(const std::string& host) {
    auto document = FederationKeyManager::Load(config_.KeysFilePath);
    document.Appliance.PublicHost = host;
    FederationKeyManager::Save(config_.KeysFilePath, document);
  }

  // Returns the shard's secret, which tests expect where the template has {{FederationSecret}}. A
  // null emulatorType leaves the type absent, which is distinct from an empty one.
  std::string AddShard(const std::string& id, const std::string& name, const char* emulatorType) {
    const std::string key = keys_.AddOrRotateShard(id, name);
    ShardMetadata metadata;
    metadata.EmulatorType = emulatorType ? NullableText(emulatorType) : std::nullopt;
    metadata.PublicIp = "203.0.113.7";
    metadata.LoginPort = 2600;
    metadata.GamePort = 2601;
    keys_.UpdateShardMetadata(id, metadata);
    return key;
  }

  // Turns an operator check's failure into its message, so that tests can compare plain strings.
  // Another kind of exception passes through and fails the test.
  std::string FailureOf(std::string_view shardId) {
    try {
      service_.GeneratePackage(shardId);
    } catch (const PackageGenerationError& error) {
      return error.what();
    }
    return "(no failure)";
  }

  std::vector<testing::ZipEntry> Generate(std::string_view shardId) {
    return testing::ReadZip(service_.GeneratePackage(shardId));
  }

  testing::ScratchDirectory scratch_;
  fs::path previous_;
  ProxyConfig config_;
  FileKeyStore keys_{scratch_.Path() / "federation_keys.json"};
  BlockingWork work_{1};
  // 37230 seconds are 10 h (36000), 20 min (1200) and 30 s, so the packages are stamped 2025-03-01
  // 10:20:30Z.
  ManualClock clock_{UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + std::chrono::seconds(37230)};
  // Comes last because members are built in declaration order and it takes the four before it. The
  // constructor's body fills config_ only afterwards, so the service must see later changes to it;
  // port 2701 in the rendered text depends on that.
  PackageGenerationService service_{config_, keys_, work_, clock_};
};

TEST_F(PackageGenerationTest, FillsTheEightPlaceholdersAndWritesTheReadme) {
  const std::string key = AddShard("Alpha", "Alpha Shard", "RunUO");
  SetPublicHost("login.example.org");
  // The UTF-8 byte order mark must not reach the output. {{shardid}} and {{Region}} must come
  // through unchanged, since placeholder names are case-sensitive and unknown ones are left alone.
  WriteTemplate("RunUO",
                "\xEF\xBB\xBFhost={{ProxyHost}}:{{ProxyPort}} id={{ShardId}} name={{ShardName}} "
                "ip={{ShardIp}}:{{LoginPort}}/{{GamePort}} key={{FederationSecret}} again={{ShardId}} "
                "{{shardid}} {{Region}}");

  // The id as requested, not as stored.
  const auto entries = Generate("ALPHA");
  // Stops the test here if the count is wrong, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "FederationBridge.cs");
  EXPECT_EQ(entries[0].Content, "host=login.example.org:2701 id=ALPHA name=Alpha Shard ip=203.0.113.7:2600/2601 key=" +
                                    key + " again=ALPHA {{shardid}} {{Region}}");
  EXPECT_EQ(entries[0].Mode, S_IFREG | 0600u);  // it holds the secret
  EXPECT_EQ(entries[1].Name, "README.md");
  EXPECT_EQ(entries[1].Mode, S_IFREG | 0644u);
  EXPECT_NE(entries[1].Content.find("Shard Name:\r\nAlpha Shard\r\n\r\nShard Id:\r\nALPHA\r\n\r\nEmulator:\r\nRunUO\r\n"),
            std::string::npos);
  EXPECT_TRUE(entries[1].Content.ends_with("Generated:\r\n2025-03-01 10:20:30Z"));
}

TEST_F(PackageGenerationTest, DoublesQuotationMarksOfValuesForTheVerbatimStrings) {
  AddShard("q", "Bob's \"Best\" Shard", nullptr);
  SetPublicHost("h\"ost");
  // In a C# verbatim string a doubled quotation mark stands for one, while a single mark would end
  // the string. So h"ost has to arrive as h""ost; the apostrophe in the name needs no change.
  WriteTemplate("SharedDotNet", "const string N = @\"{{ShardName}}\"; const string H = @\"{{ProxyHost}}\";");
  const auto entries = Generate("q");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Content, "const string N = @\"Bob's \"\"Best\"\" Shard\"; const string H = @\"h\"\"ost\";");
  // The README is not C#: it shows the name as stored.
  EXPECT_NE(entries[1].Content.find("\r\nBob's \"Best\" Shard\r\n"), std::string::npos);
}

TEST_F(PackageGenerationTest, ChoosesTheTemplateOfTheEmulatorGroup) {
  WriteTemplate("RunUO", "runuo");
  WriteTemplate("ModernUO", "modernuo");
  WriteTemplate("SharedDotNet", "shared");
  SetPublicHost("h");
  const struct {
    const char* EmulatorType;
    const char* Rendered;
    const char* ReadmeEmulator;
  } cases[] = {{"ModernUO", "modernuo", "ModernUO"}, {"modernuo", "shared", "modernuo"},
               {"ServUO", "shared", "ServUO"},       {"", "shared", ""},
               {"RunUO", "runuo", "RunUO"}};
  for (const auto& c : cases) {
    AddShard("s", "S", c.EmulatorType);
    const auto entries = Generate("s");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Content, c.Rendered) << c.EmulatorType;
    // The README shows the stored type, not the group: "modernuo" uses the shared template yet
    // appears as "modernuo". Including the heading that follows pins the end of the value; without
    // it the row with an empty type would match whatever came after "Emulator:".
    EXPECT_NE(entries[1].Content.find(std::string("Emulator:\r\n") + c.ReadmeEmulator + "\r\n\r\nInstallation"),
              std::string::npos)
        << c.EmulatorType;
  }
}

TEST_F(PackageGenerationTest, ReadsTheTemplateAfreshAndHonoursItsByteOrderMark) {
  AddShard("s", "S", "ModernUO");
  SetPublicHost("h");
  // UTF-16 little-endian: a mark of 2 bytes and the 11 characters of {{ShardId}} at 2 bytes each
  // make 24. The length is given because the string would otherwise end at the first zero byte.
  WriteTemplate("ModernUO", std::string("\xFF\xFE{\0{\0S\0h\0a\0r\0d\0I\0d\0}\0}\0", 24));
  EXPECT_EQ(Generate("s")[0].Content, "s");
  // The second template replaces the first under the same service, so a cached copy would show up
  // as "s". One of white space alone is accepted and renders as empty.
  WriteTemplate("ModernUO", " \r\n ");
  EXPECT_EQ(Generate("s")[0].Content, "");
}

TEST_F(PackageGenerationTest, ChecksInOrderWithTheirMessages) {
  const std::string templatePath = (scratch_.Path() / "Features/PackageGeneration/Templates/SharedDotNet/"
                                                      "FederationBridge.cs.template").string();
  // Nothing configured at all: the shard is reported first.
  EXPECT_EQ(FailureOf("ghost"), "Shard 'ghost' was not found.");
  AddShard("s", "S", "SharedDotNet");
  EXPECT_EQ(FailureOf("ghost"), "Shard 'ghost' was not found.");
  EXPECT_EQ(FailureOf("s"), "Bridge template not found: " + templatePath);
  fs::create_directories(templatePath);  // a directory is not a template file
  EXPECT_EQ(FailureOf("s"), "Bridge template not found: " + templatePath);
  // The directory has to go before a template file can be created under the same name.
  fs::remove(templatePath);
  WriteTemplate("SharedDotNet", "{{ShardId}}");
  EXPECT_EQ(FailureOf("s"), "Configure Appliance PublicHost before generating federation packages.");
  // A host of white space alone counts as not configured.
  SetPublicHost(" \t ");
  EXPECT_EQ(FailureOf("s"), "Configure Appliance PublicHost before generating federation packages.");
  SetPublicHost("h");
  EXPECT_EQ(FailureOf("s"), "(no failure)");
}

TEST_F(PackageGenerationTest, WritesNothingAndReportsABrokenKeyStore) {
  AddShard("s", "S", "SharedDotNet");
  SetPublicHost("h");
  WriteTemplate("SharedDotNet", "x");
  // Taken after the setup's own writes, so a difference later can only come from the successful or
  // the failed generation.
  const std::string before = *Files::ReadAll(config_.KeysFilePath);
  Generate("s");
  FailureOf("ghost");
  EXPECT_EQ(*Files::ReadAll(config_.KeysFilePath), before);

  std::ofstream(config_.KeysFilePath, std::ios::binary) << "{\"Shards\": {\"s\": ";
  // The store's own error, not one of the operator checks.
  try {
    service_.GeneratePackage("s");
    ADD_FAILURE() << "a truncated key store was read";
  } catch (const PackageGenerationError& error) {
    ADD_FAILURE() << error.what();
  } catch (const std::exception& error) {
    // The wording is left open; the error only has to carry some message.
    EXPECT_STRNE(error.what(), "");
  }
}

// The bridge program's package: its configuration file and README, both from the group's templates, with
// values that cannot break out of their configuration line.
TEST_F(PackageGenerationTest, BuildsTheBridgeProgramPackageFromItsTwoTemplates) {
  // The carriage return and the line feed each become a space, hence the two spaces in the
  // expected "Alpha  secret = stolen". Left as they are, they would start a second "secret" line
  // in the configuration.
  const std::string key = AddShard("alpha", "Alpha\r\nsecret = stolen", "Sphere");
  // An IPv6 address is put in brackets before the port is added, giving [2001:db8::5]:2701;
  // without them the port could not be told from the address.
  SetPublicHost("2001:db8::5");
  WriteTemplate("Bridge", "appliance = {{ProxyHost}}:{{ProxyPort}}\nshard-name = {{ShardName}}\n"
                          "secret = {{FederationSecret}}\nemulator = {{Emulator}}\nwatch = 127.0.0.1:{{LoginPort}}\n");
  // A search that may match only at position 0 tests for a prefix, so the path after it is not
  // compared.
  EXPECT_EQ(FailureOf("alpha").rfind("Bridge template not found: ", 0), 0u);  // the README template is missing
  std::ofstream(PackageGenerationService::TemplatePath(config_.ContentRoot, "Bridge").parent_path() /
                "README.md.template")
      << "# {{ShardName}} ({{ShardId}}) on {{Generated}}";

  const auto entries = Generate("alpha");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "corvith-shard-bridge.conf");
  EXPECT_EQ(entries[0].Mode, S_IFREG | 0600u);  // it holds the secret
  EXPECT_EQ(entries[1].Mode, S_IFREG | 0644u);
  EXPECT_EQ(entries[0].Content, "appliance = [2001:db8::5]:2701\nshard-name = Alpha  secret = stolen\nsecret = " +
                                    key + "\nemulator = Sphere\nwatch = 127.0.0.1:2600\n");
  EXPECT_EQ(entries[1].Name, "README.md");
  // The name is flattened to one line here too, and the time has the same form as in the other
  // groups' README.
  EXPECT_EQ(entries[1].Content, "# Alpha  secret = stolen (alpha) on 2025-03-01 10:20:30Z");
}

}  // namespace
}  // namespace corvith
