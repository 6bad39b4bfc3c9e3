// The shared reads and writes over a real loopback connection: bytes that have arrived are taken at once,
// the rest is awaited, and a write larger than the connection takes at once still arrives whole.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <numeric>
#include <thread>
#include <vector>

#include "gateway/ReadExactAsync.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Two ends of one loopback connection; `near` is used through the helpers, `far` plainly.
struct Connection {
  asio::io_context io;
  tcp::socket near{io}, far{io};

  Connection() {
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    near.connect(acceptor.local_endpoint());
    far = acceptor.accept();
  }

  // Runs `operation` on the context and returns its failure, if any.
  std::exception_ptr Run(asio::awaitable<void> operation) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error) { failure = error; });
    io.run();
    io.restart();
    return failure;
  }
};

TEST(ReadExactAsyncTest, TheRestOfAPacketIsTakenAsItArrivesAndItsEndIsAnError) {
  Connection connection;
  asio::write(connection.far, asio::buffer(std::array<std::uint8_t, 3>{1, 2, 3}));
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    asio::write(connection.far, asio::buffer(std::array<std::uint8_t, 3>{4, 5, 6}));
  });
  std::array<std::uint8_t, 6> packet{};
  EXPECT_FALSE(connection.Run(ReadRestAsync(connection.near, packet)));
  later.join();
  EXPECT_EQ(packet, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));

  asio::write(connection.far, asio::buffer(std::array<std::uint8_t, 2>{7, 8}));
  connection.far.shutdown(tcp::socket::shutdown_send);
  std::array<std::uint8_t, 4> cutOff{};
  const std::exception_ptr failure = connection.Run(ReadRestAsync(connection.near, cutOff));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::eof);
  }
}

TEST(ReadExactAsyncTest, AWriteLargerThanTheConnectionTakesAtOnceArrivesWhole) {
  Connection connection;
  std::vector<std::uint8_t> bytes(16 << 20);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  // Nothing is read yet, so the connection soon takes no more (the kernel may free some room between
  // calls while it moves bytes to the far end's buffer).
  std::vector<std::uint8_t> expected;
  for (std::size_t taken = 0; (taken = SendWithoutWaiting(connection.near, bytes)) != 0;) {
    ASSERT_LT(taken, bytes.size());
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  ASSERT_FALSE(expected.empty());

  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::array<std::uint8_t, 65536> chunk;
    boost::system::error_code error;
    while (!error) {
      const std::size_t count = connection.far.read_some(asio::buffer(chunk), error);
      received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
  });
  EXPECT_FALSE(connection.Run(WriteAllAsync(connection.near, bytes)));
  connection.near.shutdown(tcp::socket::shutdown_send);
  reader.join();
  // The parts taken at first, then the whole of the last write, in order.
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_TRUE(received == expected);
}

}  // namespace
}  // namespace corvith
