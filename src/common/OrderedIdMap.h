// A map from ids to records that keeps insertion order and compares ids ignoring case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Text.h"

namespace corvith {

template <class T>
class OrderedIdMap {
 public:
  using Entry = std::pair<std::string, T>;

  T* Find(std::string_view id) {
    for (auto& entry : entries_)
      if (Text::EqualsIgnoreCase(entry.first, id)) return &entry.second;
    return nullptr;
  }
  const T* Find(std::string_view id) const { return const_cast<OrderedIdMap*>(this)->Find(id); }

  // Adds under `id`, or replaces the value stored under the same id (which keeps its first spelling).
  T& Set(std::string id, T value) {
    if (T* existing = Find(id)) return *existing = std::move(value);
    return entries_.emplace_back(std::move(id), std::move(value)).second;
  }

  bool Erase(std::string_view id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (Text::EqualsIgnoreCase(it->first, id)) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace corvith
