// The directory publisher of the running appliance against a local HTTPS directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fixtures/ApplianceProcess.h"
#include "fixtures/HttpsTestServer.h"

namespace corvith {
namespace {

using testing::ApplianceProcess;
using testing::HttpsTestServer;
using testing::ScratchDirectory;
using namespace std::chrono_literals;

// Sent as DIRECTORY_API_KEY and expected back unchanged in the X-Corvith-ApiKey header. The first
// test also searches both console streams for it, so it must stay distinctive enough not to occur
// there by chance.
const std::string kApiKey = "q3DnJFLloIozvr7aIOsmNu2aJCNnu9QaFR8uwNcnTFZpRU==";

// One shard last heard from long ago, so the payload does not depend on the current time.
const char* kKeyStore = R"({
  "Appliance": {"ApplianceId": "0f8fad5b-d9cb-469f-a165-70867728950e", "ApplianceName": "Test Hub",
                "Description": null, "PublishDirectory": false, "LastUpdatedUtc": "2025-03-01T00:00:00Z"},
  "Shards": {"alpha": {"ShardName": "Alpha", "SecretKey": "00FF", "LastHeartbeatUtc": "2020-01-02T03:04:05.5Z",
                       "CurrentPlayers": 12}}
})";

// The whole body is compared byte for byte, so field order, two-space indentation and CRLF line
// ends all count. The shard's SecretKey must not appear. An offline shard's 12 players still count
// towards TotalPlayers while OnlineShards stays 0, and the appliance's own PublishDirectory of
// false does not keep the payload from being sent.
const char* kExpectedBody =
    "{\r\n"
    "  \"Appliance\": {\r\n"
    "    \"ApplianceId\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\r\n"
    "    \"ApplianceName\": \"Test Hub\",\r\n"
    "    \"Description\": null,\r\n"
    "    \"Website\": \"\",\r\n"
    "    \"Discord\": \"\",\r\n"
    "    \"PublishDirectory\": false,\r\n"
    "    \"PublicHost\": \"\"\r\n"
    "  },\r\n"
    "  \"Shards\": [\r\n"
    "    {\r\n"
    "      \"ShardId\": \"alpha\",\r\n"
    "      \"ShardName\": \"Alpha\",\r\n"
    "      \"Description\": \"\",\r\n"
    "      \"Website\": \"\",\r\n"
    "      \"Discord\": \"\",\r\n"
    "      \"Era\": \"\",\r\n"
    "      \"Ruleset\": \"\",\r\n"
    "      \"Online\": false,\r\n"
    "      \"CurrentPlayers\": 12,\r\n"
    "      \"LastHeartbeatUtc\": \"2020-01-02T03:04:05.5Z\",\r\n"
    "      \"PublishDirectory\": true\r\n"
    "    }\r\n"
    "  ],\r\n"
    "  \"TotalPlayers\": 12,\r\n"
    "  \"OnlineShards\": 0,\r\n"
    "  \"RegisteredShards\": 1\r\n"
    "}";

// These four lines come before any attempt to send, so the tests expect them whether the send
// succeeds, fails or is not configured.
const char* kSummary =
    "[Directory] Payload Generated | Shards: 1 | Players: 12\n"
    "[Directory] Publishing Appliance 'Test Hub'\n"
    "[Directory] Shards: 1\n"
    "[Directory] Players: 12\n";

// The publisher's own lines, from its start line on: the other services (and the shutdown notice with
// its empty line) print beside it.
std::string PublisherLines(const std::string& output) {
  // Splits the output by hand so that a last line without a newline is kept too: find gives npos,
  // min clamps it to the size, and end + 1 then ends the loop. For "a\nb", at goes 0, 2, 4. Every
  // kept line gets a newline, even if it had none.
  std::string lines;
  bool started = false;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = std::min(output.find('\n', at), output.size());
    const std::string_view line(output.data() + at, end - at);
    at = end + 1;
    // Stays true once the start line is seen, and is set before the line is judged, so the start
    // line itself is part of the result.
    started = started || line == "[Directory] Publisher service started.";
    // Filters by what other services print, not by the publisher's tag, because the answer text of
    // a refusal is printed without a tag and must be kept. A new service that logs with another
    // prefix needs to be added here, or its lines end up in the exact comparisons.
    const bool otherService = line.empty() || (line.starts_with("[") && !line.starts_with("[Directory] ")) ||
                              line.starts_with("info: ") || line.starts_with("warn: ") || line.starts_with("fail: ");
    if (started && !otherService) lines.append(line).append("\n");
  }
  return lines;
}

// A working directory holding the pages and the key store above.
class DirectoryPublisherTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the key store is completely
  // written before a test can start the appliance. Binary mode keeps its bytes as they stand
  // above.
  DirectoryPublisherTest() {
    scratch.CopyAppliancePages();
    std::ofstream(scratch.Path() / "federation_keys.json", std::ios::binary) << kKeyStore;
  }

  // Each call runs a new process in the same scratch directory. The tests that loop over cases
  // hold the result inside the loop body, so one appliance is gone before the next starts.
  std::unique_ptr<ApplianceProcess> Start(testing::Environment variables) {
    return std::make_unique<ApplianceProcess>(ApplianceProcess::Options{scratch.Path(), {}, std::move(variables)});
  }

  // The trusted certificate and the endpoint are separate arguments so that a test can send to one
  // server while trusting only another's certificate.
  testing::Environment Directory(const HttpsTestServer& trusted, std::string endpoint) {
    return {{"DIRECTORY_ENDPOINT", std::move(endpoint)},
            {"DIRECTORY_API_KEY", kApiKey},
            {"SSL_CERT_FILE", trusted.CertificateFile().string()}};
  }

  // Ctrl+C ends the wait between publishes with the stop line, and the appliance exits normally.
  static void ExpectCleanStop(ApplianceProcess& appliance) {
    // After this returns the process has exited, so its output is final. Tests compare the
    // complete output only after calling it.
    appliance.Interrupt();
    EXPECT_TRUE(appliance.WaitForOutput("[Directory] Publisher service stopped.\n", 20s)) << appliance.Output();
    EXPECT_EQ(appliance.WaitForExit(20s), 0) << appliance.Errors();
  }

  ScratchDirectory scratch;
};

TEST_F(DirectoryPublisherTest, PostsThePayloadAtOnceAndStopsOnCtrlCDuringTheWait) {
  HttpsTestServer server;
  server.SetAnswer({204, "text/plain", ""});
  auto appliance = Start(Directory(server, server.Url()));

  ASSERT_TRUE(appliance->WaitForOutput("[Directory] Corvith update successful.\n", 30s)) << appliance->Output();
  // Fatal on a mismatch, because the next line indexes the first request.
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto request = server.Requests()[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/api/directory/appliance");
  EXPECT_EQ(request.Header("X-Corvith-ApiKey"), kApiKey);
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.Body, kExpectedBody);

  ExpectCleanStop(*appliance);
  EXPECT_EQ(PublisherLines(appliance->Output()), "[Directory] Publisher service started.\n" + std::string(kSummary) +
                                                     "[Directory] Corvith update successful.\n"
                                                     "[Directory] Publisher service stopped.\n");
  // Counted again after the exit, so a second publish set off by the stop would be caught as well.
  EXPECT_EQ(server.Requests().size(), 1u) << "the next publish is five minutes away";
  EXPECT_EQ(appliance->Output().find(kApiKey), std::string::npos) << "the API key is never printed";
  EXPECT_EQ(appliance->Errors().find(kApiKey), std::string::npos);
}

TEST_F(DirectoryPublisherTest, PrintsTheStatusAndTheAnswerTextOfARefusal) {
  struct Case {
    int Status;
    const char* ContentType;
    std::string Body;
    std::string Shown;
  };
  // The answer text is shown as UTF-8. In the 503 case the ISO-8859-1 byte E9 becomes C3 A9, and
  // the escape byte 1B becomes the replacement character EF BF BD, leaving "[31m" as plain text
  // that cannot colour the console. In the 400 case no charset is named and FF, never valid in
  // UTF-8, is replaced too.
  const Case cases[] = {
      {401, "text/plain; charset=utf-8", "bad key", "bad key"},
      {503, "text/plain; charset=ISO-8859-1", "cl\xE9 \x1B[31m", "cl\xC3\xA9 \xEF\xBF\xBD[31m"},
      {400, "application/json", "\xFF{}", "\xEF\xBF\xBD{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    HttpsTestServer server;
    server.SetAnswer({c.Status, c.ContentType, c.Body});
    auto appliance = Start(Directory(server, server.Url()));
    // Only the status line is awaited; the answer text after it is checked once the process has
    // ended.
    const std::string failed = "[Directory] Corvith update failed: " + std::to_string(c.Status) + "\n";
    EXPECT_TRUE(appliance->WaitForOutput(failed, 30s)) << appliance->Output();
    ExpectCleanStop(*appliance);
    EXPECT_EQ(PublisherLines(appliance->Output()), "[Directory] Publisher service started.\n" + std::string(kSummary) +
                                                       failed + c.Shown + "\n[Directory] Publisher service stopped.\n");
  }
}

// Each failure gives one line for the cycle; the service then waits for its next cycle as usual.
TEST_F(DirectoryPublisherTest, EachSendingFailureGivesOneExceptionLine) {
  HttpsTestServer trusted;  // answers with more than the client takes
  // 3 MiB is 3145728 bytes, above the 1048576 the client accepts. The expected result is therefore
  // the exception line, not "update failed: 500".
  trusted.SetAnswer({500, "text/plain", std::string(3 * 1024 * 1024, 'x')});
  HttpsTestServer untrusted;
  const std::string closedPort = std::to_string(testing::FreeTcpPort());
  struct Case {
    const char* Name;
    std::string Endpoint;
    const char* Message;
  };
  const Case cases[] = {
      {"untrusted certificate", untrusted.Url(), "certificate verify failed"},
      {"not an absolute URL", "directory.example/api/directory/appliance", "is not an absolute URL."},
      {"not https", "http://127.0.0.1:" + closedPort + "/api", "does not use https"},
      {"refused connection", "https://127.0.0.1:" + closedPort + "/api", "Could not connect to 127.0.0.1:"},
      {"answer over the size limit", trusted.Url(), "is larger than 1048576 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Trust is always given to the first server, which is what makes the second one's certificate
    // fail in the first case.
    auto appliance = Start(Directory(trusted, c.Endpoint));
    ASSERT_TRUE(appliance->WaitForOutput(c.Message, 30s)) << appliance->Output();
    ExpectCleanStop(*appliance);
    const std::string lines = PublisherLines(appliance->Output());
    const std::string before = "[Directory] Publisher service started.\n" + std::string(kSummary) +
                               "[Directory] Corvith exception: ";
    EXPECT_TRUE(lines.starts_with(before)) << lines;
    EXPECT_TRUE(lines.ends_with("\n[Directory] Publisher service stopped.\n")) << lines;
    // Seven lines: one for the start, four of summary, one exception and one stop. A message that
    // broke over two lines, or a second attempt, would raise the count.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 7) << lines;
  }
  // The certificate is refused during the TLS handshake, before any HTTP request is sent.
  EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(DirectoryPublisherTest, CtrlCDuringASendEndsItAtOnce) {
  HttpsTestServer server;
  server.SetAnswer(HttpsTestServer::Answer::Never());
  auto appliance = Start(Directory(server, server.Url()));
  // The request has arrived and will get no answer, so the interrupt surely falls within the send
  // and not in the wait between publishes.
  ASSERT_TRUE(server.WaitForRequests(1, 30s)) << appliance->Output();
  const auto interrupted = std::chrono::steady_clock::now();
  appliance->Interrupt();
  EXPECT_TRUE(appliance->WaitForOutput("[Directory] Publisher service stopped.\n", 20s)) << appliance->Output();
  EXPECT_EQ(appliance->WaitForExit(20s), 0);
  EXPECT_TRUE(PublisherLines(appliance->Output())
                  .ends_with("\n[Directory] Corvith exception: The request to localhost:" +
                             std::to_string(server.Port()) +
                             " was cancelled: the appliance is stopping.\n"
                             "[Directory] Publisher service stopped.\n"))
      << appliance->Output();
  // A send that ignored the interrupt would run to its own 30-second limit, so the bound must stay
  // below that.
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 25s) << "well before the 30-second limit";
}

TEST_F(DirectoryPublisherTest, UnconfiguredSendingStillBuildsAndLogsTheSummary) {
  HttpsTestServer server;
  struct Case {
    const char* Name;
    testing::Environment Variables;
    const char* Line;
  };
  // The second case has a working server and its certificate, so only the absent key can hold the
  // send back.
  const Case cases[] = {
      {"empty endpoint", {{"DIRECTORY_ENDPOINT", ""}, {"DIRECTORY_API_KEY", kApiKey}},
       "[Directory] Corvith endpoint not configured.\n"},
      {"no API key", {{"DIRECTORY_ENDPOINT", server.Url()}, {"SSL_CERT_FILE", server.CertificateFile().string()}},
       "[Directory] Corvith API key not configured; nothing was sent.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto appliance = Start(c.Variables);
    EXPECT_TRUE(appliance->WaitForOutput(c.Line, 30s)) << appliance->Output();
    ExpectCleanStop(*appliance);
    EXPECT_EQ(PublisherLines(appliance->Output()), "[Directory] Publisher service started.\n" + std::string(kSummary) +
                                                       c.Line + "[Directory] Publisher service stopped.\n");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DirectoryPublisherTest, AnUnreadableKeyStoreFailsThePublishAndTheServiceGoesOn) {
  // Replaces the fixture's store with JSON cut off after its first key, before the appliance
  // starts and reads it.
  std::ofstream(scratch.Path() / "federation_keys.json", std::ios::binary | std::ios::trunc) << "{\"Appliance\": ";
  HttpsTestServer server;
  auto appliance = Start(Directory(server, server.Url()));
  EXPECT_TRUE(appliance->WaitForOutput(
      "[Directory] Publish failed: std::runtime_error: The key store 'federation_keys.json' is not a valid", 30s))
      << appliance->Output();
  ExpectCleanStop(*appliance);
  // Reading the store fails before a payload exists, so neither the summary nor a request may
  // appear. The clean stop above shows that the service outlived the failure.
  EXPECT_EQ(appliance->Output().find("[Directory] Payload Generated"), std::string::npos);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace corvith
