// A map from ids to records that keeps insertion order and compares ids ignoring case.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/Text.h"

namespace corvith {

template <class T>
class OrderedIdMap {
 public:
  using Entry = std::pair<std::string, T>;

  T* Find(std::string_view id) {
    auto it = index_.find(Text::ToUpperInvariant(id));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const T* Find(std::string_view id) const { return const_cast<OrderedIdMap*>(this)->Find(id); }

  // Adds under `id`, or replaces the value stored under the same id (which keeps its first spelling).
  T& Set(std::string id, T value) {
    auto [it, added] = index_.try_emplace(Text::ToUpperInvariant(id), entries_.size());
    if (!added) return entries_[it->second].second = std::move(value);
    return entries_.emplace_back(std::move(id), std::move(value)).second;
  }

  bool Erase(std::string_view id) {
    auto it = index_.find(Text::ToUpperInvariant(id));
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& [key, at] : index_)
      if (at > position) --at;
    return true;
  }

  void Reserve(std::size_t count) {
    entries_.reserve(count);
    index_.reserve(count);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // upper-case id -> position in entries_
};

}  // namespace corvith
