// Whose turn it is to do what only one appliance of a federation may do at a time: publish to the
// directory, and keep the shared player history. Asked before each cycle.
#pragma once

namespace corvith {

class PublishingTurn {
 public:
  PublishingTurn() = default;
  PublishingTurn(const PublishingTurn&) = delete;
  PublishingTurn& operator=(const PublishingTurn&) = delete;
  virtual ~PublishingTurn() = default;

  // Whether this appliance does it now. Blocking (it may ask a database): call it on a blocking-work
  // pool. Never throws: when it cannot tell, it is not this appliance's turn.
  virtual bool IsOurs() = 0;
};

// A lone appliance, which always has the turn.
class AlwaysOurTurn final : public PublishingTurn {
 public:
  bool IsOurs() override { return true; }
};

}  // namespace corvith
