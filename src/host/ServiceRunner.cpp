#include "host/ServiceRunner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <csignal>
#include <exception>
#include <string>
#include <thread>

#include "common/Console.h"

namespace corvith {

namespace asio = boost::asio;

namespace {

// Ctrl+C and SIGTERM handling on the signal set's strand. `finished` is set on that strand once every
// service has ended: an interrupt whose handler was already queued then must not wait again, or the
// pending wait would keep the I/O threads running for ever.
void AwaitInterrupt(asio::signal_set& signals, StopSignal& stop, const bool& finished) {
  signals.async_wait([&signals, &stop, &finished](const boost::system::error_code& error, int) {
    if (error) return;  // cancelled once every service has finished
    Console::WriteLine("\n[System] Shutting down Login Proxy Appliance...");
    stop.Fire();
    if (!finished) AwaitInterrupt(signals, stop, finished);
  });
}

std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

ServiceRunner::ServiceRunner(asio::io_context& io, StopSignal& stop)
    : io_(io), stop_(stop), signals_(std::in_place, asio::make_strand(io), SIGINT, SIGTERM) {}

ServiceRunner::~ServiceRunner() {
  signals_.reset();
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
}

void ServiceRunner::Run(std::vector<ServiceEntry> services, std::size_t threads) {
  asio::signal_set& signals = *signals_;
  bool finished = false;
  AwaitInterrupt(signals, stop_, finished);
  const auto stopWaiting = [&] {
    asio::post(signals.get_executor(), [&] {
      finished = true;
      signals.cancel();
    });
  };

  std::vector<std::exception_ptr> failures(services.size());
  std::atomic<std::size_t> remaining = services.size();
  auto finishOne = [&] {
    if (--remaining == 0) stopWaiting();
  };
  if (services.empty()) stopWaiting();
  for (std::size_t i = 0; i < services.size(); ++i) {
    asio::co_spawn(io_, services[i].StartAsync(stop_), [&, i](std::exception_ptr failure) {
      failures[i] = failure;
      // The others go on serving until stopped; the operator learns at once what is missing and why.
      if (failure) Console::WriteErrorLine("[System] The " + services[i].Name + " service failed: " + Describe(failure));
      finishOne();
    });
  }

  std::vector<std::jthread> pool;
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back([this] { io_.run(); });
  io_.run();
  pool.clear();

  std::exception_ptr reported;
  int reportedRank = 0;
  for (std::size_t i = 0; i < services.size(); ++i) {
    if (failures[i] && (!reported || services[i].FailureRank < reportedRank)) {
      reported = failures[i];
      reportedRank = services[i].FailureRank;
    }
  }
  if (reported) std::rethrow_exception(reported);
}

}  // namespace corvith
