// A fixed-capacity ring of samples, oldest first: a new sample past the capacity replaces the oldest.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace corvith {

template <class Sample, std::size_t Capacity>
class SampleRing {
 public:
  static_assert(Capacity > 0);

  void Push(const Sample& sample) {
    slots_[(first_ + size_) % Capacity] = sample;
    if (size_ < Capacity) {
      ++size_;
    } else {
      first_ = (first_ + 1) % Capacity;
    }
  }

  std::size_t Size() const { return size_; }
  const Sample& Oldest() const { return slots_[first_]; }

  // Oldest first.
  std::vector<Sample> InOrder() const {
    std::vector<Sample> samples;
    samples.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) samples.push_back(slots_[(first_ + i) % Capacity]);
    return samples;
  }

 private:
  std::array<Sample, Capacity> slots_{};
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

}  // namespace corvith
