// The console from a browser's side, against the running binary: first-run setup, sign-in, the
// session cookie, who am I, sign-out, and the redirects that depend on that state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "accounts/SessionTickets.h"
#include "accounts/SqliteConnection.h"
#include "common/TimeText.h"
#include "e2e/WebAppliance.h"

namespace corvith::testing {
namespace {

using namespace std::chrono_literals;

TEST(WebConsoleTest, StartsWithItsPageLinesAndAnOwnerOnlySessionKey) {
  WebAppliance web;
  // The path is resolved first because the expected line is compared as full text: if the scratch
  // folder is reached through a symbolic link, the unresolved path could differ from the printed
  // one.
  const auto protectedRoot = std::filesystem::canonical(web.Process.WorkingDirectory()) / "Web" / "Protected";
  // Waiting for the start line before taking the output makes the snapshot hold whatever was
  // printed ahead of it. It is an ASSERT because the order check further down relies on this line
  // being present.
  ASSERT_TRUE(web.Process.WaitForOutput("[WebUX] Starting on http://127.0.0.1:" + std::to_string(web.Process.WebPort())));
  const std::string output = web.Process.Output();
  EXPECT_NE(output.find("Protected Root: " + protectedRoot.string() + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Dashboard Exists: True\n"), std::string::npos);
  // A missing text makes find() return npos, the largest value, so this also fails if the
  // dashboard line is absent.
  EXPECT_LT(output.find("Dashboard Exists: "), output.find("[WebUX] Starting on "));
  struct stat info {};
  ASSERT_EQ(::stat((web.Process.WorkingDirectory() / "session.key").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits: a regular file with mode 0100600
  // gives 0600, read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(info.st_size, 32);
}

// One appliance and one client go through the whole life of the first account, and each block
// depends on the state left by the one before: no user, refused setups, the account, failed
// sign-ins, a session, no session. The client keeps cookies between requests, so moving a request
// changes who is asking.
TEST(WebConsoleTest, FirstRunSetupSignInWhoAmIAndSignOut) {
  WebAppliance web;
  HttpClient& client = web.Client;
  auto status = client.Get("/api/auth/status");
  EXPECT_EQ(status.Status, 200);
  EXPECT_EQ(status.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(status.Body, R"({"hasUsers":false})");
  EXPECT_EQ(client.Get("/").Header("Location"), "/setup.html");
  const auto setupPage = client.Get("/setup.html");
  EXPECT_EQ(setupPage.Status, 200);
  EXPECT_EQ(setupPage.Header("Content-Type"), "text/html");

  const std::string token = web.SetupToken();
  // The wrong token "0000-0000-0000" below also has 14 characters, so it is refused for its value
  // and not for its length.
  ASSERT_EQ(token.size(), 14u);
  // The rows also fix the order of the checks. The first has a blank password and a wrong token
  // and must hear about the password, so required fields come before the token. The fourth has a
  // wrong token and a password of two characters and must hear about the token, so the password
  // rules come last. In the last row the doubled backslash leaves a JSON escape in the body, which
  // the host decodes into a text-direction character.
  const struct {
    std::string Body;
    const char* Message;
  } refusals[] = {
      {web.SetupBody("admin", "   ", "wrong"), "\"Username and password are required.\""},
      {web.SetupBody("", "pw", token), "\"Username and password are required.\""},
      {R"({"setupToken":")" + token + "\"}", "\"Username and password are required.\""},
      {web.SetupBody("admin", "pw", "0000-0000-0000"), "\"Invalid setup token.\""},
      {web.SetupBody("admin", "pw", token + " "), "\"Invalid setup token.\""},
      // The first SuperAdmin's password and name follow the rules of every new user.
      {web.SetupBody("admin", "abc", token), "\"Password must be at least 10 characters.\""},
      {web.SetupBody("ad\\u202Emin", kAdminPassword, token),
       "\"Username must not contain control, invisible or text-direction characters.\""},
  };
  for (const auto& refusal : refusals) {
    const auto answer = client.Post("/api/setup", refusal.Body);
    EXPECT_EQ(answer.Status, 400) << refusal.Body;
    EXPECT_EQ(answer.Body, refusal.Message) << refusal.Body;
  }
  // None of the refusals may leave a user behind. They may not use up the token either, as the
  // same one is sent again next.
  EXPECT_EQ(client.Get("/api/auth/status").Body, R"({"hasUsers":false})");

  // The token goes out in lower case and must still be accepted: letter case does not count in it,
  // while the trailing space tried above does.
  const auto created = client.Post("/api/setup", web.SetupBody(kAdminName, kAdminPassword, Text::ToLowerInvariant(token)));
  EXPECT_EQ(created.Status, 200);
  EXPECT_TRUE(created.Body.empty());
  EXPECT_FALSE(created.HasHeader("Set-Cookie"));  // setting up does not sign in
  EXPECT_FALSE(std::filesystem::exists(web.Process.WorkingDirectory() / "setup.token"));
  // The token file is gone by now, yet the answer is about the existing account and not about an
  // invalid token, so that check has to come first.
  const auto again = client.Post("/api/setup", web.SetupBody(kAdminName, kAdminPassword, token));
  EXPECT_EQ(again.Status, 400);
  EXPECT_EQ(again.Body, "\"Administrator account already exists.\"");
  EXPECT_EQ(client.Get("/api/auth/status").Body, R"({"hasUsers":true})");
  EXPECT_EQ(client.Get("/").Header("Location"), "/login.html");
  // Without a session an API route answers 401, while the dashboard page redirects to the sign-in
  // page.
  EXPECT_EQ(client.Get("/api/me").Status, 401);
  EXPECT_EQ(client.Get("/dashboard").Header("Location"), "/login.html");

  // The second body has the right password but the name in capitals, so user names are compared
  // exactly. The empty object lacks both members and still gets 401, not 400.
  for (const char* wrong : {R"({"username":"admin","password":"nope"})", R"({"username":"ADMIN","password":"correct horse battery"})",
                            "{}"}) {
    const auto answer = client.Post("/api/login", wrong);
    EXPECT_EQ(answer.Status, 401) << wrong;
    EXPECT_TRUE(answer.Body.empty());
    EXPECT_FALSE(answer.HasHeader("Set-Cookie"));
  }

  // Member names, unlike the user name itself, match in any letter case.
  const auto signedIn = client.Post("/api/login", R"({"USERNAME":"admin","Password":"correct horse battery"})");
  EXPECT_EQ(signedIn.Status, 200);
  EXPECT_TRUE(signedIn.Body.empty());
  const std::string cookie = signedIn.Header("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with("CorvithAuth=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; path=/; samesite=lax; httponly")) << cookie;

  EXPECT_EQ(client.Get("/").Header("Location"), "/dashboard");
  const auto me = client.Get("/api/me");
  EXPECT_EQ(me.Status, 200);
  EXPECT_EQ(me.Body, R"({"username":"admin","role":"SuperAdmin"})");
  // The route must match in any letter case and with a trailing slash.
  const auto dashboard = client.Get("/DASHBOARD/");
  EXPECT_EQ(dashboard.Status, 200);
  EXPECT_EQ(dashboard.Header("Content-Type"), "text/html");
  EXPECT_NE(dashboard.Body.find("/logout"), std::string::npos);
  EXPECT_FALSE(dashboard.HasHeader("Set-Cookie"));  // a fresh ticket needs no renewal

  const auto signedOut = client.Get("/logout");
  EXPECT_EQ(signedOut.Status, 302);
  EXPECT_EQ(signedOut.Header("Location"), "/login.html");
  // An empty value with an expiry date in the past is how a cookie is removed. The client obeys
  // it, which the next check sees, and so the request after that goes out without a ticket.
  EXPECT_TRUE(signedOut.Header("Set-Cookie").starts_with("CorvithAuth=; expires=Thu, 01 Jan 1970"));
  EXPECT_FALSE(client.Cookie("CorvithAuth"));
  EXPECT_EQ(client.Get("/api/me").Status, 401);
  EXPECT_EQ(client.Get("/logout").Status, 302);  // also without a session
}

// The requests race with the same valid token but different user names, so the losers cannot be
// refused merely for a duplicate name. Only a check and insert that act as one step leave a single
// winner.
TEST(WebConsoleTest, SimultaneousSetupRequestsCreateExactlyOneAdministrator) {
  WebAppliance web;
  const std::string token = web.SetupToken();
  constexpr int kRequests = 8;
  // The vector has its full size before any thread starts, so each thread writes its own element
  // and no lock is needed. It may be read only after the joins.
  std::vector<int> statuses(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // The index is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, i] {
      HttpClient client(web.Process.WebPort());
      statuses[i] = client.Post("/api/setup", web.SetupBody("admin" + std::to_string(i), kAdminPassword, token)).Status;
    });
  }
  for (auto& thread : threads) thread.join();
  int winners = 0;
  for (int i = 0; i < kRequests; ++i) {
    if (statuses[i] != 200) {
      EXPECT_EQ(statuses[i], 400);
      continue;
    }
    ++winners;
    HttpClient client(web.Process.WebPort());
    // The winner signs in under its own name, which proves that the 200 belongs to the account
    // that was really stored.
    web.SignIn(client, "admin" + std::to_string(i));
  }
  EXPECT_EQ(winners, 1);
}

// Tickets made here with the appliance's own key, issued at chosen times.
class WebSessionTest : public ::testing::Test {
 protected:
  // The account has to exist before its creation time is moved back, as an UPDATE that matches no
  // row succeeds without changing anything.
  void SetUp() override {
    web_.CreateAdmin();
    // The tickets are issued hours ago: a session from before its user was created is refused, as it
    // belonged to a removed user of the same name.
    SqliteConnection(web_.Process.WorkingDirectory() / "auth.db", std::chrono::seconds(5))
        .Execute("UPDATE Users SET CreatedUtc = '2000-01-01 00:00:00'");
  }

  // A ticket for the existing SuperAdmin "admin" that still carries the role "Admin": the role answered
  // is the user's current one.
  std::string TicketIssuedAgo(Ticks age, const SessionKey& key) {
    // The clock stands at the chosen time in the past, so the ticket's times are reckoned from
    // there and no test has to wait for hours.
    ManualClock clock(Clock::System().UtcNow() - age);
    return SessionTickets(key, clock).Seal(SessionTickets(key, clock).Issue(std::string("admin"), std::string("Admin")));
  }
  // The host wrote this file when it started, so loading it gives the host's own key. Without the
  // file a new key would be made, and the host would refuse the tickets sealed with it.
  SessionKey ApplianceKey() { return SessionTickets::LoadOrCreateKey(web_.Process.WorkingDirectory() / "session.key"); }

  WebAppliance web_;
};

TEST_F(WebSessionTest, ExpiredForeignAndTamperedTicketsAreIgnoredAndOldOnesRenewed) {
  HttpClient& client = web_.Client;
  SessionKey foreign{};
  foreign.fill(1);
  const std::string valid = TicketIssuedAgo(1h, ApplianceKey());
  std::string tampered = valid;
  // The replacement always differs from the character it replaces: an 'x' becomes 'y', anything
  // else becomes 'x'. Writing 'x' regardless could leave the ticket valid.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'x' ? 'y' : 'x';
  // Each ticket has one defect. The foreign one is as young as the valid one, so only its key can
  // be the reason for the refusal.
  for (const std::string& ignored : {TicketIssuedAgo(12h + 1min, ApplianceKey()), TicketIssuedAgo(1h, foreign), tampered,
                                     valid.substr(0, valid.size() - 5), std::string("garbage")}) {
    client.SetCookie("CorvithAuth", ignored);
    EXPECT_EQ(client.Get("/api/me").Status, 401) << ignored;
    EXPECT_EQ(client.Get("/dashboard").Header("Location"), "/login.html");
  }

  // One hour old is accepted without a new cookie, seven hours old is accepted with one, so
  // renewal sets in somewhere between.
  client.SetCookie("CorvithAuth", valid);
  const auto fresh = client.Get("/api/me");
  EXPECT_EQ(fresh.Body, R"({"username":"admin","role":"SuperAdmin"})");
  EXPECT_FALSE(fresh.HasHeader("Set-Cookie"));

  const std::string old = TicketIssuedAgo(7h, ApplianceKey());
  client.SetCookie("CorvithAuth", old);
  const auto renewed = client.Get("/api/me");
  EXPECT_EQ(renewed.Status, 200);
  ASSERT_TRUE(renewed.Header("Set-Cookie").starts_with("CorvithAuth=")) << renewed.Header("Set-Cookie");
  // The client has stored the renewed ticket by itself. This stops the test if the old one is
  // still there, before the cookie is opened below.
  ASSERT_NE(client.Cookie("CorvithAuth"), old);
  const auto ticket = SessionTickets(ApplianceKey(), Clock::System()).Unseal(*client.Cookie("CorvithAuth"));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->Name, "admin");
  // The old ticket said "Admin"; the new one must carry the role the user has now.
  EXPECT_EQ(ticket->Role, "SuperAdmin");
  // Tickets aged 12 h 1 min were refused above, so the old one had at most 5 h 1 min left. More
  // than 11 h shows that renewal starts a new period and does not copy the old expiry.
  EXPECT_GT(ticket->ExpiresUtc, Clock::System().UtcNow() + Ticks(11h));
}

TEST(WebRestartTest, SessionsSurviveARestart) {
  // The test owns the folder, so the key and the user database outlive the first process.
  ScratchDirectory folder;
  folder.CopyAppliancePages();
  std::string cookie;
  {
    WebAppliance web(ApplianceProcess::Options{folder.Path(), {}, {}});
    web.CreateAdmin();
    web.SignIn(web.Client);
    cookie = web.Client.Cookie("CorvithAuth").value_or("");
    // The first host must have exited before the second starts on the same folder. Exit code 0
    // shows that it ended in order.
    web.Process.Interrupt();
    EXPECT_EQ(web.Process.WaitForExit(), 0) << web.Process.Errors();
  }
  WebAppliance again(ApplianceProcess::Options{folder.Path(), {}, {}});
  // The second appliance comes with a new client that has no cookies, so the saved one is handed
  // over by hand.
  again.Client.SetCookie("CorvithAuth", cookie);
  EXPECT_EQ(again.Client.Get("/api/me").Body, R"({"username":"admin","role":"SuperAdmin"})");
}

}  // namespace
}  // namespace corvith::testing
