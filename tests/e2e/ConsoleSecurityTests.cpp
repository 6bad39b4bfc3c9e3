// The console against an attacker's requests, on the running binary: sign-in guessing is slowed and
// costs the same for unknown users, sessions end when they should, other sites cannot send changes,
// answers carry the security headers, and the console speaks TLS with a certificate made here.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "accounts/PasswordHasher.h"
#include "accounts/SqliteConnection.h"
#include "e2e/WebAppliance.h"
#include "fixtures/HttpsTestServer.h"

namespace corvith::testing {
namespace {

using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

// Builds the JSON by plain joining with no escaping, so neither argument may hold a double quote
// or a backslash; the apostrophes in this suite's passwords pass through unharmed. The session
// tests also use it to create users, as /api/users takes the same two fields.
std::string LoginBody(const std::string& username, const std::string& password) {
  return R"({"username":")" + username + R"(","password":")" + password + R"("})";
}

// Posts one sign-in and returns its status and how long the answer took.
std::pair<int, Stopwatch::duration> TimedLogin(HttpClient& client, const std::string& username,
                                               const std::string& password, const HttpClient::Headers& headers = {}) {
  // The clock spans the whole exchange as the client sees it, so any wait the server adds before
  // answering is part of the result.
  const auto start = Stopwatch::now();
  const auto answer = client.Post("/api/login", LoginBody(username, password), "application/json", headers);
  // Success and failure alike must answer with an empty body, so the status is the only thing that
  // tells them apart.
  EXPECT_TRUE(answer.Body.empty());
  return {answer.Status, Stopwatch::now() - start};
}

// The order of the attempts is the test: the delay depends on how many failures admin has gathered
// so far, so an extra or moved sign-in would change which attempt has to wait.
TEST(SignInThrottleE2eTest, UnknownUsersCostABcryptRunAndRepeatedFailuresAreSlowedUntilASuccess) {
  WebAppliance web;
  web.CreateAdmin();
  HttpClient client(web.Process.WebPort());
  // The first failures are free, and an unknown user takes as long as a known one with a wrong password.
  const auto [knownStatus, known] = TimedLogin(client, kAdminName, "wrong 1");
  const auto [unknownStatus, unknown] = TimedLogin(client, "nobody", "wrong 2");
  EXPECT_EQ(knownStatus, 401);
  EXPECT_EQ(unknownStatus, 401);
  // Half leaves room for noise: if the known user took 200 ms, the unknown one must take over 100
  // ms. An answer given without hashing would come back far sooner.
  EXPECT_GT(unknown, known / 2) << "unknown " << unknown.count() << " known " << known.count();
  // A bcrypt run takes longer on a loaded machine: the five free failures show its range here and now.
  std::vector<Stopwatch::duration> free{known, unknown};
  // Four rounds, because "wrong 1" was already admin's first failure; the one for "nobody" goes to
  // another name. That makes five for admin before the attempt that has to wait.
  for (int i = 0; i < 4; ++i) {
    const auto [status, took] = TimedLogin(client, kAdminName, "wrong");
    EXPECT_EQ(status, 401);
    free.push_back(took);
  }
  // The two bounds serve opposite checks: a delayed answer is measured against the fastest free
  // one and an undelayed answer against the slowest, so uneven hashing times don't fail either.
  const auto [fastest, slowest] = std::ranges::minmax(free);

  // Five failures for this name from this address: the next attempt waits a second, then is still 401.
  const auto [slowStatus, slow] = TimedLogin(client, kAdminName, "wrong again");
  EXPECT_EQ(slowStatus, 401);
  // The wait comes on top of the hashing. With a fastest free failure of 200 ms this needs at
  // least 1100 ms; the 100 ms short of a full second absorbs a hash that happens to run quicker
  // this time.
  EXPECT_GE(slow, fastest + 900ms);

  // The right password still gets in (after its turn) and clears the count.
  EXPECT_EQ(TimedLogin(client, kAdminName, kAdminPassword).first, 200);
  // Had the success not cleared the count, this failure would wait a second or more like the one
  // before. With a slowest free failure of 250 ms it must finish in under 1150 ms.
  const auto [afterStatus, after] = TimedLogin(client, kAdminName, "wrong");
  EXPECT_EQ(afterStatus, 401);
  EXPECT_LT(after, slowest + 900ms);
}

// Everyone behind one NAT (or one proxy) signing in at once: each is checked, none refused unchecked.
TEST(SignInThrottleE2eTest, SimultaneousSignInsFromOneAddressAreAllChecked) {
  WebAppliance web;
  web.CreateAdmin();
  constexpr int kSignIns = 12;
  // Sized up front so that each thread writes an element of its own: the vector never grows while
  // threads run, and no lock is needed.
  std::vector<int> statuses(kSignIns);
  std::vector<std::thread> browsers;
  for (int i = 0; i < kSignIns; ++i) {
    // The index is captured by value because the loop changes it while the thread runs; the rest
    // is captured by reference and outlives the threads, which are joined below.
    browsers.emplace_back([&, i] {
      HttpClient client(web.Process.WebPort());
      statuses[i] = client.Post("/api/login", LoginBody(kAdminName, kAdminPassword)).Status;
    });
  }
  // Joining first makes the threads' writes visible here, so the statuses may be read only after
  // this loop.
  for (auto& browser : browsers) browser.join();
  for (int i = 0; i < kSignIns; ++i) EXPECT_EQ(statuses[i], 200) << "sign-in " << i;
}

// Behind a trusted proxy every connection comes from loopback: the throttle goes by the forwarded
// client, so guesses at admin from one client leave the real admin's sign-in from another alone, and
// a forwarded request is not taken for a local one at GET /metrics.
TEST(SignInThrottleE2eTest, BehindATrustedProxyTheForwardedClientIsThrottled) {
  // Both loopback forms are listed, so the connection counts as coming from the proxy over IPv4
  // and IPv6 alike.
  WebAppliance web({.Variables = {{"TRUSTED_PROXIES", "127.0.0.1 ::1"}}});
  web.CreateAdmin();
  HttpClient client(web.Process.WebPort());
  // The same list goes with every guess, so the failures add up for one client. Proxies append to
  // this header, which makes the last entry the one added nearest to the appliance. The addresses
  // are from ranges reserved for documentation.
  const HttpClient::Headers guesser = {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}};
  const HttpClient::Headers owner = {{"X-Forwarded-For", "203.0.113.8"}};
  std::vector<Stopwatch::duration> free;
  // Five rounds here, not four as in the first test, since no failure for admin comes before them.
  for (int i = 0; i < 5; ++i) {
    const auto [status, took] = TimedLogin(client, kAdminName, "wrong", guesser);
    EXPECT_EQ(status, 401);
    free.push_back(took);
  }
  const auto [fastest, slowest] = std::ranges::minmax(free);
  const auto [slowStatus, slow] = TimedLogin(client, kAdminName, "wrong again", guesser);
  EXPECT_EQ(slowStatus, 401);
  EXPECT_GE(slow, fastest + 900ms);
  // Same user name, same connection and same loopback peer as the guesses; only the forwarded
  // address differs. A throttle keyed on name or peer alone would hold this sign-in back by a
  // second or more and break the bound below.
  const auto [ownerStatus, ownerTook] = TimedLogin(client, kAdminName, kAdminPassword, owner);
  EXPECT_EQ(ownerStatus, 200);
  EXPECT_LT(ownerTook, slowest + 900ms);

  // New clients carry no session cookie, so the address alone decides. With no forwarding header
  // the request is local and served; with one it is refused, even where Forwarded itself names
  // 127.0.0.1.
  EXPECT_EQ(HttpClient(web.Process.WebPort()).Get("/metrics").Status, 200);
  EXPECT_EQ(HttpClient(web.Process.WebPort()).Get("/metrics", owner).Status, 403);
  EXPECT_EQ(HttpClient(web.Process.WebPort()).Get("/metrics", {{"Forwarded", "for=127.0.0.1"}}).Status, 403);
}

TEST(SignInThrottleE2eTest, ASignInFloodLeavesTheRestOfTheConsoleResponsive) {
  WebAppliance web;
  web.CreateAdmin();
  HttpClient admin(web.Process.WebPort());
  // Signed in before the flood starts, so the timed requests below need only the session and no
  // password check of their own.
  web.SignIn(admin);
  std::atomic<bool> flooding{true};
  std::vector<std::thread> guessers;
  // Each guess on a connection of its own; throttled guesses wait (up to 30 s) until the appliance stops.
  for (int i = 0; i < 12; ++i) {
    guessers.emplace_back([&, i] {
      // Each thread keeps one user name and changes only the password, so its failures pile up on
      // that name and its later guesses run into the throttle.
      for (int n = 0; flooding; ++n) {
        const std::string body = LoginBody("user" + std::to_string(i), std::to_string(n));
        try {
          // The exchange throws once the appliance goes away. The exception has to be caught
          // inside the thread, because one that leaves a thread's function ends the whole test
          // program.
          RawExchange(web.Process.WebPort(),
                      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
        } catch (const std::exception&) {
          // the appliance has stopped listening
        }
      }
    });
  }
  // Gives the guessers time to get their first requests under way, so that the samples are taken
  // during the flood.
  std::this_thread::sleep_for(300ms);
  std::vector<Stopwatch::duration> latencies;
  for (int i = 0; i < 15; ++i) {
    const auto start = Stopwatch::now();
    EXPECT_EQ(admin.Get("/api/shards").Status, 200);
    latencies.push_back(Stopwatch::now() - start);
    std::this_thread::sleep_for(50ms);
  }
  // The order matters: the flag is cleared first so that no thread begins another guess, then the
  // interrupt ends the guesses still waiting in the appliance, and only then can the joins return
  // promptly.
  flooding = false;
  web.Process.Interrupt();
  for (auto& guesser : guessers) guesser.join();
  // Of 15 samples, index 7 is the median, with seven on either side. Only that element is put in
  // its sorted place, which is enough here, and a few slow samples can't fail the test.
  std::nth_element(latencies.begin(), latencies.begin() + 7, latencies.end());
  EXPECT_LT(latencies[7], 100ms) << "median /api/shards while sign-in is flooded";
}

// Gives each test a new appliance with a signed-in admin, plus a way to add users who each have a
// browser of their own.
class SessionEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web.CreateAdmin();
    web.SignIn(admin);
  }

  static constexpr const char* kUserPassword = "a user's password";

  // A new Admin with an open session in a client of its own.
  std::unique_ptr<HttpClient> SignedInUser(const std::string& name) {
    // Needs the admin's session from SetUp. Ids are handed out in order of creation, and the test
    // below relies on that.
    EXPECT_EQ(admin.Post("/api/users", LoginBody(name, kUserPassword)).Status, 200);
    auto client = std::make_unique<HttpClient>(web.Process.WebPort());
    web.SignIn(*client, name, kUserPassword);
    // Proves that the session is open now, so a 401 later on can only come from what the test did
    // in between.
    EXPECT_EQ(client->Get("/api/me").Status, 200);
    return client;
  }

  // Must stay declared before the admin client: members are initialised in this order, and the
  // client's initialiser asks the running process for its port.
  WebAppliance web;
  HttpClient admin{web.Process.WebPort()};
};

TEST_F(SessionEndTest, SignOutDisableRoleChangeAndNewPasswordEndTheUsersOtherSessions) {
  // The ids in the paths follow from the order of the cases: admin is 1, then signout 2, disabled
  // 3, promoted 4 and newpassword 5. Moving or inserting a case means renumbering them.
  const struct {
    const char* Name;
    std::function<void(HttpClient& admin, HttpClient& secondBrowser)> End;
  } cases[] = {
      {"signout", [](HttpClient&, HttpClient& second) { EXPECT_EQ(second.Get("/logout").Status, 302); }},
      {"disabled", [](HttpClient& admin, HttpClient&) { EXPECT_EQ(admin.Send("POST", "/api/users/3/disable").Status, 200); }},
      {"promoted", [](HttpClient& admin, HttpClient&) { EXPECT_EQ(admin.Send("POST", "/api/users/4/promote").Status, 200); }},
      {"newpassword", [](HttpClient& admin, HttpClient&) {
         // Sets the password the user already has, so sessions must end on the reset itself and
         // not on a difference between old and new.
         const std::string body = std::string(R"({"password":")") + kUserPassword + "\"}";
         EXPECT_EQ(admin.Post("/api/users/5/reset-password", body).Status, 200);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto first = SignedInUser(c.Name);
    HttpClient second(web.Process.WebPort());
    web.SignIn(second, c.Name, kUserPassword);
    // Taken before the session ends, while the client surely still holds the working value; later
    // answers might change what it stores.
    const std::string cookie = first->Cookie("CorvithAuth").value_or("");
    c.End(admin, second);
    // The first browser did nothing itself: its session was ended by the second browser or by the
    // admin.
    for (const char* path : {"/api/me", "/api/shards"}) EXPECT_EQ(first->Get(path).Status, 401) << path;
    // The ended cookie is not brought back by a request that would renew it.
    HttpClient replay(web.Process.WebPort());
    replay.SetCookie("CorvithAuth", cookie);
    // A page request is sent to the sign-in page where an API request gets 401. The API call comes
    // second, to show that the page request did not revive the session.
    EXPECT_EQ(replay.Get("/dashboard").Header("Location"), "/login.html");
    EXPECT_EQ(replay.Get("/api/me").Status, 401);
  }
  // Signing in again works, except for the disabled user; the admin's own session went on throughout.
  HttpClient again(web.Process.WebPort());
  web.SignIn(again, "signout", kUserPassword);
  // The password is right, yet the answer is the same 401 that a wrong one gets.
  EXPECT_EQ(again.Post("/api/login", LoginBody("disabled", kUserPassword)).Status, 401);
  EXPECT_EQ(admin.Get("/api/me").Status, 200);
}

TEST(SessionEndMigrationTest, AnOlderUserDatabaseGainsTheColumnAndItsSessionsEndOnSignOut) {
  ScratchDirectory folder;
  folder.CopyAppliancePages();
  {
    // The inner scope closes this connection before the appliance starts on the same file.
    SqliteConnection old(folder.Path() / "auth.db", 1s);
    old.Execute(
        "CREATE TABLE Users (Id INTEGER PRIMARY KEY AUTOINCREMENT, Username TEXT NOT NULL UNIQUE, "
        "PasswordHash TEXT NOT NULL, Role TEXT NOT NULL, Enabled INTEGER NOT NULL DEFAULT 1, "
        "CreatedUtc TEXT NOT NULL, LastLoginUtc TEXT NULL)");
    // Enabled is left out and so takes its default of 1. The hash is of the password that SignIn
    // uses by default, which lets the old row sign in without CreateAdmin.
    old.Prepare("INSERT INTO Users (Username, PasswordHash, Role, CreatedUtc) VALUES ('admin', $hash, 'SuperAdmin', "
                "'2024-01-02 03:04:05')")
        .Bind("$hash", PasswordHasher::Hash(kAdminPassword))
        .Run();
  }
  WebAppliance web(ApplianceProcess::Options{folder.Path(), {}, {}});
  HttpClient first(web.Process.WebPort()), second(web.Process.WebPort());
  web.SignIn(first);
  web.SignIn(second);
  // Name and role come from the row written above, which shows that the old user outlived the
  // change to the table.
  EXPECT_EQ(first.Get("/api/me").Body, R"({"username":"admin","role":"SuperAdmin"})");
  // Sign-out happens in one browser and is checked in the other, so dropping the cookie in the
  // browser that signed out would not be enough to pass.
  EXPECT_EQ(second.Get("/logout").Status, 302);
  EXPECT_EQ(first.Get("/api/me").Status, 401);
}

TEST(CrossSiteTest, ChangesFromAnotherOriginAreRefusedAndSameOriginOrNonBrowserClientsServed) {
  WebAppliance web;
  web.CreateAdmin();
  HttpClient& client = web.Client;
  web.SignIn(client);
  // Bob becomes user 2, after the admin, and the promotions below name that id; without him the
  // cases would mean nothing, so the test stops here on failure.
  ASSERT_EQ(client.Post("/api/users", LoginBody("bob", "bob's password")).Status, 200);
  // An origin is scheme, host and port together, so the port the appliance really listens on has
  // to be part of it.
  const std::string self = "http://127.0.0.1:" + std::to_string(web.Process.WebPort());
  const struct {
    HttpClient::Headers Headers;
    int Status;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://127.0.0.1:1"}}, 403},  // another port of the same host
      {{{"Origin", "null"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{}, 200},  // scripts and curl send neither
  };
  for (const auto& c : cases) {
    // The client is signed in as admin throughout, so a 403 comes from the headers and not from
    // missing rights. The three accepted cases promote the same user again, which still answers
    // 200.
    const auto answer = client.Send("POST", "/api/users/2/promote", "", c.Headers);
    // The label is the first header's value; the case without headers has no first element and
    // needs its own text.
    EXPECT_EQ(answer.Status, c.Status) << (c.Headers.empty() ? "no headers" : c.Headers.front().second);
    if (c.Status == 403) {
      // The body is a JSON string, quotes included, which is why the content type is JSON.
      EXPECT_EQ(answer.Body, R"("Cross-site request refused: changes are accepted only from the console's own pages.")");
      EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    }
  }
  // A sign-in from another site is refused too; reading is not a change.
  EXPECT_EQ(client.Post("/api/login", LoginBody(kAdminName, kAdminPassword), "application/json",
                        {{"Origin", "http://evil.example"}}).Status, 403);
  EXPECT_EQ(client.Get("/api/users", {{"Origin", "http://evil.example"}}).Status, 200);
}

TEST(SecurityHeadersTest, EveryAnswerCarriesThemApiAnswersAreNotStoredAndRedirectsAreRelative) {
  WebAppliance web;
  web.CreateAdmin();
  HttpClient& client = web.Client;
  // Nobody is signed in here, so the paths cover a page, an open API call, the root, an unknown
  // path and an API call that needs a session.
  for (const char* path : {"/login.html", "/api/auth/status", "/", "/missing", "/api/users"}) {
    // A redirect built as a full address from the Host header would point to this name, which the
    // Location check below would find.
    const auto answer = client.Get(path, {{"Host", "evil.example"}});
    EXPECT_EQ(answer.Header("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'") << path;
    EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(answer.Header("Referrer-Policy"), "no-referrer") << path;
    // An absent header reads as an empty string, so answers outside /api/ must carry no caching
    // rule at all.
    EXPECT_EQ(answer.Header("Cache-Control"), std::string(path).starts_with("/api/") ? "no-store" : "") << path;
    EXPECT_EQ(answer.Header("Location").find("evil"), std::string::npos) << path;
  }
  // Without a session even a POST is sent to the sign-in page, with the path kept percent-encoded:
  // each slash becomes %2F.
  EXPECT_EQ(client.Send("POST", "/api/users/5/disable", "", {{"Host", "evil.example"}}).Header("Location"),
            "/login.html?ReturnUrl=%2Fapi%2Fusers%2F5%2Fdisable");
}

// One HTTPS request to the appliance; the certificate is not verified (it was made by the test).
struct HttpsAnswer {
  int Status = 0;
  std::string SetCookie;
  // What the server presented in this very handshake, as PEM text that can be compared with the
  // text the test wrote to disk.
  std::string CertificatePem;
};

// Opens a new connection for every call, so each one sees the certificate served at that moment. A
// failed connect, handshake or read throws, and the TLS version check relies on that. A maxVersion
// of 0 leaves the library's own limit in place.
HttpsAnswer HttpsRequest(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                         const std::string& body = {}, int maxVersion = 0) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  // Has to come before the stream is made, because a connection takes over the context's settings
  // when it is created.
  if (maxVersion) SSL_CTX_set_max_proto_version(tls.native_handle(), maxVersion);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  beast::get_lowest_layer(stream).expires_after(10s);
  beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  // Derives Content-Length from the body, so it must follow the line that sets it.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);

  HttpsAnswer answer{static_cast<int>(response.result_int()), std::string(response[http::field::set_cookie]), {}};
  // This call hands over a reference of its own, which is why the certificate is freed below, as
  // is the memory BIO that receives the text.
  X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
  BIO* pem = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(pem, certificate);
  char* data = nullptr;
  answer.CertificatePem.assign(data, static_cast<std::size_t>(BIO_get_mem_data(pem, &data)));
  BIO_free(pem);
  X509_free(certificate);
  return answer;
}

// Replaces both files. Each stream is a temporary that closes at the end of its statement, so the
// files are complete on disk when this returns and the appliance can be told to read them.
void WriteCertificate(const TestCertificate& certificate, const std::filesystem::path& folder) {
  std::ofstream(folder / "console.crt") << certificate.CertificatePem;
  std::ofstream(folder / "console.key") << certificate.PrivateKeyPem;
}

TEST(ConsoleTlsTest, ServesHttpsWithASecureCookieOnlyTls12AndUpAndReloadsTheCertificateOnSighup) {
  namespace http = boost::beast::http;
  ScratchDirectory folder;
  folder.CopyAppliancePages();
  const auto first = TestCertificate::Make({"localhost", "127.0.0.1"});
  WriteCertificate(first, folder.Path());
  // Chosen beforehand because the address goes into the appliance's settings and is then expected
  // word for word in its start-up line.
  const std::uint16_t port = FreeTcpPort();
  // The certificate path is relative and the key path absolute, so both forms are exercised; the
  // relative one must be resolved against the appliance's folder.
  WebAppliance web(ApplianceProcess::Options{
      folder.Path(), {},
      {{"ASPNETCORE_URLS", "https://127.0.0.1:" + std::to_string(port)},
       {"ASPNETCORE_Kestrel__Certificates__Default__Path", "console.crt"},
       {"ASPNETCORE_Kestrel__Certificates__Default__KeyPath", (folder.Path() / "console.key").string()}}});
  ASSERT_TRUE(web.Process.WaitForOutput("[WebUX] Starting on https://127.0.0.1:" + std::to_string(port)));

  EXPECT_EQ(HttpsRequest(port, http::verb::get, "/api/auth/status").Status, 200);
  const std::string setup = web.SetupBody(kAdminName, kAdminPassword, web.SetupToken());
  EXPECT_EQ(HttpsRequest(port, http::verb::post, "/api/setup", setup).Status, 200);
  const auto signIn = HttpsRequest(port, http::verb::post, "/api/login", LoginBody(kAdminName, kAdminPassword));
  EXPECT_EQ(signIn.Status, 200);
  // Browsers send a cookie with this attribute back over HTTPS only.
  EXPECT_NE(signIn.SetCookie.find("; secure"), std::string::npos) << signIn.SetCookie;
  EXPECT_EQ(signIn.CertificatePem, first.CertificatePem);
  // With TLS 1.1 as the client's highest version the two sides share none, so the handshake throws
  // before any request is sent.
  EXPECT_THROW(HttpsRequest(port, http::verb::get, "/login.html", {}, TLS1_1_VERSION), std::exception);

  // A new certificate on disk is served after SIGHUP; a broken one is refused and the previous kept.
  const auto second = TestCertificate::Make({"localhost", "127.0.0.1"});
  WriteCertificate(second, folder.Path());
  ::kill(web.Process.Pid(), SIGHUP);
  // The signal is handled at some later moment, so the test waits for the log line; a request sent
  // at once could still meet the first certificate.
  ASSERT_TRUE(web.Process.WaitForOutput("[WebUX] Reloaded the TLS certificate"));
  EXPECT_EQ(HttpsRequest(port, http::verb::get, "/login.html").CertificatePem, second.CertificatePem);
  // Only the key is spoiled and the second certificate stays in place, so the refusal must name
  // the key file. The pair in use has to remain whole, not half replaced.
  std::ofstream(folder.Path() / "console.key") << "not a key";
  ::kill(web.Process.Pid(), SIGHUP);
  ASSERT_TRUE(web.Process.WaitForOutput("[WebUX] Kept the previous TLS certificate: The TLS private key file"));
  EXPECT_EQ(HttpsRequest(port, http::verb::get, "/login.html").CertificatePem, second.CertificatePem);
}

TEST(ConsoleTlsTest, AMissingOrUnreadableCertificateStopsStartUpWithAClearError) {
  ScratchDirectory folder;
  folder.CopyAppliancePages();
  std::ofstream(folder.Path() / "broken.crt") << "-----BEGIN CERTIFICATE-----\nnonsense\n";
  std::ofstream(folder.Path() / "good.crt") << TestCertificate::Make({"localhost"}).CertificatePem;
  // A second call to Make gives a key of its own, so each file is valid by itself but the two do
  // not form a pair.
  std::ofstream(folder.Path() / "other.key") << TestCertificate::Make({"localhost"}).PrivateKeyPem;
  // The expected texts are fragments that stop or start at the quote around a file path, because
  // the folder differs from run to run.
  const struct {
    const char* Certificate;
    const char* Key;
    const char* Expected;
  } cases[] = {
      {"missing.crt", "other.key", "The TLS certificate file '"},
      {"broken.crt", "other.key", "' does not hold a PEM certificate"},
      {"good.crt", "missing.key", "The TLS private key file '"},
      {"good.crt", "other.key", "' does not belong to the certificate in '"},
  };
  for (const auto& c : cases) {
    ApplianceProcess process(ApplianceProcess::Options{
        folder.Path(), {},
        {{"ASPNETCORE_URLS", "https://127.0.0.1:" + std::to_string(FreeTcpPort())},
         {"ASPNETCORE_Kestrel__Certificates__Default__Path", c.Certificate},
         {"ASPNETCORE_Kestrel__Certificates__Default__KeyPath", c.Key}}});
    // No exit within 30 s gives no value, which becomes 0 and fails just as a normal exit would:
    // the process must stop by itself and report an error.
    EXPECT_NE(process.WaitForExit(30s).value_or(0), 0);
    EXPECT_NE(process.Errors().find(c.Expected), std::string::npos) << process.Errors();
  }
}

}  // namespace
}  // namespace corvith::testing
