#include "gateway/SpareDescriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvith {

SpareDescriptor::SpareDescriptor() { Reserve(); }

SpareDescriptor::~SpareDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void SpareDescriptor::TurnAwayOne(boost::asio::ip::tcp::acceptor& acceptor) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  // Non-blocking: an empty queue answers EAGAIN rather than waiting.
  const int client = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client >= 0) ::close(client);
  Reserve();
}

void SpareDescriptor::Reserve() {
  // A later attempt tries again when another thread took the freed descriptor first.
  if (descriptor_ < 0) descriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace corvith
