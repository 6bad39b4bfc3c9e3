// Federation package downloads from the running binary: the archive unpacked and read back, the
// file name, the checks and their messages, templates read from disk at every request.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/Files.h"
#include "e2e/WebAppliance.h"
#include "fixtures/ZipContents.h"
#include "http/HttpMessage.h"

namespace corvith::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test its own appliance with a signed-in administrator. A test then authorises a
// shard, sets the public host and downloads, because the package is built from both.
class PackageDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web.CreateAdmin();
    web.SignIn(web.Client);
  }

  // Authorises the shard and returns its secret key.
  std::string Authorise(const std::string& body) {
    const auto answer = web.Client.Post("/api/shards", body);
    EXPECT_EQ(answer.Status, 200) << body;
    std::smatch key;
    // The key is 64 upper-case hexadecimal digits. If none is found, the failure is recorded and
    // an empty string returned.
    EXPECT_TRUE(std::regex_search(answer.Body, key, std::regex(R"re("secretKey":"([0-9A-F]{64})")re"))) << answer.Body;
    return key[1];
  }

  void SetPublicHost(const std::string& host) {
    // The host is put into the JSON as it is, so it must not contain quotes or backslashes.
    ASSERT_EQ(web.Client.Post("/api/appliance/settings", R"({"publicHost":")" + host + "\"}").Status, 200);
  }

  HttpResult Download(std::string_view shardId, HttpClient* client = nullptr) {
    // The id has to stay one path segment, so a '/' in it is sent as %2F. Without a client of its
    // own, a call uses the signed-in one.
    return (client ? *client : web.Client).Get("/api/packages/" + Url::EscapeDataString(shardId) + "/download");
  }

  fs::path TemplatePath(const std::string& group) const {
    // Resolves symbolic links, because a test compares this path with the one in the appliance's
    // error message.
    return fs::canonical(web.Process.WorkingDirectory()) / "Features" / "PackageGeneration" / "Templates" / group /
           "FederationBridge.cs.template";
  }

  WebAppliance web;
};

TEST_F(PackageDownloadTest, DownloadsTheFilledInBridgeAndReadme) {
  const std::string key = Authorise(
      R"({"shardId":"alpha","shardName":"Alpha","emulatorType":"ModernUO","publicIp":"203.0.113.9","gamePort":2601})");
  SetPublicHost("login.example.org");

  // The id as requested, even in other letters than the store's.
  const auto answer = Download("ALPHA");
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/zip");
  EXPECT_EQ(answer.Header("Content-Disposition"),
            "attachment; filename=\"ALPHA-FederationPackage.zip\"; filename*=UTF-8''ALPHA-FederationPackage.zip");
  const auto entries = ReadZip(answer.Body);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "FederationBridge.cs");
  EXPECT_EQ(entries[1].Name, "README.md");
  const std::string& bridge = entries[0].Content;
  const std::string registrationPort = std::to_string(web.Process.RegistrationPort());
  // The values stand in C# verbatim strings. Login port 2593 was not in the request, so it is the
  // default; 2601 was given.
  for (const std::string& expected :
       {std::string("ProxyHostText = @\"login.example.org\";"), "ProxyPortText = @\"" + registrationPort + "\";",
        std::string("ShardIdText = @\"ALPHA\";"), std::string("ShardNameText = @\"Alpha\";"),
        std::string("ShardIpText = @\"203.0.113.9\";"), std::string("LoginPortText = @\"2593\";"),
        std::string("GamePortText = @\"2601\";"), "SecretText = @\"" + key + "\";"}) {
    EXPECT_NE(bridge.find(expected), std::string::npos) << expected;
  }
  // No placeholder of the shipped template may be left unfilled.
  EXPECT_EQ(bridge.find("{{"), std::string::npos);
  EXPECT_NE(bridge.find("ModernUO"), std::string::npos);
  EXPECT_NE(bridge.substr(0, 3), "\xEF\xBB\xBF");

  const std::string& readme = entries[1].Content;
  EXPECT_TRUE(readme.starts_with("# Corvith Federation Package\r\n\r\nShard Name:\r\nAlpha\r\n\r\nShard Id:\r\nALPHA\r\n"
                                 "\r\nEmulator:\r\nModernUO\r\n\r\nInstallation\r\n"))
      << readme;
  // The time changes with each request, so only its form is checked.
  EXPECT_TRUE(std::regex_search(readme, std::regex("\r\nGenerated:\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dZ$")))
      << readme;

  // Any signed-in user may download; without a session the browser is sent to sign in.
  EXPECT_EQ(web.Client.Post("/api/users", R"({"username":"op","password":"operator's pass"})").Status, 200);
  // Despite its name, this client signs in as "op", the user created just above.
  HttpClient admin(web.Process.WebPort());
  web.SignIn(admin, "op", "operator's pass");
  EXPECT_EQ(Download("alpha", &admin).Status, 200);
  HttpClient anonymous(web.Process.WebPort());
  const auto refused = Download("alpha", &anonymous);
  EXPECT_EQ(refused.Status, 302);
  // The path asked for is kept as the return address, with each '/' written as %2F.
  EXPECT_NE(refused.Header("Location").find("/login.html?ReturnUrl=%2Fapi%2Fpackages%2Falpha%2Fdownload"),
            std::string::npos);
}

TEST_F(PackageDownloadTest, ChecksShardTemplateAndHostInOrder) {
  // The refusal is a JSON string, so the body is the message between quotes.
  const auto expectRefusal = [&](std::string_view shardId, const std::string& message) {
    const auto answer = Download(shardId);
    EXPECT_EQ(answer.Status, 400) << shardId;
    EXPECT_EQ(answer.Body, "\"" + message + "\"") << shardId;
  };
  // Neither the host nor this shard is set up yet; the unknown shard is reported first.
  expectRefusal("ghost", "Shard 'ghost' was not found.");
  Authorise(R"({"shardId":"s","shardName":"S","emulatorType":"servuo"})");
  const fs::path shared = TemplatePath("SharedDotNet");
  // The host is still unset, so the message below shows that the template is checked before it.
  fs::remove(shared);
  expectRefusal("s", "Bridge template not found: " + shared.string());
  // The new template starts with a byte-order mark and holds two known placeholders, an unknown
  // one and one in the wrong letter case.
  std::ofstream(shared, std::ios::binary) << "\xEF\xBB\xBF// {{ShardId}} for {{ProxyHost}} {{Region}} {{shardid}}";
  expectRefusal("s", "Configure Appliance PublicHost before generating federation packages.");
  SetPublicHost(" http://10.1.2.3/ ");
  // The template is read at every request: the changed file is used, its byte-order mark dropped.
  const auto answer = Download("s");
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  const auto entries = ReadZip(answer.Body);
  ASSERT_EQ(entries.size(), 2u);
  // The host has lost its spaces, scheme and final slash. Placeholders match by exact letters, and
  // those that match nothing stay as text.
  EXPECT_EQ(entries[0].Content, "// s for 10.1.2.3 {{Region}} {{shardid}}");
  EXPECT_NE(entries[1].Content.find("Emulator:\r\nservuo\r\n"), std::string::npos);

  // An unreadable key store is reported with its own description; nothing is written.
  const fs::path keys = web.Process.WorkingDirectory() / "federation_keys.json";
  std::ofstream(keys, std::ios::binary | std::ios::trunc) << "{";
  const auto broken = Download("s");
  EXPECT_EQ(broken.Status, 400);
  // More than two characters means more than an empty pair of quotes.
  EXPECT_GT(broken.Body.size(), 2u);
  // The damaged file must stay as it was: writing a fresh store over it would lose the keys.
  EXPECT_EQ(*Files::ReadAll(keys), "{");
}

TEST_F(PackageDownloadTest, KeepsValuesInsideTheBridgeStringsAndNamesTheFileSafely) {
  // The quote in the name would end the C# string and turn the rest into code if it were copied
  // unchanged.
  const std::string key = Authorise(R"({"shardId":"we\"ird id%/\u00e9","shardName":"Bob's \"Best\" Shard\"; Evil();//"})");
  SetPublicHost("h");
  const std::string id = "we\"ird id%/\xC3\xA9";
  ASSERT_EQ(web.Client.Send("POST", "/api/shards/" + Url::EscapeDataString(id) + "/revoke").Status, 200);

  // A revoked shard's package still carries its key.
  const auto answer = Download(id);
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  // Quote, space, '%', '/' and é each become one underscore, so the id ends in three; é counts
  // once despite its two UTF-8 bytes.
  EXPECT_EQ(answer.Header("Content-Disposition"),
            "attachment; filename=\"we_ird_id___-FederationPackage.zip\"; "
            "filename*=UTF-8''we_ird_id___-FederationPackage.zip");
  const auto entries = ReadZip(answer.Body);
  ASSERT_EQ(entries.size(), 2u);
  const std::string& bridge = entries[0].Content;
  // A verbatim string writes a quote as two, so the whole name stays inside the string.
  EXPECT_NE(bridge.find("ShardNameText = @\"Bob's \"\"Best\"\" Shard\"\"; Evil();//\";"), std::string::npos) << bridge;
  EXPECT_NE(bridge.find("ShardIdText = @\"we\"\"ird id%/\xC3\xA9\";"), std::string::npos);
  EXPECT_NE(bridge.find("SecretText = @\"" + key + "\";"), std::string::npos);
  // The README is plain text, so the quotes are not doubled there.
  EXPECT_NE(entries[1].Content.find("Shard Name:\r\nBob's \"Best\" Shard\"; Evil();//\r\n"), std::string::npos);
}

}  // namespace
}  // namespace corvith::testing
