// Caps the connections one listener holds at once, in all and per source address, so that no port can
// take the descriptors the other ports need. Refusals are written to the console at most once a second.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace corvith {

class ConnectionCap {
  struct State;

 public:
  struct Limits {
    std::size_t Total = 0;
    std::string TotalSetting;    // the environment variable that sets it, named in the refusal line
    std::size_t PerAddress = 0;  // 0: no cap per source address
    std::string PerAddressSetting;
  };

  // `logPrefix` opens the refusal lines ("[Gateway]"); `connections` names what is counted ("client
  // connections").
  ConnectionCap(std::string logPrefix, std::string connections, Limits limits);

  // Holds one place until it is destroyed; it keeps what it needs alive, so it may outlive the cap.
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class ConnectionCap;
    Permit(std::shared_ptr<State> state, boost::asio::ip::address source) : state_(std::move(state)), source_(source) {}
    void Release();

    std::shared_ptr<State> state_;
    boost::asio::ip::address source_;
  };

  // A place for a new connection from `source`, or nothing when a cap is reached: the caller closes the
  // connection at once.
  std::optional<Permit> TryAdmit(const boost::asio::ip::address& source);

  std::size_t OpenCount() const;

 private:
  std::shared_ptr<State> state_;
};

// Runs `work` while holding `permit`, whichever way `work` ends.
boost::asio::awaitable<void> WhileHolding(ConnectionCap::Permit permit, boost::asio::awaitable<void> work);

}  // namespace corvith
