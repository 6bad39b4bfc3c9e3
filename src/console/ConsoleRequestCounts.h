// The console's answers counted by status class (1xx to 5xx), lock-free.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace corvith {

class ConsoleRequestCounts {
 public:
  static constexpr std::size_t kClasses = 5;

  void Count(int status) {
    if (status >= 100 && status < 600) classes_[status / 100 - 1].fetch_add(1, std::memory_order_relaxed);
  }
  // Answers of class `first digit` (1 to 5).
  std::uint64_t Answers(std::size_t firstDigit) const {
    return classes_[firstDigit - 1].load(std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<std::uint64_t>, kClasses> classes_{};
};

}  // namespace corvith
