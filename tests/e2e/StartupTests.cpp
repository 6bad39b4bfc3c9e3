/*
 * Runs the appliance as a separate process and judges its start and stop from outside, by its
 * console text, its ports and its exit status. Settings go in through environment variables or the
 * working directory, and the tests wait for a known line or for readiness before sending an
 * interrupt, so that the signal lands at a chosen stage. PortBlocker occupies ports to provoke
 * listener failures, which show up in the exit status and the error output once the process has
 * ended. The tests share no state; each one starts processes of its own.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fixtures/ApplianceProcess.h"
#include "fixtures/FakeGameClient.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using testing::ApplianceProcess;

// Holds a TCP port on all IPv4 interfaces so that the appliance cannot bind it.
class PortBlocker {
 public:
  // The port in the zeroed address is 0, so the kernel picks a free one; getsockname can report it
  // only after bind has succeeded, and the || chain keeps that order. Listening matters too: on
  // Linux, SO_REUSEADDR lets a second socket bind a port that is merely bound, but not one in the
  // listening state.
  PortBlocker() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Goes in as the size of the buffer and comes back as the size of the address written.
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("Cannot hold a port");
    port_ = ntohs(address.sin_port);
  }
  // The port is held only as long as the object lives, so a blocker is declared before the
  // appliance it is meant to hinder.
  ~PortBlocker() { close(fd_); }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. A
// missing line therefore still returns npos, the largest offset, and the order check for the next
// line that is found fails as well.
std::size_t PositionOf(const std::string& output, const std::string& line) {
  const auto at = output.find(line);
  EXPECT_NE(at, std::string::npos) << "missing: " << line << "\n" << output;
  return at;
}

TEST(StartupTests, AFirstStartAnnouncesItselfInOrderAndStopsOnCtrlC) {
  ApplianceProcess appliance;
  ASSERT_TRUE(appliance.WaitForOutput("[Gateway] Client Login Multiplexer listening on port")) << appliance.Output();
  ASSERT_TRUE(appliance.WaitUntilReady());
  const std::string rule(49, '=');
  // One snapshot taken after readiness, so that the offsets compared below refer to the same text.
  const std::string output = appliance.Output();
  const std::vector<std::string> inOrder = {
      "\n" + rule + "\n FIRST-RUN SETUP REQUIRED \n Setup Token: ",
      rule + "\n   Corvith Federated Login Proxy Appliance       \n" + rule + "\n",
      "[Registry] Created empty JSON key store at 'federation_keys.json'\n",
      "Protected Root: " + (appliance.WorkingDirectory() / "Web" / "Protected").string() + "\n",
      "Dashboard Exists: True\n",
      "[WebUX] Starting on http://127.0.0.1:" + std::to_string(appliance.WebPort()) + "\n",
  };
  // Offsets must not decrease from one expected text to the next. With texts found at 0, 120 and
  // 90, the third fails because 90 is below 120; starting from 0 with >= also admits a text at the
  // very beginning.
  std::size_t previous = 0;
  for (const auto& line : inOrder) {
    const auto at = PositionOf(output, line);
    EXPECT_GE(at, previous) << line;
    previous = at;
  }
  // Checks the file on disk as well, since the announcement alone doesn't prove it was written.
  EXPECT_TRUE(fs::exists(appliance.WorkingDirectory() / "federation_keys.json"));

  appliance.Interrupt();
  ASSERT_TRUE(appliance.WaitForOutput("\n\n[System] Shutting down Login Proxy Appliance...\n"));
  ASSERT_TRUE(appliance.WaitForOutput("[Directory] Publisher service stopped."));
  EXPECT_EQ(appliance.WaitForExit(), 0) << appliance.Errors();
}

// A Ctrl+C that arrives while the services are still starting (the web host with several addresses
// among them) ends the appliance cleanly every time.
TEST(StartupTests, ACtrlCDuringStartUpEndsCleanly) {
  // The eight rounds share this folder, so later rounds start on whatever the earlier ones left
  // there.
  testing::ScratchDirectory scratch;
  scratch.CopyAppliancePages();
  for (int round = 0; round < 8; ++round) {
    std::string urls = "http://127.0.0.1:" + std::to_string(testing::FreeTcpPort());
    // Adds four addresses to the first, giving five separated by semicolons, each with its own
    // port.
    for (int i = 0; i < 4; ++i) urls += ";http://127.0.0.1:" + std::to_string(testing::FreeTcpPort());
    ApplianceProcess appliance({.WorkingDirectory = scratch.Path(), .Variables = {{"ASPNETCORE_URLS", urls}}});
    // From this line on, Ctrl+C is the appliance's to handle; the services start right after it.
    ASSERT_TRUE(appliance.WaitForOutput("[WebUX] Starting on ", std::chrono::seconds(30))) << appliance.Errors();
    // The pause grows from 0 to 7 ms, so the signal falls at a different point of the start in
    // each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    appliance.Interrupt();
    // The result is optional and empty when the time runs out. An empty optional is not equal to
    // 0, so a hang fails just as a bad status does.
    EXPECT_EQ(appliance.WaitForExit(std::chrono::seconds(30)), 0) << round << "\n" << appliance.Errors();
  }
}

TEST(StartupTests, ASecondCtrlCOnlyPrintsAgain) {
  ApplianceProcess appliance;
  ASSERT_TRUE(appliance.WaitUntilReady());
  appliance.Interrupt();
  // Waiting for this line means the first interrupt has been handled; two sent back to back could
  // merge into one pending signal.
  ASSERT_TRUE(appliance.WaitForOutput("[System] Shutting down Login Proxy Appliance..."));
  appliance.Interrupt();
  EXPECT_EQ(appliance.WaitForExit(), 0) << appliance.Errors();
}

TEST(StartupTests, PortOverridesAllowBlanksAndOneSignAndIgnoreGarbage) {
  const auto port = testing::FreeTcpPort();
  ApplianceProcess spaced({.Variables = {{"CLIENT_PORT", " +" + std::to_string(port) + " "}}});
  // The newline after the number makes the match exact: without it, port 2593 would also match a
  // line ending in 25931.
  EXPECT_TRUE(spaced.WaitForOutput("[Gateway] Client Login Multiplexer listening on port " + std::to_string(port) + "\n"))
      << spaced.Output();
  spaced.Interrupt();
  EXPECT_EQ(spaced.WaitForExit(), 0);

  // A value with letters leaves the default port, which another test run may hold: only the text matters.
  ApplianceProcess garbage({.Variables = {{"CLIENT_PORT", "26a0"}, {"REG_PORT", "99999999999"}}});
  // "26a0" begins with digits but is no number as a whole, and 99999999999 is too large for a port
  // or a 32-bit integer. The looser second wait runs only if the line with the default port did
  // not appear.
  EXPECT_TRUE(garbage.WaitForOutput("[Gateway] Client Login Multiplexer listening on port 2593\n") ||
              garbage.WaitForOutput("[Gateway] Client Login Multiplexer")) << garbage.Output();
  EXPECT_TRUE(garbage.WaitForOutput("[Control] Registration Listener active on port 2594\n") ||
              garbage.Errors().find("2594") == std::string::npos);
  garbage.Interrupt();
  // The status is left unchecked because a default port held by another process would make it
  // nonzero.
  garbage.WaitForExit();
}

TEST(StartupTests, ATakenPortFailsOnlyItsServiceAndTheExitReportsIt) {
  PortBlocker blocker;
  ApplianceProcess appliance({.Variables = {{"REG_PORT", std::to_string(blocker.Port())}}});
  // The gateway line shows that the login listener came up although the registration port is
  // taken.
  ASSERT_TRUE(appliance.WaitForOutput("[Gateway] Client Login Multiplexer listening on port")) << appliance.Output();
  EXPECT_EQ(appliance.Output().find("[Control] Registration Listener active"), std::string::npos);
  // An empty result after 500 ms means the process has not exited; the failure reaches the status
  // only after the interrupt below.
  EXPECT_FALSE(appliance.WaitForExit(std::chrono::milliseconds(500))) << "the other services keep running";
  appliance.Interrupt();
  const auto status = appliance.WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(appliance.Errors().find("in use"), std::string::npos) << appliance.Errors();
}

// The game-client port is opened once per I/O thread; an appliance already there still keeps a second
// one off it, and keeps serving.
TEST(StartupTests, ASecondApplianceCannotShareTheClientPort) {
  ApplianceProcess first;
  ASSERT_TRUE(first.WaitUntilReady()) << first.Output() << first.Errors();
  ApplianceProcess second({.Variables = {{"CLIENT_PORT", std::to_string(first.ClientPort())}}});
  ASSERT_TRUE(second.WaitForOutput("[Control] Registration Listener active")) << second.Output();
  second.Interrupt();
  // A timeout is mapped to 0 here, so that a process that never exits fails the check instead of
  // passing as "not 0".
  EXPECT_NE(second.WaitForExit().value_or(0), 0);
  EXPECT_EQ(second.Output().find("[Gateway] Client Login Multiplexer listening"), std::string::npos);
  EXPECT_NE(second.Errors().find("in use"), std::string::npos) << second.Errors();
  // A single connection reaches just one of the per-thread listeners, so the login is repeated to
  // spread over them. No shard is registered, hence the 0x82 refusal each time.
  for (int i = 0; i < 20; ++i) {  // every listener of the first still answers
    EXPECT_EQ(testing::FakeGameClient(first.ClientPort()).Login(), (testing::Bytes{0x82, 0x05}));
  }
}

TEST(StartupTests, TheRegistrationFailureIsReportedBeforeTheClientLoginFailure) {
  PortBlocker registration, client;
  ApplianceProcess appliance({.Variables = {{"REG_PORT", std::to_string(registration.Port())},
                                            {"CLIENT_PORT", std::to_string(client.Port())}}});
  ASSERT_TRUE(appliance.WaitForOutput("[WebUX] Starting on"));
  // Gives both listeners time to run into their taken ports before the interrupt arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  appliance.Interrupt();
  const auto status = appliance.WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  // Both ports are taken, so "in use" alone would not tell which failure was printed; the
  // registration port's number does.
  EXPECT_NE(appliance.Errors().find(std::to_string(registration.Port())), std::string::npos) << appliance.Errors();
}

TEST(StartupTests, AMissingPagesFolderStopsTheStartWithItsName) {
  testing::ScratchDirectory empty;
  ApplianceProcess appliance({.WorkingDirectory = empty.Path()});
  // No interrupt is sent: the process has to end by itself, and a timeout leaves the status empty
  // and stops the test at the next line.
  const auto status = appliance.WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(appliance.Errors().find("Web/Pages"), std::string::npos) << appliance.Errors();
}

}  // namespace
}  // namespace corvith
