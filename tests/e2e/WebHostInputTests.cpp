// Bad and hostile input against the running console host: malformed requests, oversized headers and
// bodies, wrong content types, traversal attempts, stalled clients. Each gets a clear status or a
// close, nothing outside Web/Pages is served, and the host keeps serving.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "e2e/WebAppliance.h"

namespace corvith::testing {
namespace {

using namespace std::chrono_literals;

// Without a line end, find() gives npos and the whole text is returned; an empty answer gives an
// empty line, which then fails the comparison with its text shown.
std::string StatusLine(const RawExchangeResult& result) { return result.Received.substr(0, result.Received.find("\r\n")); }

// One host serves all tests of this suite, so a test must not stop it or change what the others
// rely on. The check after each test ties a host that no longer answers to the test that caused
// it.
class WebHostInputTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The log level is raised here for the whole suite, and one
  // test waits for log lines in the host's error output.
  static void SetUpTestSuite() {
    web_ = new WebAppliance(ApplianceProcess::Options{{}, {}, {{"CORVITH_LOG_LEVEL", "debug"}}});
    // A file beside Web/Pages that no request may reach.
    std::ofstream(web_->Process.WorkingDirectory() / "Web" / "secret.html") << "secret";
  }
  // Deleting the appliance ends its use after the last test; the pointer is cleared so that
  // nothing can use it afterwards.
  static void TearDownTestSuite() {
    delete web_;
    web_ = nullptr;
  }
  void TearDown() override {
    // Whatever came before, the host still answers.
    EXPECT_EQ(HttpClient(web_->Process.WebPort()).Get("/api/auth/status").Status, 200);
  }
  static std::uint16_t Port() { return web_->Process.WebPort(); }

  static WebAppliance* web_;
};
WebAppliance* WebHostInputTest::web_ = nullptr;

TEST_F(WebHostInputTest, MalformedAndOversizedRequestsGetAClearStatusAndAClose) {
  const std::string bigHeader = "GET /login.html HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(20000, 'a') + "\r\n\r\n";
  // The oversized body announces 2,000,000 bytes but sends a single "{". The 413 must therefore
  // come from the announced length, since a host that first waited for the body would have nothing
  // more to read.
  const struct {
    const char* Name;
    std::string Request;
    const char* StatusLine;
  } cases[] = {
      {"garbage request line", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/9.x\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"absolute-form target", "GET http://evil/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no Host in HTTP/1.1", "GET /login.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad header line", "GET / HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad content length", "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"oversized headers", bigHeader, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"oversized body", "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n\r\n{",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto result = RawExchange(Port(), c.Request, 20s);
    EXPECT_EQ(StatusLine(result), c.StatusLine) << result.Received;
    // After a request that could not be read to its end, the host cannot tell where the next one
    // would begin, so the connection must not be reused.
    EXPECT_TRUE(result.Closed);
  }
}

TEST_F(WebHostInputTest, NothingOutsideThePagesFolderIsServed) {
  // The targets mix plain and percent-encoded dots, slashes and backslashes. "/./login.html" and
  // "/login.html/" lead to a page that exists and must still get 404: such paths are refused, not
  // tidied up and served.
  for (const char* target : {"/../secret.html", "/%2e%2e/secret.html", "/%2E%2E%2Fsecret.html", "/..%2Fsecret.html",
                             "/..%5Csecret.html", "/./login.html", "/.%2E/secret.html", "/Pages/../../secret.html",
                             "//secret.html", "/login.html/", "/.hidden.html", "/Protected/dashboard.html",
                             "/../Protected/dashboard.html", "/../../../../etc/passwd"}) {
    // HTTP/1.0 needs no Host header, whose absence in HTTP/1.1 would give 400 and hide the result
    // under test.
    const auto result = RawExchange(Port(), std::string("GET ") + target + " HTTP/1.0\r\n\r\n", 20s);
    EXPECT_EQ(StatusLine(result), "HTTP/1.0 404 Not Found") << target;
    // "secret" is the content of the planted file and also part of most targets, so this fails
    // both when the file is served and when the answer repeats the requested path.
    EXPECT_EQ(result.Received.find("secret"), std::string::npos) << target;
  }
}

TEST_F(WebHostInputTest, PagesAnswerGetAndHeadOnlyAndRoutesTheirOwnMethods) {
  HttpClient client(Port());
  const auto page = client.Get("/login.html");
  EXPECT_EQ(page.Status, 200);
  const auto head = client.Send("HEAD", "/login.html");
  EXPECT_EQ(head.Status, 200);
  // HEAD must announce the length that GET really delivered, while sending no body itself.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(page.Body.size()));
  EXPECT_TRUE(head.Body.empty());
  // A page asked for with another method counts as not found, whereas a known route with the wrong
  // method, as below, gives 405.
  EXPECT_EQ(client.Send("PUT", "/login.html", "x").Status, 404);
  EXPECT_EQ(client.Get("/no-such-page.html").Status, 404);
  EXPECT_EQ(client.Get("/api/login").Status, 405);
  EXPECT_EQ(client.Send("DELETE", "/API/AUTH/STATUS/").Status, 405);
  EXPECT_EQ(client.Get("/API/AUTH/STATUS/").Status, 200);
}

TEST_F(WebHostInputTest, BodyBindingFailuresAreAnsweredBeforeTheHandlerAndLogged) {
  HttpClient client(Port());
  // A null log line means that only the answer is checked. The "(none)" row needs the longer
  // raw-string delimiter because its text contains a closing parenthesis followed by a quote,
  // which would end a plain raw string early.
  const struct {
    const char* Name;
    const char* ContentType;
    const char* Body;
    int Status;
    const char* LogLine;
  } cases[] = {
      {"text/plain", "text/plain", R"({"username":"a"})", 415,
       R"(UnexpectedContentType: Expected a supported JSON media type but got "text/plain".)"},
      {"no content type", "", R"({"username":"a"})", 415,
       R"x(UnexpectedContentType: Expected a supported JSON media type but got "(none)".)x"},
      {"no body", "application/json", "", 400,
       R"(ImplicitBodyNotProvided: Implicit body inferred for parameter "request" but no body was provided. Did you mean to use a Service instead?)"},
      {"null body", "application/json", "null", 400, nullptr},
      {"invalid json", "application/json", "{\"username\":", 400,
       R"(InvalidJsonRequestBody: Failed to read parameter "LoginRequest request" from the request body as JSON.)"},
      {"wrong member type", "application/json", R"({"username":5})", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto answer = client.Post("/api/login", c.Body, c.ContentType);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_TRUE(answer.Body.empty());
    EXPECT_FALSE(answer.HasHeader("Set-Cookie"));
    // The log comes from another process and may arrive after the answer, so it is waited for and
    // not looked up once.
    if (c.LogLine) {
      EXPECT_TRUE(web_->Process.WaitForErrors(c.LogLine, 5s)) << web_->Process.Errors();
    }
  }
  // A null user name or password is refused like a wrong password, so that no answer tells which
  // user names exist.
  for (const char* body : {R"({"username":null,"password":"x"})", R"({"username":"admin","password":null})"}) {
    const auto refused = client.Post("/api/login", body);
    EXPECT_EQ(refused.Status, 401) << body;
    EXPECT_TRUE(refused.Body.empty());
  }
}

// The stalled connections are held open by threads while a normal request is timed, and their own
// results are judged only after the joins.
TEST_F(WebHostInputTest, StalledClientsAreDroppedWhileOthersAreServed) {
  // Half a request line, then silence; and connections that never send anything.
  std::vector<std::thread> stalled;
  // Sized before the threads start, so that each one can write its own element without a lock.
  std::vector<RawExchangeResult> results(6);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Clients 1, 3 and 5 send half a request line and 0, 2 and 4 send nothing. Their limit of 60 s
    // lies well above the 40 s allowed below, so it is the host that has to end the exchange.
    stalled.emplace_back([&, i] { results[i] = RawExchange(Port(), i % 2 ? "GET /login.ht" : "", 60s); });
  }
  // Gives the stalled clients time to connect before the measured request is sent.
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpClient(Port()).Get("/login.html").Status, 200);
  // A host that served one connection at a time would first sit out the header deadline and miss
  // this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  for (auto& thread : stalled) thread.join();
  for (const auto& result : results) {
    EXPECT_TRUE(result.Closed);
    EXPECT_LT(result.Elapsed, 40s);  // the header deadline is 15 s
    // The lower bound shows that a slow client is given time and not cut off at once.
    EXPECT_GT(result.Elapsed, 5s);
  }
}

TEST(WebHostStartTest, StartUpFailsClearlyWithoutPagesOrCertificateOrWithUnreadableProxies) {
  // No pages are copied into this folder, which is what makes the first start fail.
  ScratchDirectory empty;
  ApplianceProcess noPages(ApplianceProcess::Options{empty.Path(), {}, {}});
  // If the process is still running after 30 s there is no exit code and 0 takes its place, so a
  // host that started after all fails the check just as a clean exit does.
  EXPECT_NE(noPages.WaitForExit(30s).value_or(0), 0);
  EXPECT_NE(noPages.Errors().find("Web/Pages"), std::string::npos) << noPages.Errors();

  ApplianceProcess https(ApplianceProcess::Options{{}, {}, {{"ASPNETCORE_URLS", "https://127.0.0.1:5001"}}});
  EXPECT_NE(https.WaitForExit(30s).value_or(0), 0);
  EXPECT_NE(https.Errors().find("ASPNETCORE_Kestrel__Certificates__Default__Path"), std::string::npos) << https.Errors();

  // A proxy list that cannot be read would otherwise trust less, or more, than the operator meant.
  ApplianceProcess proxies(ApplianceProcess::Options{{}, {}, {{"TRUSTED_PROXIES", "127.0.0.1, proxy.example"}}});
  EXPECT_NE(proxies.WaitForExit(30s).value_or(0), 0);
  // The list also holds a valid address. The message must name the entry that cannot be read,
  // without the space that follows the comma.
  EXPECT_NE(proxies.Errors().find("TRUSTED_PROXIES: 'proxy.example'"), std::string::npos) << proxies.Errors();
}

TEST(WebHostStopTest, CtrlCEndsTheHostPromptlyWithIdleKeepAliveConnectionsOpen) {
  WebAppliance web;
  // This client has to live until the host has exited, as its open connection is what could hold
  // up the stop.
  HttpClient keptAlive(web.Process.WebPort());
  EXPECT_EQ(keptAlive.Get("/login.html").Status, 200);  // the connection stays open, idle
  const auto start = std::chrono::steady_clock::now();
  web.Process.Interrupt();
  EXPECT_EQ(web.Process.WaitForExit(30s), 0);
  // The wait above allows 30 s so that a slow stop still yields an exit code; this sets the real
  // limit. A stop after 12 s passes the first check and fails this one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace corvith::testing
