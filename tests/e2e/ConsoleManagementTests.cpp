// The console's management routes against the running binary: users and roles, shards in the key
// store, the appliance's settings, and what a broken key store or a wrong role gets.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/Files.h"
#include "common/TimeText.h"
#include "e2e/WebAppliance.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "federation/RegistrationFrame.h"
#include "fixtures/BridgeClient.h"
#include "http/HttpMessage.h"

namespace corvith::testing {
namespace {

namespace fs = std::filesystem;

// Adds the quotes but escapes nothing, so it suits only messages without double quotes or
// backslashes. An expected answer that holds a quote is written out as a raw literal instead, as
// in ShardIdsKeepEveryCharacter.
std::string Json(std::string_view message) { return "\"" + std::string(message) + "\""; }
// For calls through Send, which takes its headers from the caller. Post needs no such argument for
// JSON: its optional third argument is used below only to send a different content type.
const HttpClient::Headers kJson = {{"Content-Type", "application/json"}};

// The appliance with its first SuperAdmin signed in on web.Client.
class ConsoleTest : public ::testing::Test {
 protected:
  // The account must exist before the sign-in. It takes user id 1, and the tests count on that:
  // the first user a test adds is 2, the next 3.
  void SetUp() override {
    web.CreateAdmin();
    web.SignIn(web.Client);
  }

  // The very file the running process works on. Tests read it to see what reached the disk,
  // compare it byte for byte around refused requests, and in one test overwrite it.
  fs::path KeysFile() const { return web.Process.WorkingDirectory() / "federation_keys.json"; }
  // Opens a new store on each call, so the answer comes from the file and not from anything the
  // test read earlier. The result is a copy: after a further request it has to be fetched again.
  // An unknown id gives an empty optional.
  std::optional<ShardCredential> StoredShard(std::string_view id) const {
    return FileKeyStore(KeysFile()).GetShard(id);
  }

  // Adds an Admin user and signs them in on their own client.
  std::unique_ptr<HttpClient> SignedInAdmin(const std::string& name) {
    // The name goes into the JSON as it is, so it must need no escaping. No role is sent, and a
    // user created that way is an Admin. EXPECT is used because an ASSERT macro returns without a
    // value, which a function with a result cannot do.
    EXPECT_EQ(web.Client.Post("/api/users", R"({"username":")" + name + R"(","password":"an admin's pass"})").Status,
              200);
    // A separate client keeps this session apart from web.Client, which stays signed in as the
    // SuperAdmin, so one test can send requests in both roles by turns.
    auto client = std::make_unique<HttpClient>(web.Process.WebPort());
    web.SignIn(*client, name, "an admin's pass");
    return client;
  }

  // The refused path travels inside a query value, so it is escaped as data. Tests compare the
  // whole Location header, so this has to match the server's own escaping exactly.
  std::string AccessDenied(std::string_view path) const {
    return "/Account/AccessDenied?ReturnUrl=" + Url::EscapeDataString(path);
  }

  // GoogleTest builds a new fixture object for each test, so every test starts its own appliance,
  // and the fixed user ids and the empty shard list hold whatever order the tests run in.
  WebAppliance web;
};

// The steps build on each other: bob is user 2 throughout, and the role and enabled state left by
// one step decide whether the next one is refused.
TEST_F(ConsoleTest, ManagesUsersWithTheLastSuperAdminRule) {
  HttpClient& client = web.Client;
  const auto first = client.Get("/api/users");
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.Header("Content-Type"), "application/json; charset=utf-8");
  // Sign-in time from the user store: no zone suffix.
  EXPECT_TRUE(std::regex_match(
      first.Body, std::regex(R"(\[\{"id":1,"username":"admin","role":"SuperAdmin","lastLoginUtc":"\d{4}-\d\d-\d\dT[0-9:.]+","enabled":true\}\])")))
      << first.Body;

  EXPECT_EQ(client.Post("/api/users", R"({"username":"bob","password":"bob's pass 1"})").Status, 200);
  const auto duplicate = client.Post("/api/users", R"({"username":"bob","password":"another pass"})");
  EXPECT_EQ(duplicate.Status, 409);
  EXPECT_EQ(duplicate.Body, R"("User name already exists.")");
  // The refusal must be an ordinary answer: the text of a database constraint error in the
  // process's error output would mean that the duplicate got as far as the insert.
  EXPECT_EQ(web.Process.Errors().find("UNIQUE"), std::string::npos) << web.Process.Errors();
  EXPECT_EQ(client.Post("/api/users", R"({"username":null,"password":"another pass"})").Status, 400);
  const std::string users = client.Get("/api/users").Body;
  EXPECT_NE(users.find(R"({"id":2,"username":"bob","role":"Admin","lastLoginUtc":null,"enabled":true})"),
            std::string::npos)
      << users;
  // First and last occurrence are the same position only if the name is there once, so the refused
  // duplicate added no second row. Both searches failing would also compare equal, but the check
  // above has already found bob.
  EXPECT_EQ(users.find("bob"), users.rfind("bob"));

  // Refusals and unknown ids, route by route.
  const struct {
    // The rows fix which check answers. For an unknown id, disable and demote give the
    // last-SuperAdmin refusal, while enable, promote and reset-password give 404. An id that is
    // not a whole number, such as "abc" or "1 x", gives 400 with an empty body.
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
      {"/api/users/999/reset-password", R"({"password":"a long new pass"})", 404, ""},
      {"/api/users/abc/disable", "", 400, ""},
      {"/api/users/1%20x/enable", "", 400, ""},
  };
  // An empty Body in the table means a request sent with no body at all; the other rows go out as
  // JSON.
  for (const auto& refusal : refusals) {
    const auto answer = refusal.Body.empty() ? client.Send("POST", refusal.Target)
                                             : client.Post(refusal.Target, refusal.Body);
    EXPECT_EQ(answer.Status, refusal.Status) << refusal.Target;
    EXPECT_EQ(answer.Body, refusal.Answer) << refusal.Target;
  }
  // After all the refusals the first user must still hold its role, as the steps below start from
  // there.
  EXPECT_NE(client.Get("/api/users").Body.find(R"("username":"admin","role":"SuperAdmin")"), std::string::npos);

  // A disabled SuperAdmin does not count; once enabled, the first one may step down.
  EXPECT_EQ(client.Send("POST", "/api/users/2/disable").Status, 200);
  // "+2" is read as 2. Bob is now a SuperAdmin but still disabled, so user 1 is the only one that
  // counts and its demotion gets 400. Once bob is enabled there are two, and the same request gets
  // 200.
  EXPECT_EQ(client.Send("POST", "/api/users/+2/promote").Status, 200);
  EXPECT_EQ(client.Send("POST", "/api/users/1/demote").Status, 400);
  EXPECT_EQ(client.Send("POST", "/api/users/2/enable").Status, 200);
  EXPECT_EQ(client.Send("POST", "/api/users/1/demote").Status, 200);
  // A change of role ends the user's sessions, this one included.
  EXPECT_EQ(client.Get("/api/me").Status, 401);
  // Bob signs in only now, because the changes to his account above would have ended an earlier
  // session. He is the one enabled SuperAdmin left, so he can disable user 1 but not himself.
  HttpClient bob(web.Process.WebPort());
  web.SignIn(bob, "bob", "bob's pass 1");
  EXPECT_EQ(bob.Send("POST", "/api/users/1/disable").Status, 200);
  EXPECT_EQ(bob.Send("POST", "/api/users/2/disable").Status, 400);
  // The pattern ends with the opening quote of a time: user 1 keeps its last sign-in through
  // demotion and disabling, where a user who never signed in shows null.
  EXPECT_NE(bob.Get("/api/users").Body.find(R"("username":"admin","role":"Admin","lastLoginUtc":")"),
            std::string::npos);

  // A new password replaces the old one at the next sign-in and ends the user's sessions.
  EXPECT_EQ(bob.Post("/api/users/2/reset-password", R"({"Password":"new secret"})").Status, 200);
  EXPECT_EQ(bob.Get("/api/me").Status, 401);
  // Bob's session is gone, so both attempts stand on the password alone. The reset was sent with
  // the member name "Password", and the new secret working below shows that the letter case of
  // member names does not matter.
  EXPECT_EQ(bob.Post("/api/login", R"({"username":"bob","password":"bob's pass 1"})").Status, 401);
  EXPECT_EQ(bob.Post("/api/login", R"({"username":"bob","password":"new secret"})").Status, 200);
}

TEST_F(ConsoleTest, RefusesUnusableUserNamesAndWeakPasswords) {
  HttpClient& client = web.Client;
  // One character over the limit of 64; the accepted name further down has exactly 64.
  const std::string longName(65, 'n');
  const struct {
    std::string Body;
    int Status;
    std::string Message;
  } refusals[] = {
      {R"({"password":"long enough pass"})", 400, "Username is required."},
      {R"({"username":"","password":"long enough pass"})", 400, "Username is required."},
      {R"({"username":" \t","password":"long enough pass"})", 400, "Username is required."},
      {R"({"username":")" + longName + R"(","password":"long enough pass"})", 400,
       "Username must be at most 64 characters."},
      {R"({"username":" carol","password":"long enough pass"})", 400, "Username must not begin or end with white space."},
      {R"({"username":"car\u202Eol","password":"long enough pass"})", 400,
       "Username must not contain control, invisible or text-direction characters."},
      {R"({"username":"car\u200Bol","password":"long enough pass"})", 400,
       "Username must not contain control, invisible or text-direction characters."},
      {R"({"username":"car\nol","password":"long enough pass"})", 400,
       "Username must not contain control, invisible or text-direction characters."},
      {R"({"username":"carol"})", 400, "Password must be at least 10 characters."},
      {R"({"username":"carol","password":null})", 400, "Password must be at least 10 characters."},
      {R"({"username":"carol","password":"123456789"})", 400, "Password must be at least 10 characters."},
      // Ten characters, but fewer than ten would show: counted as characters, not bytes.
      {R"({"username":"carol","password":"\u00e9\u00e9\u00e9\u00e9\u00e9"})", 400,
       "Password must be at least 10 characters."},
      {R"({"username":"carol","password":")" + std::string(73, 'p') + "\"}", 400,
       "Password must be at most 72 bytes (UTF-8)."},
      {R"({"username":"ADMIN","password":"long enough pass"})", 409,
       "A user name that differs from this one only in letter case already exists."},
  };
  for (const auto& refusal : refusals) {
    const auto answer = client.Post("/api/users", refusal.Body);
    EXPECT_EQ(answer.Status, refusal.Status) << refusal.Body;
    EXPECT_EQ(answer.Body, Json(refusal.Message)) << refusal.Body;
  }
  // Most rows use this name with one thing wrong, so a user stored before its check failed would
  // turn up here.
  EXPECT_EQ(client.Get("/api/users").Body.find("carol"), std::string::npos);
  // The limits themselves are fine, and so are names in other scripts.
  EXPECT_EQ(client.Post("/api/users", R"({"username":"J\u00fcrgen","password":"1234567890"})").Status, 200);
  // Exactly 64 characters and exactly 72 bytes are accepted, where 65 and 73 were refused above.
  EXPECT_EQ(client.Post("/api/users", R"({"username":")" + std::string(64, 'n') + R"(","password":")" +
                                          std::string(72, 'p') + "\"}")
                .Status,
            200);

  // A new password follows the same rule; an empty one would otherwise let anyone in.
  const auto reset = client.Post("/api/users/2/reset-password", R"({"password":""})");
  // User 2 is the first account accepted in this test, so the requests refused earlier must not
  // have used up any ids.
  EXPECT_EQ(reset.Status, 400);
  EXPECT_EQ(reset.Body, Json("Password must be at least 10 characters."));
  // The refused reset must leave the old password in force: signing in with the empty one still
  // fails.
  EXPECT_EQ(client.Post("/api/login", R"({"username":"J\u00fcrgen","password":""})").Status, 401);
  EXPECT_EQ(client.Post("/api/users/2/reset-password", R"({"password":"0987654321"})").Status, 200);
}

TEST_F(ConsoleTest, DeletesUsersButNeverTheLastSuperAdmin) {
  HttpClient& client = web.Client;
  auto carol = SignedInAdmin("carol");  // user 2
  // Carol is an Admin, so user 1 is still the only SuperAdmin even with two accounts present.
  const auto last = client.Send("DELETE", "/api/users/1");
  EXPECT_EQ(last.Status, 400);
  EXPECT_EQ(last.Body, Json("Cannot delete the last enabled SuperAdmin."));
  // Unlike disable and demote, a delete with an unknown id gives 404 and not the last-SuperAdmin
  // refusal.
  EXPECT_EQ(client.Send("DELETE", "/api/users/999").Status, 404);
  EXPECT_EQ(client.Send("DELETE", "/api/users/abc").Status, 400);

  // Removing a user ends the user's sessions; a later user of the same name gets a new id and none of them.
  EXPECT_EQ(client.Send("DELETE", "/api/users/2").Status, 200);
  // Her client still sends the session it got before the deletion, and that session must now count
  // for nothing.
  EXPECT_EQ(carol->Get("/api/me").Status, 401);
  EXPECT_EQ(client.Get("/api/users").Body.find("carol"), std::string::npos);
  EXPECT_EQ(client.Post("/api/users", R"({"username":"carol","password":"carol's new pass"})").Status, 200);
  EXPECT_NE(client.Get("/api/users").Body.find(R"({"id":3,"username":"carol")"), std::string::npos);
  // The same old session is tried again now that the name exists once more. If sessions were
  // matched by name and not by user, it would come back to life here.
  EXPECT_EQ(carol->Get("/api/me").Status, 401);

  // With a second SuperAdmin, the first may remove itself.
  EXPECT_EQ(client.Send("POST", "/api/users/3/promote").Status, 200);
  EXPECT_EQ(client.Send("DELETE", "/api/users/1").Status, 200);
  EXPECT_EQ(client.Get("/api/me").Status, 401);
  // A new client, since the earlier one belongs to the deleted user 2. This carol is user 3 and
  // the last SuperAdmin after user 1 removed itself, so her own deletion is refused.
  HttpClient newCarol(web.Process.WebPort());
  web.SignIn(newCarol, "carol", "carol's new pass");
  EXPECT_EQ(newCarol.Send("DELETE", "/api/users/3").Status, 400);
}

// A wrong role is answered in two ways. The list and the requests with a JSON body get a plain
// 403, while the actions without a body redirect to the access-denied page. The test holds each
// route to its own form.
TEST_F(ConsoleTest, UserRoutesAreForSuperAdminsOnly) {
  auto admin = SignedInAdmin("carol");
  EXPECT_EQ(admin->Get("/api/users").Status, 403);
  EXPECT_EQ(admin->Post("/api/users", R"({"username":"eve","password":"eve's password"})").Status, 403);
  EXPECT_EQ(admin->Post("/api/users/2/reset-password", R"({"password":"a long new pass"})").Status, 403);
  for (const auto& [method, path] :
       {std::pair{"POST", "/api/users/1/disable"}, std::pair{"POST", "/api/users/1/enable"},
        std::pair{"POST", "/api/users/1/promote"}, std::pair{"POST", "/api/users/1/demote"},
        std::pair{"DELETE", "/api/users/1"}}) {
    const auto answer = admin->Send(method, path);
    EXPECT_EQ(answer.Status, 302) << path;
    EXPECT_EQ(answer.Header("Location"), AccessDenied(path));
  }
  // With no session the list answers 401, where a signed-in Admin got 403.
  HttpClient anonymous(web.Process.WebPort());
  EXPECT_EQ(anonymous.Get("/api/users").Status, 401);
  // A status alone does not prove that nothing happened, so the list is read once more as
  // SuperAdmin: eve was not created, and user 1 is neither demoted nor deleted.
  EXPECT_EQ(web.Client.Get("/api/users").Body.find("eve"), std::string::npos);
  EXPECT_NE(web.Client.Get("/api/users").Body.find(R"("username":"admin","role":"SuperAdmin")"), std::string::npos);
}

// Shards whose bridge still sends the old, replayable frame form are marked, so they can be updated.
TEST_F(ConsoleTest, ShardListTellsWhichFrameFormEachShardSends) {
  const auto created = web.Client.Post("/api/shards", R"({"shardId":"gamma","shardName":"Gamma"})");
  std::smatch key;
  // The key is 64 upper-case hexadecimal digits, that is 32 bytes. The test needs it to sign
  // frames as the shard's bridge would, so it stops here if the key is missing.
  ASSERT_TRUE(std::regex_search(created.Body, key, std::regex(R"re("secretKey":"([0-9A-F]{64})")re")));
  const std::string secret = key[1].str();
  // Fetches the list anew on each call and returns the value as it stands in the JSON, quotes
  // included, so a missing value is the bare word null. The pattern runs from the id to the last
  // frameForm in the text, which is right only while gamma is the one shard. Without a match the
  // whole body comes back and shows up in the failure message.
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
  // The signature covers only the id and the name, so the same frame would carry the same
  // signature every time.
  legacy.Signature = SignRegistration(secret, "gamma", "Gamma");
  ASSERT_EQ(bridge.Register(legacy), "OK");
  EXPECT_EQ(frameForm(), "\"legacy\"");

  // The signed form also carries the current time and a counter. The clock counts in finer steps
  // than the frame, so the time is cut to whole seconds. Coming after the legacy frame, it must
  // change what the list says about the shard.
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
  // Before any shard exists the list is an empty array, not null or an error.
  EXPECT_EQ(client.Get("/api/shards").Body, "[]");

  // Each row has one thing wrong, except the empty object, which lacks both id and name and gets
  // the message for the id, so the id is checked first. Ports may be sent as numbers or as text,
  // and both forms must fall within 1 to 65535.
  const struct {
    const char* Body;
    const char* Message;
  } refusals[] = {
      {"{}", "ShardId is required."},
      {R"({"shardId":" \t","shardName":"x"})", "ShardId is required."},
      {R"({"shardId":null,"shardName":"x"})", "ShardId is required."},
      {R"({"shardId":"a"})", "ShardName is required."},
      {R"({"shardId":"a","shardName":"  "})", "ShardName is required."},
      {R"({"shardId":"a|b","shardName":"A"})", "The shard id cannot contain the character |."},
      {R"({"shardId":"a","shardName":"A|B"})", "The shard name cannot contain the character |."},
      {R"({"shardId":"a","shardName":"A","publicIp":"bad host with spaces"})",
       "The public address must be an IP address or a host name such as shard.example.net, without a port or path."},
      {R"({"shardId":"a","shardName":"A","publicIp":"10.0.0.5:2593"})",
       "The public address must be an IP address or a host name such as shard.example.net, without a port or path."},
      {R"({"shardId":"a","shardName":"A","loginPort":0})", "The login port must be a number from 1 to 65535."},
      {R"({"shardId":"a","shardName":"A","gamePort":65536})", "The game port must be a number from 1 to 65535."},
      {R"({"shardId":"a","shardName":"A","website":"shard.example.net"})",
       "The website must be an address that starts with http:// or https://."},
      // Names the registry would refuse at registration, as the command line refuses them.
      {R"({"shardId":"a","shardName":"New Europa Shard"})",
       "Cannot add 'New Europa Shard': matches protected official name 'Europa'."},
      {R"({"shardId":"a","shardName":"origin of LEGENDS"})",
       "Cannot add 'origin of LEGENDS': matches protected official name 'Origin'."},
      // Ports no connection can use, rather than the port they would wrap around to.
      {R"({"shardId":"a","shardName":"x","loginPort":70000})", "The login port must be a number from 1 to 65535."},
      {R"({"shardId":"a","shardName":"x","gamePort":-5})", "The game port must be a number from 1 to 65535."},
      {R"({"shardId":"a","shardName":"x","gamePort":"65536"})", "The game port must be a number from 1 to 65535."},
  };
  for (const auto& refusal : refusals) {
    const auto answer = client.Post("/api/shards", refusal.Body);
    EXPECT_EQ(answer.Status, 400) << refusal.Body;
    EXPECT_EQ(answer.Body, Json(refusal.Message)) << refusal.Body;
  }
  // The key store file may not exist yet, since every request so far was refused. Testing for it
  // first keeps the lookup from opening a store on a missing file.
  EXPECT_FALSE(fs::exists(KeysFile()) && StoredShard("a"));

  const auto created = client.Post(
      "/api/shards", R"({"shardId":"alpha","shardName":"alpha","publicIp":" http://10.0.0.5/ ","era":"T2A",)"
                     R"("loginPort":"2600","gamePort":65535,"publishDirectory":false})");
  ASSERT_EQ(created.Status, 200);
  // The match keeps iterators into created.Body, not copies. The key is read from it again much
  // further down, so that string must stay alive and unchanged until then.
  std::smatch key;
  ASSERT_TRUE(std::regex_match(created.Body, key,
                               std::regex(R"re(\{"shardId":"alpha","shardName":"alpha","secretKey":"([0-9A-F]{64})"\})re")))
      << created.Body;
  // Sent with nothing but an id and a name. It is added second but listed first, because "B" is 66
  // and "a" is 97.
  ASSERT_EQ(client.Post("/api/shards", R"({"shardId":"b","shardName":"Beta"})").Status, 200);
  // Code-unit order: "Beta" before "alpha".
  EXPECT_TRUE(std::regex_match(client.Get("/api/shards").Body,
                               std::regex(R"(\[\{"shardId":"b","shardName":"Beta","enabled":true,"lastHeartbeatUtc":null,"lastLoadPercent":0,)"
                                          R"("state":"never seen","frameForm":null\},)"
                                          R"(\{"shardId":"alpha","shardName":"alpha",.*\])")));

  auto stored = StoredShard("alpha");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->PublicIp, "10.0.0.5");
  EXPECT_EQ(stored->Era, "T2A");
  EXPECT_EQ(stored->LoginPort, 2600);
  EXPECT_EQ(stored->GamePort, 65535);
  // The request named no emulator, so this is the default.
  EXPECT_EQ(stored->EmulatorType, "SharedDotNet");
  EXPECT_TRUE(stored->PublishDirectory);  // the request's flag is not applied
  EXPECT_EQ(StoredShard("b")->PublicIp, "");

  // The same id in other letters: same key, new name, first spelling kept; revoked shards come back.
  const auto revoked = client.Send("POST", "/api/shards/ALPHA/revoke");
  EXPECT_EQ(revoked.Status, 200);
  // The message repeats the id as it was sent, while the stored shard keeps its first spelling.
  EXPECT_EQ(revoked.Body, R"({"success":true,"message":"Shard 'ALPHA' revoked."})");
  EXPECT_FALSE(StoredShard("alpha")->Enabled);
  // Nothing changes unless the request confirms replacing the existing shard.
  const std::string before = *Files::ReadAll(KeysFile());
  const auto taken = client.Post("/api/shards", R"({"shardId":"ALPHA","shardName":"Alpha Two","emulatorType":"RunUO"})");
  EXPECT_EQ(taken.Status, 409);
  EXPECT_EQ(taken.Body, Json("Shard 'ALPHA' exists already, named 'alpha'. Edit it instead, or confirm replacing its "
                             "name and details (it keeps its key and is enabled again)."));
  EXPECT_EQ(*Files::ReadAll(KeysFile()), before);
  // Players would see two identical entries: a display name is taken whatever its letter case.
  const auto twin = client.Post("/api/shards", R"({"shardId":"c","shardName":" beta "})");
  // The name was sent as " beta ", so surrounding spaces are dropped and letter case is ignored
  // before it is compared with "Beta".
  EXPECT_EQ(twin.Status, 409);
  EXPECT_EQ(twin.Body, Json("Shard 'b' is named 'Beta' already: players would see two identical entries. Choose "
                            "another name."));
  EXPECT_FALSE(StoredShard("c"));
  const auto again = client.Post(
      "/api/shards", R"({"shardId":"ALPHA","shardName":"Alpha Two","emulatorType":"RunUO","replace":true})");
  // The key must be the one issued when alpha was created: a new key would lock out the bridge
  // already installed. The answer shows the id as sent, the list below the one first stored.
  EXPECT_EQ(again.Body, R"({"shardId":"ALPHA","shardName":"Alpha Two","secretKey":")" + key[1].str() + "\"}");
  stored = StoredShard("alpha");
  EXPECT_TRUE(stored->Enabled);
  EXPECT_EQ(stored->EmulatorType, "RunUO");
  EXPECT_EQ(stored->PublicIp, "");  // metadata replaced as a whole
  EXPECT_NE(client.Get("/api/shards").Body.find(R"({"shardId":"alpha","shardName":"Alpha Two","enabled":true)"),
            std::string::npos);

  // The rows run in order and share state. Shard b is revoked, restored, then deleted as "B/",
  // which shows that neither letter case nor a trailing slash matters; the last row finds it gone.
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

// An edit changes the name and details only: the key and whether the shard is enabled stay, and a change
// the installed bridge carries says that the bridge must be replaced.
TEST_F(ConsoleTest, EditsAShardKeepingItsKeyAndAccess) {
  HttpClient& client = web.Client;
  // The port and the era are set so that the edits below can show which details survive. The shard
  // is then revoked, because an edit that enabled it again could not be noticed on a shard that
  // was enabled all along.
  const auto created = client.Post("/api/shards", R"({"shardId":"alpha","shardName":"Alpha","publicIp":"10.0.0.5",)"
                                                  R"("loginPort":2600,"description":"Old","era":"T2A"})");
  ASSERT_EQ(created.Status, 200);
  ASSERT_EQ(client.Post("/api/shards", R"({"shardId":"b","shardName":"Beta"})").Status, 200);
  ASSERT_EQ(client.Send("POST", "/api/shards/alpha/revoke").Status, 200);
  const std::string key = *StoredShard("alpha")->SecretKey;
  const std::string stored = *Files::ReadAll(KeysFile());

  // The first row names an unknown shard, the others an existing one with a single bad value.
  // "BETA" clashes with the other shard whatever its case. The last row sends a number as the
  // name, and its empty Answer means that only the status is checked.
  const struct {
    const char* Target;
    const char* Body;
    int Status;
    std::string Answer;
  } refusals[] = {
      {"/api/shards/ghost", R"({"shardName":"G"})", 404, Json("Shard 'ghost' not found.")},
      {"/api/shards/alpha", R"({"shardName":" "})", 400, Json("ShardName is required.")},
      {"/api/shards/alpha", R"({"shardName":"A","publicIp":"shard host"})", 400,
       Json("The public address must be an IP address or a host name such as shard.example.net, without a port or "
            "path.")},
      {"/api/shards/alpha", R"({"shardName":"A","loginPort":70000})", 400,
       Json("The login port must be a number from 1 to 65535.")},
      {"/api/shards/alpha", R"({"shardName":"A","website":"ftp://x"})", 400,
       Json("The website must be an address that starts with http:// or https://.")},
      {"/api/shards/alpha", R"({"shardName":"BETA"})", 409,
       Json("Shard 'b' is named 'Beta' already: players would see two identical entries. Choose another name.")},
      {"/api/shards/alpha", R"({"shardName":5})", 400, ""},
  };
  for (const auto& refusal : refusals) {
    const auto answer = client.Send("PUT", refusal.Target, refusal.Body, kJson);
    EXPECT_EQ(answer.Status, refusal.Status) << refusal.Body;
    if (!refusal.Answer.empty()) {
      EXPECT_EQ(answer.Body, refusal.Answer) << refusal.Body;
    }
  }
  // One comparison covers all the refusals: none of them may have written anything.
  EXPECT_EQ(*Files::ReadAll(KeysFile()), stored);

  // Details only: the bridge needs nothing new.
  auto edited = client.Send("PUT", "/api/shards/ALPHA",
                            R"({"shardName":"Alpha","publicIp":"10.0.0.5","loginPort":2600,"description":"New",)"
                            R"("website":"https://alpha.example"})",
                            kJson);
  // The name is sent unchanged and is not taken for a clash with the shard itself. Name, address
  // and login port are as before, so the message stops at "updated".
  EXPECT_EQ(edited.Status, 200);
  EXPECT_EQ(edited.Body, R"({"success":true,"message":"Shard 'ALPHA' updated."})");
  auto shard = StoredShard("alpha");
  EXPECT_EQ(shard->Description, "New");
  EXPECT_EQ(shard->Website, "https://alpha.example");
  EXPECT_EQ(shard->Era, "");  // the edit carries every detail, as the form sends them all

  // A new name, address and port: the message says the installed bridge must be replaced.
  edited = client.Send("PUT", "/api/shards/alpha",
                       R"({"shardName":"Alpha Prime","publicIp":"https://shard.example.net/","loginPort":2601})", kJson);
  // All three values the message names have changed here. The address was sent as a URL and is
  // stored as the bare host.
  EXPECT_EQ(edited.Status, 200);
  EXPECT_EQ(edited.Body, R"({"success":true,"message":"Shard 'alpha' updated. Its name, public address and login )"
                         R"(port changed: download its package again and install it on the shard, or its heartbeats )"
                         R"(are refused."})");
  // Read again, because the earlier value is a copy from before this edit.
  shard = StoredShard("alpha");
  EXPECT_EQ(shard->ShardName, "Alpha Prime");
  EXPECT_EQ(shard->PublicIp, "shard.example.net");
  EXPECT_EQ(shard->LoginPort, 2601);
  EXPECT_EQ(shard->SecretKey, key);
  EXPECT_FALSE(shard->Enabled);  // still revoked

  // An Admin may edit a shard that is enabled, while a visitor without a session gets 401. The
  // final check finds the Admin's name and not the visitor's "X".
  auto admin = SignedInAdmin("dave");
  EXPECT_EQ(admin->Send("PUT", "/api/shards/b", R"({"shardName":"Beta Two"})", kJson).Status, 200);
  HttpClient anonymous(web.Process.WebPort());
  EXPECT_EQ(anonymous.Send("PUT", "/api/shards/b", R"({"shardName":"X"})", kJson).Status, 401);
  EXPECT_EQ(StoredShard("b")->ShardName, "Beta Two");
}

TEST_F(ConsoleTest, ShardIdsKeepEveryCharacter) {
  HttpClient& client = web.Client;
  // Holds a quote, a slash, a space, a percent sign, angle brackets and the two UTF-8 bytes of é.
  // The hexadecimal escape ends at "<", which is not a hexadecimal digit.
  const std::string id = "we\"ird/ id%41 \xC3\xA9<x>";
  const auto created = client.Post("/api/shards", R"({"shardId":"we\"ird/ id%41 é<x>","shardName":"N\u00e9"})");
  ASSERT_EQ(created.Status, 200);
  // The first 48 bytes end just after the "N" of the name, with é in the id counting as two. How
  // the é of the name is written is left open, and the key that follows is not known in advance.
  EXPECT_EQ(created.Body.substr(0, 48), R"({"shardId":"we\"ird/ id%41 é<x>","shardName":"N)");
  ASSERT_TRUE(StoredShard(id));
  // The slash within the id has to be escaped, or it would split the id into two path segments.
  const std::string path = "/api/shards/" + Url::EscapeDataString(id);
  const auto revoked = client.Send("POST", path + "/revoke");
  EXPECT_EQ(revoked.Status, 200);
  EXPECT_EQ(revoked.Body, R"({"success":true,"message":"Shard 'we\"ird/ id%41 é<x>' revoked."})");
  // "%41" is an escaped "A", but in this id it is three plain characters. The path is to be
  // decoded once only, and an id written with "A" is a different one, unknown here.
  const auto unknown = client.Send("POST", "/api/shards/" + Url::EscapeDataString("we\"ird/ idA") + "/restore");
  EXPECT_EQ(unknown.Status, 404);
  EXPECT_EQ(unknown.Body, R"("Shard 'we\"ird/ idA' not found.")");
  EXPECT_EQ(client.Send("DELETE", path).Status, 200);
  EXPECT_FALSE(StoredShard(id));
}

// Restoring undoes a revocation: it takes the role that revokes, by the restore route and by
// authorising the revoked id again (in any letter case), which would also show its key.
TEST_F(ConsoleTest, OnlySuperAdminsRevokeRestoreOrDelete) {
  // The shard must be revoked before the Admin tries anything, since authorising an enabled one
  // again is allowed, as the end of the test shows.
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"s1","shardName":"One"})").Status, 200);
  ASSERT_EQ(web.Client.Send("POST", "/api/shards/s1/revoke").Status, 200);
  auto admin = SignedInAdmin("dave");
  for (const auto& [method, path] : {std::pair{"POST", "/api/shards/s1/revoke"}, std::pair{"DELETE", "/api/shards/s1"},
                                     std::pair{"POST", "/api/shards/s1/restore"}}) {
    const auto answer = admin->Send(method, path);
    EXPECT_EQ(answer.Status, 302) << path;
    EXPECT_EQ(answer.Header("Location"), AccessDenied(path));
  }
  // Neither body asks to replace the shard, which for an enabled shard gives 409. Here the answer
  // is 403, so the role is checked before that question comes up. The second body uses other
  // letter case, which must not get round the rule.
  for (const char* body : {R"({"shardId":"s1","shardName":"One"})", R"({"shardId":"S1","shardName":"Uno"})"}) {
    const auto answer = admin->Post("/api/shards", body);
    EXPECT_EQ(answer.Status, 403) << body;
    EXPECT_EQ(answer.Body, Json("Only a SuperAdmin can restore a revoked shard.")) << body;
  }
  EXPECT_FALSE(StoredShard("s1")->Enabled);
  // The refused requests must not have changed the details either, "Uno" included.
  EXPECT_EQ(StoredShard("s1")->ShardName, "One");
  EXPECT_EQ(web.Client.Send("POST", "/api/shards/s1/restore").Body, R"({"success":true,"message":"Shard 's1' restored."})");
  EXPECT_TRUE(StoredShard("s1")->Enabled);
  // An enabled shard an Admin may still authorise again (replacing it, once asked), and new ones.
  EXPECT_EQ(admin->Post("/api/shards", R"({"shardId":"S1","shardName":"Uno"})").Status, 409);
  // The same request got 409 without "replace". With it, the Admin may replace the shard because
  // it is enabled again.
  EXPECT_EQ(admin->Post("/api/shards", R"({"shardId":"S1","shardName":"Uno","replace":true})").Status, 200);
  EXPECT_EQ(admin->Post("/api/shards", R"({"shardId":"s2","shardName":"Two"})").Status, 200);
  EXPECT_EQ(admin->Get("/api/shards").Status, 200);
  EXPECT_EQ(admin->Post("/api/appliance/settings", R"({"applianceName":"By Admin"})").Status, 200);

  HttpClient anonymous(web.Process.WebPort());
  EXPECT_EQ(anonymous.Get("/api/shards").Status, 401);
  // An empty object would give 400 for the missing id, so the 401 shows that the session is
  // checked before the body.
  EXPECT_EQ(anonymous.Post("/api/shards", "{}").Status, 401);
  EXPECT_EQ(anonymous.Send("POST", "/api/shards/s1/restore").Status, 302);
  EXPECT_EQ(anonymous.Get("/api/appliance/settings").Status, 302);
  EXPECT_EQ(anonymous.Post("/api/appliance/settings", "{}").Status, 401);
}

TEST_F(ConsoleTest, EditsTheApplianceSettings) {
  HttpClient& client = web.Client;
  // The settings of a new appliance, before anything was saved: the id and the time of the last
  // update are there already.
  const auto before = client.Get("/api/appliance/settings");
  ASSERT_EQ(before.Status, 200);
  std::smatch fields;
  ASSERT_TRUE(std::regex_match(before.Body, fields,
                               std::regex(R"re(\{"applianceId":"([0-9a-f-]{36})","applianceName":"Corvith Login Appliance",)re"
                                          R"re("description":"","website":"","discord":"","publishDirectory":false,)re"
                                          R"re("lastUpdatedUtc":"([^"]+Z)","publicHost":""\})re")))
      << before.Body;
  // Copied into strings now, because the next match overwrites the fields and both values are
  // compared with it afterwards.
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
  // The time must be later than the first one, so the date of 2001 in the request would fail here.
  // The values are parsed, so the comparison is of times and not of text.
  EXPECT_GT(TimeText::ParseIso8601(fields[2].str()).value(), TimeText::ParseIso8601(firstUpdate).value());

  // Missing members carry the record's defaults.
  ASSERT_EQ(client.Post("/api/appliance/settings", "{}").Status, 200);
  // Loaded from the file itself. The previous request had set another name, a host and the
  // directory flag, so this shows that an empty object resets them and does not keep the old
  // values. The id alone is carried over.
  const auto document = FederationKeyManager::Load(KeysFile());
  EXPECT_EQ(document.Appliance.ApplianceName, "Corvith Login Appliance");
  EXPECT_FALSE(document.Appliance.PublishDirectory);
  EXPECT_EQ(document.Appliance.PublicHost, "");
  EXPECT_EQ(document.Appliance.ApplianceId, applianceId);

  const std::string stored = *Files::ReadAll(KeysFile());
  // An empty body and a bare null are refused, although an empty object is accepted. The flag must
  // be a true boolean: null is refused for it, but allowed for a text such as the description.
  for (const char* body : {"", "null", R"({"publishDirectory":"yes"})", R"({"publishDirectory":null})"}) {
    EXPECT_EQ(client.Post("/api/appliance/settings", body).Status, 400) << body;
  }
  // The body is one that was accepted a moment ago, so only the content type can be the cause.
  EXPECT_EQ(client.Post("/api/appliance/settings", "{}", "text/plain").Status, 415);
  // What packages and the directory could not use is refused with the reason.
  const struct {
    const char* Body;
    const char* Message;
  } refusals[] = {
      {R"({"publicHost":"bad host with spaces"})",
       "The public host must be an IP address or a host name such as login.example.net, without a port or path."},
      {R"({"publicHost":"login.example.net:8080"})",
       "The public host must be an IP address or a host name such as login.example.net, without a port or path."},
      {R"({"publicHost":"login.example.net","website":"www.example.net"})",
       "The website must be an address that starts with http:// or https://."},
  };
  for (const auto& refusal : refusals) {
    const auto answer = client.Post("/api/appliance/settings", refusal.Body);
    EXPECT_EQ(answer.Status, 400) << refusal.Body;
    EXPECT_EQ(answer.Body, Json(refusal.Message)) << refusal.Body;
  }
  EXPECT_EQ(*Files::ReadAll(KeysFile()), stored);

  // The sign-in page shows the appliance's name before anyone is signed in.
  ASSERT_EQ(client.Post("/api/appliance/settings", R"({"applianceName":"North <Gate>"})").Status, 200);
  // Needs a client that never signed in. The angle brackets come back as they are, so a page that
  // shows the name has to escape it itself.
  HttpClient anonymous(web.Process.WebPort());
  EXPECT_EQ(anonymous.Get("/api/appliance/name").Body, R"("North <Gate>")");
}

TEST_F(ConsoleTest, PagesThatDoNotExistSaySoAndTheIconIsServed) {
  HttpClient anonymous(web.Process.WebPort());
  const auto missing = anonymous.Get("/no-such-page");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_NE(missing.Body.find("Page not found"), std::string::npos);
  // An unknown path under /api gets an empty body, not the page meant for a browser.
  EXPECT_EQ(anonymous.Get("/api/no-such-route").Body, "");
  const auto icon = anonymous.Get("/favicon.ico");
  EXPECT_EQ(icon.Status, 200);
  EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
}

TEST_F(ConsoleTest, ABrokenKeyStoreEndsRequestsWith500AndIsLeftAlone) {
  // The shard must exist before the file is spoiled, so that the requests for "s" below would
  // otherwise succeed.
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"s","shardName":"S"})").Status, 200);
  // Wrong in two ways: the name is a number, and the text breaks off inside the shards.
  const std::string broken = "{\"Appliance\": {\"ApplianceName\": 5}, \"Shards\": {";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // first request. The appliance is already running, so the test relies on it reading the file
  // anew for each request.
  std::ofstream(KeysFile(), std::ios::binary | std::ios::trunc) << broken;
  const struct {
    const char* Method;
    const char* Target;
    const char* Body;
  } requests[] = {
      {"GET", "/api/shards", ""},
      {"POST", "/api/shards", R"({"shardId":"t","shardName":"T"})"},
      {"PUT", "/api/shards/s", R"({"shardName":"T"})"},
      {"POST", "/api/shards/s/revoke", ""},
      {"POST", "/api/shards/s/restore", ""},
      {"DELETE", "/api/shards/s", ""},
      {"GET", "/api/appliance/settings", ""},
      {"POST", "/api/appliance/settings", R"({"applianceName":"x"})"},
  };
  // Each request goes out with the JSON content type, even those without a body, so none can fail
  // over its type before it reaches the key store.
  for (const auto& request : requests) {
    const auto answer = web.Client.Send(request.Method, request.Target, request.Body, kJson);
    EXPECT_EQ(answer.Status, 500) << request.Method << " " << request.Target;
    EXPECT_EQ(answer.Body, "") << request.Target;
  }
  // None of the writing requests may have replaced the damaged file with a new one, which would
  // lose the keys it might still hold.
  EXPECT_EQ(*Files::ReadAll(KeysFile()), broken);
  EXPECT_EQ(web.Client.Get("/api/auth/status").Status, 200);  // the host goes on serving
}

TEST_F(ConsoleTest, OversizedMetadataIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(web.Client.Post("/api/shards", R"({"shardId":"s","shardName":"S"})").Status, 200);
  // Taken before the oversized request, to show later that it left the stored shard as it was.
  const std::string stored = *Files::ReadAll(KeysFile());
  // Two mebibytes, over the limit for a request body. The request does not ask to replace the
  // existing shard either, so 413 in place of 409 shows that the size is dealt with first.
  const std::string huge(2 * 1024 * 1024, 'x');
  const auto answer = web.Client.Post("/api/shards", R"({"shardId":"s","shardName":"S","description":")" + huge + "\"}");
  EXPECT_EQ(answer.Status, 413);
  EXPECT_EQ(*Files::ReadAll(KeysFile()), stored);

  // Large but within the limit: stored as sent.
  const std::string large(200 * 1024, 'd');
  // A new client with its own sign-in, so this part does not depend on the connection whose body
  // was refused.
  HttpClient client(web.Process.WebPort());
  web.SignIn(client);
  // 200 kibibytes, so the limit lies between this and the two mebibytes above. The shard exists
  // already, so "replace" is needed to get past the 409.
  ASSERT_EQ(client.Post("/api/shards", R"({"shardId":"s","shardName":"S","replace":true,"description":")" + large + "\"}").Status, 200);
  EXPECT_EQ(StoredShard("s")->Description, large);
}

// The state the list gives the only shard.
std::string OnlyShardState(WebAppliance& web) {
  // Takes the first state found in the text, so it is right only while the list holds one shard.
  // If there is none, the whole list is returned and appears in the failed comparison.
  const std::string list = web.Client.Get("/api/shards").Body;
  std::smatch state;
  return std::regex_search(list, state, std::regex(R"re("state":"([^"]*)")re")) ? state[1].str() : list;
}

// After a restart the key store still holds every shard's last heartbeat, but only a frame since the
// start makes a shard live: until then it awaits its heartbeat, and the list and the figures agree.
TEST(ConsoleRestartTest, AShardSeenBeforeARestartAwaitsItsNextHeartbeat) {
  // Declared before both appliances so that it outlives them: the user accounts and the key store
  // left by the first run are what the second one starts from.
  ScratchDirectory scratch;
  scratch.CopyAppliancePages();
  // The shard is written to the key store before any appliance runs. The returned key signs the
  // heartbeats of both runs.
  const std::string secret = FileKeyStore(scratch.Path() / "federation_keys.json").AddOrRotateShard("alpha", "Alpha");
  // Takes the appliance as an argument because each run is asked for its own registration port.
  // The frame and the connection are made anew for every call.
  const auto heartbeat = [&secret](WebAppliance& web) {
    BridgeFrame frame{.ShardId = "alpha", .ShardName = "Alpha"};
    frame.Signature = SignRegistration(secret, "alpha", "Alpha");
    return BridgeClient(web.Process.RegistrationPort()).Register(frame);
  };
  {
    // The block ends the first appliance before the second starts in the same directory.
    WebAppliance web(ApplianceProcess::Options{.WorkingDirectory = scratch.Path()});
    ASSERT_TRUE(web.Process.WaitUntilReady());
    web.CreateAdmin();
    web.SignIn(web.Client);
    EXPECT_EQ(OnlyShardState(web), "never seen");
    ASSERT_EQ(heartbeat(web), "OK");
    EXPECT_EQ(OnlyShardState(web), "online");
    // A clean stop, not a kill: the exit code must be 0, and waiting for it means the first
    // process no longer uses the files when the second opens them.
    web.Process.Interrupt();
    EXPECT_EQ(web.Process.WaitForExit(), 0);
  }
  WebAppliance web(ApplianceProcess::Options{.WorkingDirectory = scratch.Path()});
  ASSERT_TRUE(web.Process.WaitUntilReady());
  // No account is created this time, as the one from the first run is still in the directory.
  web.SignIn(web.Client);
  // Not "never seen", as at the start of the first run: the stored heartbeat tells the two states
  // apart, though neither counts as live in the figures below.
  EXPECT_EQ(OnlyShardState(web), "awaiting heartbeat");
  const std::string figures = web.Client.Get("/api/statistics").Body;
  EXPECT_NE(figures.find(R"("liveShards":0,)"), std::string::npos) << figures;
  EXPECT_NE(figures.find("The appliance started a moment ago"), std::string::npos) << figures;
  // The key from before the restart still works, and one accepted frame is enough to bring the
  // shard back online.
  ASSERT_EQ(heartbeat(web), "OK");
  EXPECT_EQ(OnlyShardState(web), "online");
}

}  // namespace
}  // namespace corvith::testing
