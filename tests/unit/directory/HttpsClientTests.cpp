// The HTTPS client against a real local TLS server: what it sends, what it returns, and how each
// kind of failure ends the request.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "directory/HttpsClient.h"
#include "fixtures/HttpsTestServer.h"

namespace corvith {
namespace {

using testing::HttpsTestServer;
using namespace std::chrono_literals;

// Holds what the tests share: a client that trusts one chosen certificate, a blocking way to post,
// and the stop signal passed to the requests.
class HttpsClientTest : public ::testing::Test {
 protected:
  // The client reads the trust store when it is made, so SSL_CERT_FILE is set first.
  std::unique_ptr<HttpsClient> MakeClient(const std::filesystem::path& trusted, HttpsLimits limits = {}) {
    ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);
    return std::make_unique<HttpsClient>(limits);
  }

  // Runs the coroutine to its end on the calling thread. The future keeps either the response or
  // the exception, so a failure surfaces from get() and not from run().
  HttpsResponse Post(HttpsClient& client, const std::string& url, std::string body = "{}") {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(
        io, client.PostAsync(HttpsUrl::Parse(url), {{"X-Corvith-ApiKey", "secret"}}, "application/json; charset=utf-8",
                             std::move(body), stop),
        boost::asio::use_future);
    io.run();
    return result.get();
  }

  // The failure message of a request that must fail.
  std::string Failure(HttpsClient& client, const std::string& url) {
    try {
      Post(client, url);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    // Reached only when the request went through. The empty text returned then also fails the
    // caller's search for a message.
    ADD_FAILURE() << "the request to " << url << " succeeded";
    return {};
  }

  // The variable belongs to the whole process, so it is removed before a later test could pick up
  // this test's certificate.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  StopSignal stop;
};

TEST_F(HttpsClientTest, PostsTheRequestAndReturnsTheAnswer) {
  HttpsTestServer server;
  // The byte E9 is Latin-1 and not valid UTF-8 here. It must come back unchanged, since the client
  // returns raw bytes and leaves decoding to others.
  server.SetAnswer({201, "text/plain; charset=iso-8859-1", "caf\xE9"});
  auto client = MakeClient(server.CertificateFile());

  const HttpsResponse response = Post(*client, server.Url("/api/directory/appliance?v=1"), "{\"A\": 1}");

  EXPECT_EQ(response.Status, 201);
  EXPECT_EQ(response.ContentType, "text/plain; charset=iso-8859-1");
  EXPECT_EQ(response.Body, "caf\xE9");
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto request = server.Requests()[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/api/directory/appliance?v=1");
  // The port is part of the Host header because the test server does not listen on 443.
  EXPECT_EQ(request.Header("Host"), "localhost:" + std::to_string(server.Port()));
  EXPECT_EQ(request.Header("X-Corvith-ApiKey"), "secret");
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
  // The body {"A": 1} is 8 bytes long.
  EXPECT_EQ(request.Header("Content-Length"), "8");
  EXPECT_EQ(request.Body, "{\"A\": 1}");
}

TEST_F(HttpsClientTest, RefusesACertificateOutsideTheTrustStore) {
  HttpsTestServer trusted;
  HttpsTestServer untrusted;
  // The two servers have different certificates and only the first is trusted, so the handshake
  // with the second has to fail.
  auto client = MakeClient(trusted.CertificateFile());
  const std::string message = Failure(*client, untrusted.Url());
  EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
  EXPECT_TRUE(untrusted.Requests().empty()) << "nothing is sent before the server is verified";
}

TEST_F(HttpsClientTest, ChecksTheHostNameAgainstTheCertificate) {
  // The certificate itself is trusted here, so the name is the only thing left to object to. The
  // client connects by IP address while the certificate names just localhost, and the "mismatch"
  // in the message tells this failure from an untrusted issuer.
  HttpsTestServer server({"localhost"});  // no IP address in the certificate
  auto client = MakeClient(server.CertificateFile());
  const std::string message = Failure(*client, "https://127.0.0.1:" + std::to_string(server.Port()) + "/");
  EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
  EXPECT_NE(message.find("mismatch"), std::string::npos) << message;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpsClientTest, ReportsUnreachableServers) {
  HttpsTestServer server;
  auto client = MakeClient(server.CertificateFile());
  // Nothing is expected to listen on a port that was just found free, so the connection is refused
  // after the address is known. The second URL fails one step earlier: names under .invalid are
  // reserved and do not resolve.
  const std::uint16_t closedPort = testing::FreeTcpPort();
  EXPECT_NE(Failure(*client, "https://127.0.0.1:" + std::to_string(closedPort) + "/").find("Could not connect"),
            std::string::npos);
  EXPECT_NE(Failure(*client, "https://no-such-host.invalid/").find("Could not resolve 'no-such-host.invalid'"),
            std::string::npos);
}

TEST_F(HttpsClientTest, RefusesAnAnswerLargerThanTheLimit) {
  HttpsTestServer server;
  server.SetAnswer({200, "text/plain", std::string(2048, 'x')});
  // The limits are the time first, then the answer size in bytes. The 2048-byte body is twice what
  // is allowed, and the time limit stays far away so that it cannot be the cause.
  auto client = MakeClient(server.CertificateFile(), {30s, 1024});
  EXPECT_NE(Failure(*client, server.Url()).find("larger than 1024 bytes"), std::string::npos);
}

TEST_F(HttpsClientTest, GivesUpOnASilentServerAtTheTimeLimit) {
  HttpsTestServer server;
  server.SetAnswer(HttpsTestServer::Answer::Never());
  auto client = MakeClient(server.CertificateFile(), {2s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(Failure(*client, server.Url()).find("did not complete within 2 seconds"), std::string::npos);
  // The bound is much wider than the 2-second limit so that a slow machine does not fail the test,
  // yet it still catches a client that waits for its default limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(HttpsClientTest, TheStopSignalEndsARequestAtOnce) {
  HttpsTestServer server;
  server.SetAnswer(HttpsTestServer::Answer::Never());
  auto client = MakeClient(server.CertificateFile());
  // Waiting for the request to arrive makes sure that the signal hits one in flight and not one
  // that has yet to start. The thread is declared after the server, so it is joined before the
  // server goes away.
  std::jthread stopper([&] {
    server.WaitForRequests(1);
    stop.Fire();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(Failure(*client, server.Url()).find("cancelled"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "well before the 30-second limit";
}

TEST_F(HttpsClientTest, NeverSendsAHeaderValueWithLineBreaks) {
  HttpsTestServer server;
  auto client = MakeClient(server.CertificateFile());
  boost::asio::io_context io;
  // Post() sends a fixed header value, so the request is started by hand here. A line break inside
  // a value would end the header line and let the rest pass as a header of its own, here X-Evil.
  auto result = boost::asio::co_spawn(
      io, client->PostAsync(HttpsUrl::Parse(server.Url()), {{"X-Corvith-ApiKey", "key\r\nX-Evil: 1"}}, "text/plain", "",
                            stop),
      boost::asio::use_future);
  io.run();
  try {
    result.get();
    ADD_FAILURE() << "sent";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).find("X-Evil"), std::string::npos) << "the value is not quoted";
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace corvith
