// Thrown by a store of shared state while the database behind it cannot be reached: the request or
// change that needed it fails as a whole, and callers answer "try again later" rather than "broken".
#pragma once

#include <stdexcept>

namespace corvith {

class StoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvith
