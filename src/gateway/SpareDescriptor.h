// One descriptor held in reserve, so that a client can still be turned away cleanly when the process
// has run out of descriptors instead of waiting unanswered in the listen queue.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace corvith {

class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Gives up the reserve for a moment to accept the next waiting connection and close it at once, then
  // takes the reserve back. Does nothing more when no connection is waiting.
  void TurnAwayOne(boost::asio::ip::tcp::acceptor& acceptor);

 private:
  void Reserve();

  int descriptor_ = -1;
};

}  // namespace corvith
