// Timing of contenders one run of each in turn: the order is shuffled every round, so that no contender
// always follows the same one (a run leaves work behind it, its connections closing, that slows
// whatever comes next a little).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace corvith::testing {

inline double Millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// `count` timed runs of each contender (in milliseconds), after `warmUp` untimed rounds.
inline std::vector<std::vector<double>> TimeInTurn(int count, int warmUp,
                                                   const std::vector<std::function<void()>>& contenders) {
  std::vector<std::vector<double>> samples(contenders.size());
  std::vector<std::size_t> order(contenders.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffler(15);
  for (int round = -warmUp; round < count; ++round) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const std::size_t which : order) {
      const auto start = std::chrono::steady_clock::now();
      contenders[which]();
      if (round >= 0) samples[which].push_back(Millis(std::chrono::steady_clock::now() - start));
    }
  }
  return samples;
}

}  // namespace corvith::testing
