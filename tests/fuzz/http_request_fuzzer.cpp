// Raw bytes on the console's port: the real web host (HTTP parsing and limits, routing, sessions,
// the cross-site check, body binding and the handlers) in a scratch folder, over loopback TCP. Each
// "{session}" in the input becomes the cookie of a signed-in SuperAdmin, so that the routes behind
// sign-in are reached as well.
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "SilentConsole.h"
#include "accounts/AuthStore.h"
#include "accounts/AuthUser.h"
#include "accounts/SessionTickets.h"
#include "accounts/SetupTokenFile.h"
#include "common/BlockingWork.h"
#include "common/ServiceHealth.h"
#include "common/StopSignal.h"
#include "config/ProxyConfig.h"
#include "federation/FileKeyStore.h"
#include "federation/ShardRegistry.h"
#include "host/WebServer.h"

using namespace corvith;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionMarker = "{session}";
constexpr const char* kUser = "fuzz-admin";

// The web host and what it serves from, for the whole run; never torn down, as libFuzzer ends the
// process with exit().
struct WebHost {
  WebHost()
      : folder(MakeScratchFolder()),
        config(MakeConfig()),
        keys(config.KeysFilePath),
        registry(config, keys),
        users("auth.db"),
        work(2) {
    keys.Prepare();
    users.Initialize();
    if (!users.CreateUser(kUser, "fuzz-password-1", kRoleSuperAdmin)) std::abort();
    const SessionKey key = SessionTickets::LoadOrCreateKey("session.key");
    tickets.emplace(key, Clock::System());
    port = FreePort();
    setenv("ASPNETCORE_URLS", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    server = WebServer::Create(
        {}, config, registry, keys, users, setupToken, [&key] { return key; }, work, health);
    std::promise<void> listening;
    asio::co_spawn(io,
                   server->RunAsync(stop,
                                    [&] {
                                      health.ListenerUp();
                                      listening.set_value();
                                    }),
                   asio::detached);
    for (auto& thread : threads) thread = std::thread([this] { io.run(); });
    listening.get_future().wait();
  }

  static fs::path MakeScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "http-request-fuzzer-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::current_path(pattern);
    return pattern;
  }
  static ProxyConfig MakeConfig() {
    ProxyConfig config;
    config.ContentRoot = APPLIANCE_SOURCE_DIR;
    config.KeysFilePath = "federation_keys.json";
    config.WebMaxConnections = 64;
    return config;
  }
  static std::uint16_t FreePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }

  // A cookie of a session signed in now, so that no sign-out or password change made by an earlier
  // input ends it.
  std::string SessionCookie() const {
    return "CorvithAuth=" + tickets->Seal(tickets->Issue(std::string(kUser), std::string(kRoleSuperAdmin)));
  }

  fs::path folder;
  ProxyConfig config;
  FileKeyStore keys;
  ShardRegistry registry;
  AuthStore users;
  SetupTokenFile setupToken;
  BlockingWork work;
  std::optional<SessionTickets> tickets;
  std::uint16_t port = 0;
  StopSignal stop;
  ServiceHealth health{1, stop};
  std::unique_ptr<WebServer> server;
  asio::io_context io;
  std::thread threads[2];
};

std::string WithSessions(std::string_view input, const WebHost& host) {
  std::string request;
  std::string cookie;
  for (std::size_t at; (at = input.find(kSessionMarker)) != std::string_view::npos;) {
    if (cookie.empty()) cookie = host.SessionCookie();
    request.append(input.substr(0, at)).append(cookie);
    input.remove_prefix(at + kSessionMarker.size());
  }
  return request.append(input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardOutput();
  setenv("CORVITH_LOG_LEVEL", "None", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WebHost* host = new WebHost();
  const std::string request = WithSessions({reinterpret_cast<const char*>(data), size}, *host);

  // Send everything, end the sending side, and read whatever comes back until the host closes: it
  // must answer or close for any input, and never hang. Asynchronous calls, as libFuzzer's
  // once-a-second alarm (its hang check) interrupts blocking ones.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::string answer;
  boost::system::error_code ended;
  socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), host->port}, [&](boost::system::error_code error) {
    if (error) {
      ended = error;
      return;
    }
    // A refused request may be answered and closed before all of it is sent: the answer still comes.
    asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      asio::async_read(socket, asio::dynamic_buffer(answer),
                       [&](boost::system::error_code error, std::size_t) { ended = error; });
    });
  });
  io.run();
  if (ended != asio::error::eof && ended != asio::error::connection_reset) {
    std::fprintf(stderr, "The answer ended with: %s\n", ended.message().c_str());
    std::abort();
  }
  return 0;
}
