// Runs the appliance's services side by side on one I/O thread pool until they have all finished,
// with Ctrl+C (SIGINT) and SIGTERM firing the shared stop signal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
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
  ServiceRunner(boost::asio::io_context& io, StopSignal& stop) : io_(io), stop_(stop) {}

  // Starts the services in the given order and returns when all have finished. Rethrows the failure
  // of the lowest-ranked failed service, if any.
  void Run(std::vector<ServiceEntry> services, std::size_t threads);

 private:
  boost::asio::io_context& io_;
  StopSignal& stop_;
};

}  // namespace corvith
