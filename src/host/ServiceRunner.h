// Runs the appliance's services side by side on one I/O thread pool until they have all finished,
// with Ctrl+C (SIGINT) and SIGTERM firing the shared stop signal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/StopSignal.h"

namespace corvith {

struct ServiceEntry {
  std::string Name;
  // Lower ranks are reported first when several services failed.
  int FailureRank = 0;
  std::function<boost::asio::awaitable<void>(StopSignal&)> StartAsync;
};

class ServiceRunner {
 public:
  // Ctrl+C and SIGTERM stay caught from here until the runner is destroyed, so that one arriving while
  // the appliance winds down after Run has returned cannot kill it half-way: create the runner before
  // everything that must close in order. From its destruction to the exit they are ignored.
  ServiceRunner(boost::asio::io_context& io, StopSignal& stop);
  ~ServiceRunner();
  ServiceRunner(const ServiceRunner&) = delete;
  ServiceRunner& operator=(const ServiceRunner&) = delete;

  // Starts the services in the given order and returns when all have finished. Rethrows the failure
  // of the lowest-ranked failed service, if any.
  void Run(std::vector<ServiceEntry> services, std::size_t threads);

 private:
  boost::asio::io_context& io_;
  StopSignal& stop_;
  // Optional only so that the destructor can end it before ignoring the signals: ending it puts back
  // their default action, which would let a late Ctrl+C kill the process on its way out.
  std::optional<boost::asio::signal_set> signals_;
};

}  // namespace corvith
