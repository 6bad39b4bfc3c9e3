// The console's management routes against the running binary: users and roles, shards in the key
// store, the appliance's settings, and what a broken key store or a wrong role gets.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/Files.h"
#include "common/TimeText.h"
#include "e2e/WebAppliance.h"
#include "federation/FederationKeyManager.h"
#include "federation/RegistrationFrame.h"
#include "fixtures/BridgeClient.h"
#include "http/HttpMessage.h"

namespace corvith::testing {
namespace {

namespace fs = std::filesystem;

std::string Json(std::string_view message) { return "\"" + std::string(message) + "\""; }

// The appliance with its first SuperAdmin signed in on web.Client.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web.CreateAdmin();
    web.SignIn(web.Client);
  }

  fs::path KeysFile() const { return web.Process.WorkingDirectory() / "federation_keys.json"; }
  std::optional<ShardCredential> StoredShard(std::string_view id) const {
    return FederationKeyManager::GetShard(KeysFile(), id);
  }

  // Adds an Admin user and signs them in on their own client.
  std::unique_ptr<HttpClient> SignedInAdmin(const std::string& name) {
    EXPECT_EQ(web.Client.Post("/api/users", R"({"username":")" + name + R"(","password":"pw"})").Status, 200);
    auto client = std::make_unique<HttpClient>(web.Process.WebPort());
    web.SignIn(*client, name, "pw");
    return client;
  }

  std::string AccessDenied(std::string_view path) const {
    return "/Account/AccessDenied?ReturnUrl=" + Url::EscapeDataString(path);
  }

  WebAppliance web;
};

TEST_F(ConsoleTest, ManagesUsersWithTheLastSuperAdminRule) {
  HttpClient& client = web.Client;
  const auto first = client.Get("/api/users");
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.Header("Content-Type"), "application/json; charset=utf-8");
  // Sign-in time from the user store: no zone suffix.
  EXPECT_TRUE(std::regex_match(
      first.Body, std::regex(R"(\[\{"id":1,"username":"admin","role":"SuperAdmin","lastLoginUtc":"\d{4}-\d\d-\d\dT[0-9:.]+","enabled":true\}\])")))
      << first.Body;

  EXPECT_EQ(client.Post("/api/users", R"({"username":"bob","password":"pw1"})").Status, 200);
  const auto duplicate = client.Post("/api/users", R"({"username":"bob","password":"other"})");
  EXPECT_EQ(duplicate.Status, 409);
  EXPECT_EQ(duplicate.Body, R"("User name already exists.")");
  EXPECT_EQ(web.Process.Errors().find("UNIQUE"), std::string::npos) << web.Process.Errors();
  EXPECT_EQ(client.Post("/api/users", R"({"username":null,"password":"x"})").Status, 500);
  const std::string users = client.Get("/api/users").Body;
  EXPECT_NE(users.find(R"({"id":2,"username":"bob","role":"Admin","lastLoginUtc":null,"enabled":true})"),
            std::string::npos)
      << users;
  EXPECT_EQ(users.find("bob"), users.rfind("bob"));

  // Refusals and unknown ids, route by route.
  const struct {
    const char* Target;
    std::string Body;
    int Status;
    std::string Answer;
  } refusals[] = {
      {"/api/users/1/disable", "", 400, Json("Cannot disable the last enabled SuperAdmin.")},
      {"/api/users/1/demote", "", 400, Json("Cannot demote the last enabled SuperAdmin.")},
      {"/api/users/999/disable", "", 400, Json("Cannot disable the last enabled SuperAdmin.")},
      {"/api/users/999/demote", "", 400, Json("Cannot demote the last enabled SuperAdmin.")},
      {"/api/users/999/enable", "", 404, ""},
      {"/api/users/999/promote", "", 404, ""},
      {"/api/users/999/reset-password", R"({"password":"x"})", 404, ""},
      {"/api/users/abc/disable", "", 400, ""},
      {"/api/users/1%20x/enable", "", 400, ""},
  };
  for (const auto& refusal : refusals) {
    const auto answer = refusal.Body.empty() ? client.Send("POST", refusal.Target)
                                             : client.Post(refusal.Target, refusal.Body);
    EXPECT_EQ(answer.Status, refusal.Status) << refusal.Target;
    EXPECT_EQ(answer.Body, refusal.Answer) << refusal.Target;
  }
  EXPECT_NE(client.Get("/api/users").Body.find(R"("username":"admin","role":"SuperAdmin")"), std::string::npos);

  // A disabled SuperAdmin does not count; once enabled, the first one may step down.
  EXPECT_EQ(client.Send("POST", "/api/users/2/disable").Status, 200);
  EXPECT_EQ(client.Send("POST", "/api/users/+2/promote").Status, 200);
  EXPECT_EQ(client.Send("POST", "/api/users/1/demote").Status, 400);
  EXPECT_EQ(client.Send("POST", "/api/users/2/enable").Status, 200);
  EXPECT_EQ(client.Send("POST", "/api/users/1/demote").Status, 200);
  // A change of role ends the user's sessions, this one included.
  EXPECT_EQ(client.Get("/api/me").Status, 401);
  HttpClient bob(web.Process.WebPort());
  web.SignIn(bob, "bob", "pw1");
  EXPECT_EQ(bob.Send("POST", "/api/users/1/disable").Status, 200);
  EXPECT_EQ(bob.Send("POST", "/api/users/2/disable").Status, 400);
  EXPECT_NE(bob.Get("/api/users").Body.find(R"("username":"admin","role":"Admin","lastLoginUtc":")"),
            std::string::npos);

  // A new password replaces the old one at the next sign-in and ends the user's sessions.
  EXPECT_EQ(bob.Post("/api/users/2/reset-password", R"({"Password":"new secret"})").Status, 200);
  EXPECT_EQ(bob.Get("/api/me").Status, 401);
  EXPECT_EQ(bob.Post("/api/login", R"({"username":"bob","password":"pw1"})").Status, 401);
  EXPECT_EQ(bob.Post("/api/login", R"({"username":"bob","password":"new secret"})").Status, 200);
}

TEST_F(ConsoleTest, UserRoutesAreForSuperAdminsOnly) {
  auto admin = SignedInAdmin("carol");
  EXPECT_EQ(admin->Get("/api/users").Status, 403);
  EXPECT_EQ(admin->Post("/api/users", R"({"username":"eve","password":"x"})").Status, 403);
  EXPECT_EQ(admin->Post("/api/users/2/reset-password", R"({"password":"x"})").Status, 403);
  for (const char* action : {"disable", "enable", "promote", "demote"}) {
    const std::string path = std::string("/api/users/1/") + action;
    const auto answer = admin->Send("POST", path);
    EXPECT_EQ(answer.Status, 302) << path;
    EXPECT_EQ(answer.Header("Location"), AccessDenied(path));
  }
  HttpClient anonymous(web.Process.WebPort());
  EXPECT_EQ(anonymous.Get("/api/users").Status, 401);
  EXPECT_EQ(web.Client.Get("/api/users").Body.find("eve"), std::string::npos);
  EXPECT_NE(web.Client.Get("/api/users").Body.find(R"("username":"admin","role":"SuperAdmin")"), std::string::npos);
}

// Shards whose bridge still sends the old, replayable frame form are marked, so they can be updated.
TEST_F(ConsoleTest, ShardListTellsWhichFrameFormEachShardSends) {
  const auto created = web.Client.Post("/api/shards", R"({"shardId":"gamma","shardName":"Gamma"})");
  std::smatch key;
  ASSERT_TRUE(std::regex_search(created.Body, key, std::regex(R"re("secretKey":"([0-9A-F]{64})")re")));
  const std::string secret = key[1].str();
  auto frameForm = [&] {
    std::smatch form;
    const std::string body = web.Client.Get("/api/shards").Body;
    return std::regex_search(body, form, std::regex(R"re("shardId":"gamma".*"frameForm":(null|"[a-z]+"))re")) ? form[1].str()
                                                                                                          : body;
  };
  EXPECT_EQ(frameForm(), "null");

  BridgeClient bridge(web.Process.RegistrationPort());
  BridgeFrame legacy;
  legacy.ShardId = "gamma";
  legacy.ShardName = "Gamma";
  legacy.Signature = SignRegistration(secret, "gamma", "Gamma");
  ASSERT_EQ(bridge.Register(legacy), "OK");
  EXPECT_EQ(frameForm(), "\"legacy\"");

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ASSERT_EQ(bridge.Register(RegistrationFrame::ComposeSigned(
                {.ShardId = "gamma",
                 .ShardName = "Gamma",
                 .PublicIp = "127.0.0.1",
                 .LoginPort = 2593,
                 .GamePort = 2593,
                 .UnixSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                 .Counter = 1},
                secret)),
            "OK");
  EXPECT_EQ(frameForm(), "\"signed\"");
}

TEST_F(ConsoleTest, AuthorisesListsAndChangesShards) {
  HttpClient& client = web.Client;
  EXPECT_EQ(client.Get("/api/shards").Body, "[]");

  const struct {
    const char* Body;
    const char* Message;
  } refusals[] = {
      {"{}", "ShardId is required."},
      {R"({"shardId":" \t","shardName":"x"})", "ShardId is required."},
      {R"({"shardId":null,"shardName":"x"})", "ShardId is required."},
      {R"({"shardId":"a"})", "ShardName is required."},
      {R"({"shardId":"a","shardName":"  "})", "ShardName is required."},
  };
  for (const auto& refusal : refusals) {
    const auto answer = client.Post("/api/shards", refusal.Body);
    EXPECT_EQ(answer.Status, 400) << refusal.Body;
    EXPECT_EQ(answer.Body, Json(refusal.Message)) << refusal.Body;
  }
  EXPECT_FALSE(fs::exists(KeysFile()) && StoredShard("a"));

  const auto created = client.Post(
      "/api/shards", R"({"shardId":"alpha","shardName":"alpha","publicIp":" http://10.0.0.5/ ","era":"T2A",)"
                     R"("loginPort":"2600","publishDirectory":false})");
  ASSERT_EQ(created.Status, 200);
  std::smatch key;
  ASSERT_TRUE(std::regex_match(created.Body, key,
                               std::regex(R"re(\{"shardId":"alpha","shardName":"alpha","secretKey":"([0-9A-F]{64})"\})re")))
      << created.Body;
  ASSERT_EQ(client.Post("/api/shards", R"({"shardId":"b","shardName":"Beta"})").Status, 200);
  // Code-unit order: "Beta" before "alpha".
  EXPECT_TRUE(std::regex_match(client.Get("/api/shards").Body,
                               std::regex(R"(\[\{"shardId":"b","shardName":"Beta","enabled":true,"lastHeartbeatUtc":null,"lastLoadPercent":0,"frameForm":null\},)"
                                          R"(\{"shardId":"alpha","shardName":"alpha",.*\])")));

  auto stored = StoredShard("alpha");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->PublicIp, "10.0.0.5");
  EXPECT_EQ(stored->Era, "T2A");
  EXPECT_EQ(stored->LoginPort, 2600);
  EXPECT_EQ(stored->GamePort, 2593);
  EXPECT_EQ(stored->EmulatorType, "SharedDotNet");
  EXPECT_TRUE(stored->PublishDirectory);  // the request's flag is not applied
  EXPECT_EQ(StoredShard("b")->PublicIp, "");

  // The same id in other letters: same key, new name, first spelling kept; revoked shards come back.
  const auto revoked = client.Send("POST", "/api/shards/ALPHA/revoke");
  EXPECT_EQ(revoked.Status, 200);
  EXPECT_EQ(revoked.Body, R"({"success":true,"message":"Shard 'ALPHA' revoked."})");
  EXPECT_FALSE(StoredShard("alpha")->Enabled);
  const auto again = client.Post("/api/shards", R"({"shardId":"ALPHA","shardName":"Alpha Two","emulatorType":"RunUO"})");
  EXPECT_EQ(again.Body, R"({"shardId":"ALPHA","shardName":"Alpha Two","secretKey":")" + key[1].str() + "\"}");
  stored = StoredShard("alpha");
  EXPECT_TRUE(stored->Enabled);
  EXPECT_EQ(stored->EmulatorType, "RunUO");
  EXPECT_EQ(stored->PublicIp, "");  // metadata replaced as a whole
  EXPECT_NE(client.Get("/api/shards").Body.find(R"({"shardId":"alpha","shardName":"Alpha Two","enabled":true)"),
            std::string::npos);

  const struct {
    const char* Method;
    const char* Target;
    int Status;
    std::string Body;
  } changes[] = {
      {"POST", "/api/shards/ghost/revoke", 404, Json("Shard 'ghost' not found.")},
      {"POST", "/api/shards/ghost/restore", 404, Json("Shard 'ghost' not found.")},
      {"DELETE", "/api/shards/ghost", 404, Json("Shard 'ghost' not found.")},
      {"POST", "/api/shards/b/revoke", 200, R"({"success":true,"message":"Shard 'b' revoked."})"},
      {"POST", "/api/shards/b/restore", 200, R"({"success":true,"message":"Shard 'b' restored."})"},
      {"DELETE", "/api/shards/B/", 200, R"({"success":true,"message":"Shard 'B' deleted."})"},
      {"DELETE", "/api/shards/b", 404, Json("Shard 'b' not found.")},
  };
  for (const auto& change : changes) {
    const auto answer = client.Send(change.Method, change.Target);
    EXPECT_EQ(answer.Status, change.Status) << change.Target;
    EXPECT_EQ(answer.Body, change.Body) << change.Target;
  }
  EXPECT_EQ(client.Get("/api/shards").Body.find("\"b\""), std::string::npos);
}

TEST_F(ConsoleTest, ShardIdsKeepEveryCharacter) {
  HttpClient& client = web.Client;
  const std::string id = "we\"ird/ id%41 \xC3\xA9<x>";
  const auto created = client.Post("/api/shards", R"({"shardId":"we\"ird/ id%41 é<x>","shardName":"N\u00e9"})");
  ASSERT_EQ(created.Status, 200);
  EXPECT_EQ(created.Body.substr(0, 48), R"({"shardId":"we\"ird/ id%41 é<x>","shardName":"N)");
  ASSERT_TRUE(StoredShard(id));
  const std::string path = "/api/shards/" + Url::EscapeDataString(id);
  const auto revoked = client.Send("POST", path + "/revoke");
  EXPECT_EQ(revoked.Status, 200);
  EXPECT_EQ(revoked.Body, R"({"success":true,"message":"Shard 'we\"ird/ id%41 é<x>' revoked."})");
  const auto unknown = client.Send("POST", "/api/shards/" + Url::EscapeDataString("we\"ird/ idA") + "/restore");
  EXPECT_EQ(unknown.Status, 404);
  EXPECT_EQ(unknown.Body, R"("Shard 'we\"ird/ idA' not found.")");
  EXPECT_EQ(client.Send("DELETE", path).Status, 200);
  EXPECT_FALSE(StoredShard(id));
}

TEST_F(ConsoleTest, AdminsMayRestoreButNotRevokeOrDelete) {
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"s1","shardName":"One"})").Status, 200);
  ASSERT_EQ(web.Client.Send("POST", "/api/shards/s1/revoke").Status, 200);
  auto admin = SignedInAdmin("dave");
  for (const auto& [method, path] : {std::pair{"POST", "/api/shards/s1/revoke"}, std::pair{"DELETE", "/api/shards/s1"}}) {
    const auto answer = admin->Send(method, path);
    EXPECT_EQ(answer.Status, 302) << path;
    EXPECT_EQ(answer.Header("Location"), AccessDenied(path));
  }
  EXPECT_FALSE(StoredShard("s1")->Enabled);
  EXPECT_EQ(admin->Send("POST", "/api/shards/s1/restore").Body, R"({"success":true,"message":"Shard 's1' restored."})");
  EXPECT_TRUE(StoredShard("s1")->Enabled);
  EXPECT_EQ(admin->Post("/api/shards", R"({"shardId":"s2","shardName":"Two"})").Status, 200);
  EXPECT_EQ(admin->Get("/api/shards").Status, 200);
  EXPECT_EQ(admin->Post("/api/appliance/settings", R"({"applianceName":"By Admin"})").Status, 200);

  HttpClient anonymous(web.Process.WebPort());
  EXPECT_EQ(anonymous.Get("/api/shards").Status, 401);
  EXPECT_EQ(anonymous.Post("/api/shards", "{}").Status, 401);
  EXPECT_EQ(anonymous.Send("POST", "/api/shards/s1/restore").Status, 302);
  EXPECT_EQ(anonymous.Get("/api/appliance/settings").Status, 302);
  EXPECT_EQ(anonymous.Post("/api/appliance/settings", "{}").Status, 401);
}

TEST_F(ConsoleTest, EditsTheApplianceSettings) {
  HttpClient& client = web.Client;
  const auto before = client.Get("/api/appliance/settings");
  ASSERT_EQ(before.Status, 200);
  std::smatch fields;
  ASSERT_TRUE(std::regex_match(before.Body, fields,
                               std::regex(R"re(\{"applianceId":"([0-9a-f-]{36})","applianceName":"Corvith Login Appliance",)re"
                                          R"re("description":"","website":"","discord":"","publishDirectory":false,)re"
                                          R"re("lastUpdatedUtc":"([^"]+Z)","publicHost":""\})re")))
      << before.Body;
  const std::string applianceId = fields[1], firstUpdate = fields[2];

  ASSERT_EQ(client.Post("/api/appliance/settings",
                        R"({"applianceId":"not-this","applianceName":"North <Gate>","description":null,)"
                        R"("website":"https://w","publicHost":"  HTTPS://10.9.8.7/ ","publishDirectory":true,)"
                        R"("lastUpdatedUtc":"2001-01-01T00:00:00Z"})")
                .Status,
            200);
  const auto after = client.Get("/api/appliance/settings");
  ASSERT_TRUE(std::regex_match(after.Body, fields,
                               std::regex(R"re(\{"applianceId":"([0-9a-f-]{36})","applianceName":"North <Gate>",)re"
                                          R"re("description":null,"website":"https://w","discord":"","publishDirectory":true,)re"
                                          R"re("lastUpdatedUtc":"([^"]+Z)","publicHost":"10.9.8.7"\})re")))
      << after.Body;
  EXPECT_EQ(fields[1], applianceId);
  EXPECT_GT(TimeText::ParseIso8601(fields[2].str()).value(), TimeText::ParseIso8601(firstUpdate).value());

  // Missing members carry the record's defaults.
  ASSERT_EQ(client.Post("/api/appliance/settings", "{}").Status, 200);
  const auto document = FederationKeyManager::Load(KeysFile());
  EXPECT_EQ(document.Appliance.ApplianceName, "Corvith Login Appliance");
  EXPECT_FALSE(document.Appliance.PublishDirectory);
  EXPECT_EQ(document.Appliance.PublicHost, "");
  EXPECT_EQ(document.Appliance.ApplianceId, applianceId);

  const std::string stored = *Files::ReadAll(KeysFile());
  for (const char* body : {"", "null", R"({"publishDirectory":"yes"})", R"({"publishDirectory":null})"}) {
    EXPECT_EQ(client.Post("/api/appliance/settings", body).Status, 400) << body;
  }
  EXPECT_EQ(client.Post("/api/appliance/settings", "{}", "text/plain").Status, 415);
  EXPECT_EQ(*Files::ReadAll(KeysFile()), stored);
}

TEST_F(ConsoleTest, ABrokenKeyStoreEndsRequestsWith500AndIsLeftAlone) {
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"s","shardName":"S"})").Status, 200);
  const std::string broken = "{\"Appliance\": {\"ApplianceName\": 5}, \"Shards\": {";
  std::ofstream(KeysFile(), std::ios::binary | std::ios::trunc) << broken;
  const struct {
    const char* Method;
    const char* Target;
    const char* Body;
  } requests[] = {
      {"GET", "/api/shards", ""},
      {"POST", "/api/shards", R"({"shardId":"t","shardName":"T"})"},
      {"POST", "/api/shards/s/revoke", ""},
      {"POST", "/api/shards/s/restore", ""},
      {"DELETE", "/api/shards/s", ""},
      {"GET", "/api/appliance/settings", ""},
      {"POST", "/api/appliance/settings", R"({"applianceName":"x"})"},
  };
  for (const auto& request : requests) {
    const auto answer = *request.Body ? web.Client.Post(request.Target, request.Body)
                                      : web.Client.Send(request.Method, request.Target);
    EXPECT_EQ(answer.Status, 500) << request.Method << " " << request.Target;
    EXPECT_EQ(answer.Body, "") << request.Target;
  }
  EXPECT_EQ(*Files::ReadAll(KeysFile()), broken);
  EXPECT_EQ(web.Client.Get("/api/auth/status").Status, 200);  // the host goes on serving
}

TEST_F(ConsoleTest, OversizedMetadataIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"s","shardName":"S"})").Status, 200);
  const std::string stored = *Files::ReadAll(KeysFile());
  const std::string huge(2 * 1024 * 1024, 'x');
  const auto answer = web.Client.Post("/api/shards", R"({"shardId":"s","shardName":"S","description":")" + huge + "\"}");
  EXPECT_EQ(answer.Status, 413);
  EXPECT_EQ(*Files::ReadAll(KeysFile()), stored);

  // Large but within the limit: stored as sent.
  const std::string large(200 * 1024, 'd');
  HttpClient client(web.Process.WebPort());
  web.SignIn(client);
  ASSERT_EQ(client.Post("/api/shards", R"({"shardId":"s","shardName":"S","description":")" + large + "\"}").Status, 200);
  EXPECT_EQ(StoredShard("s")->Description, large);
}

}  // namespace
}  // namespace corvith::testing
