// The appliance as a system service: where it finds its pages and templates, and how it tells systemd
// that it is ready and stopping (through a NOTIFY_SOCKET of the test's own).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "e2e/WebAppliance.h"
#include "fixtures/LoopbackConnect.h"

namespace corvith::testing {
namespace {

namespace fs = std::filesystem;

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  // A datagram socket keeps message boundaries, so each notification arrives as a unit of its own,
  // and the close-on-exec flag keeps the descriptor out of programs the test starts.
  explicit NotifySocket(fs::path path) : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied into the zeroed struct, which leaves a
    // terminating NUL. The path has to fit in that space for Path() to name the bound socket.
    path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("Cannot bind " + path_.string());
    // With this limit a notification that never comes makes recv fail instead of blocking the test
    // run.
    const timeval timeout{15, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~NotifySocket() { close(fd_); }
  const fs::path& Path() const { return path_; }

  // The next message, or empty after 15 s.
  std::string Receive() {
    // One recv takes one datagram, so READY=1 and STOPPING=1 can't run together. A timeout returns
    // -1 and becomes an empty string, which fails the caller's comparison.
    char buffer[4096];
    const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
  }

 private:
  fs::path path_;
  int fd_;
};

// Relies on ConnectLoopback throwing when it can't connect; the descriptor it returns is closed at
// once, since only the connection itself matters.
bool Accepts(std::uint16_t port) {
  try {
    close(ConnectLoopback(port));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(ServiceTests, TellsSystemdItIsReadyOnceAllListenersListenAndStopsCleanlyOnSigterm) {
  ScratchDirectory socketFolder;
  // Bound before the appliance starts, so the address exists when the first message is sent. Being
  // declared earlier, it also outlives the process.
  NotifySocket notify(socketFolder.Path() / "notify");
  ApplianceProcess appliance(ApplianceProcess::Options{.Variables = {{"NOTIFY_SOCKET", notify.Path().string()}}});

  ASSERT_EQ(notify.Receive(), "READY=1") << appliance.Output() << appliance.Errors();
  // Tried once, without retries: a port that opened only after READY=1 could fail here.
  for (const std::uint16_t port : {appliance.WebPort(), appliance.RegistrationPort(), appliance.ClientPort()})
    EXPECT_TRUE(Accepts(port)) << port;

  appliance.Terminate();
  EXPECT_EQ(notify.Receive(), "STOPPING=1");
  EXPECT_EQ(appliance.WaitForExit(), 0) << appliance.Errors();
  EXPECT_NE(appliance.Output().find("\n[System] Shutting down Login Proxy Appliance...\n"), std::string::npos);
  EXPECT_NE(appliance.Output().find("[Directory] Publisher service stopped."), std::string::npos);
}

TEST(ServiceTests, PagesAndTemplatesComeFromTheContentRootAndStateStaysInTheWorkingDirectory) {
  ScratchDirectory content, working;
  // Only this folder gets the pages, so a page served later must have come from the content root.
  content.CopyAppliancePages();
  // The option wins over the environment variable.
  WebAppliance web({.WorkingDirectory = working.Path(),
                    .Arguments = {"--content-root", content.Path().string()},
                    .Variables = {{"CONTENT_ROOT", (working.Path() / "nowhere").string()}}});
  ASSERT_TRUE(web.Process.WaitUntilReady());
  EXPECT_NE(web.Process.Output().find("Protected Root: " + (content.Path() / "Web" / "Protected").string() +
                                      "\n"
                                      "Dashboard Exists: True\n"),
            std::string::npos)
      << web.Process.Output();
  EXPECT_EQ(web.Client.Get("/login.html").Status, 200);
  // Each file is looked for in both folders, so state written to the wrong one, or to both, fails.
  for (const char* state : {"auth.db", "setup.token", "session.key", "federation_keys.json"}) {
    EXPECT_TRUE(fs::exists(working.Path() / state)) << state;
    EXPECT_FALSE(fs::exists(content.Path() / state)) << state;
  }
  // The first appliance has to end before the next one starts in the same working directory.
  web.Process.Interrupt();
  EXPECT_EQ(web.Process.WaitForExit(), 0);

  // The environment variable alone.
  WebAppliance fromEnvironment(
      {.WorkingDirectory = working.Path(), .Variables = {{"CONTENT_ROOT", content.Path().string()}}});
  EXPECT_EQ(fromEnvironment.Client.Get("/login.html").Status, 200);
}

}  // namespace
}  // namespace corvith::testing
