/*
 * Parses semicolon-separated listen URLs and compares the resulting addresses in order, then
 * checks that unusable lists throw.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "http/ListenAddresses.h"

namespace corvith {
namespace {

TEST(ListenAddressesTest, ReadsEveryFormOfHttpAndHttpsUrl) {
  const struct {
    const char* Text;
    std::vector<std::tuple<std::string, std::uint16_t, bool>> Expected;
  } cases[] = {
      {"http://0.0.0.0:8080", {{"0.0.0.0", 8080, false}}},
      {"http://*:5000", {{"0.0.0.0", 5000, false}}},
      {"http://+:5000/", {{"0.0.0.0", 5000, false}}},
      {"http://localhost:5001", {{"127.0.0.1", 5001, false}}},
      {"HTTP://127.0.0.1:9", {{"127.0.0.1", 9, false}}},
      {"http://[::1]:8081", {{"::1", 8081, false}}},
      {"http://console.example:8082", {{"0.0.0.0", 8082, false}}},
      {"http://localhost", {{"127.0.0.1", 80, false}}},
      {"http://localhost:5000;http://*:5002", {{"127.0.0.1", 5000, false}, {"0.0.0.0", 5002, false}}},
      {" http://localhost:5000 ; ", {{"127.0.0.1", 5000, false}}},
      {"https://localhost:5001", {{"127.0.0.1", 5001, true}}},
      {"HTTPS://*", {{"0.0.0.0", 443, true}}},
      {"http://localhost:5000;https://[::]:5001/", {{"127.0.0.1", 5000, false}, {"::", 5001, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto addresses = ListenAddresses::Parse(c.Text);
    // Fatal on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(addresses.size(), c.Expected.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      EXPECT_EQ(addresses[i].Address, std::get<0>(c.Expected[i]));
      EXPECT_EQ(addresses[i].Port, std::get<1>(c.Expected[i]));
      EXPECT_EQ(addresses[i].Https, std::get<2>(c.Expected[i]));
    }
  }
}

TEST(ListenAddressesTest, RefusesWhatCannotBeServed) {
  // One bad entry refuses the whole list, even after a good one. An empty part is skipped next to
  // a valid URL, but a list with nothing else in it throws. 99999 does not fit a 16-bit port.
  for (const char* text : {"https://localhost:5001/app", "http://localhost:5000;https://:5001", "ftp://x:1", "localhost:80",
                           "http://:80", "http://localhost:99999", "http://localhost:80x", "http://localhost:80/app",
                           "http://localhost:", "", ";"}) {
    EXPECT_THROW(ListenAddresses::Parse(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace corvith
