/*
 * Each IsOurs call asks the directory lock anew, and ours_ remembers the last answer only so that
 * Note can tell when it changes.
 */
#include "postgres/PgPublishingTurn.h"

#include <utility>

#include "common/Console.h"
#include "postgres/PgNames.h"

namespace corvith {

PgPublishingTurn::PgPublishingTurn(std::string connectionString)
    : lock_(std::move(connectionString), PgNames::kDirectoryPublisherLock) {}

PgPublishingTurn::~PgPublishingTurn() { Note(false); }

bool PgPublishingTurn::IsOurs() {
  std::lock_guard guard(mutex_);
  bool ours = false;
  try {
    ours = lock_.TryAcquire();
  } catch (const PgError&) {
    // Not ours: another appliance that reaches the database may hold it now.
  }
  Note(ours);
  return ours;
}

// Repeated equal answers print nothing; as ours_ starts false, a first refusal is silent too.
// IsOurs calls this with mutex_ held.
void PgPublishingTurn::Note(bool ours) {
  if (ours == ours_) return;
  ours_ = ours;
  Console::WriteLine(ours ? "[Directory] This appliance now publishes the federation to the directory."
                          : "[Directory] This appliance no longer publishes the federation to the directory.");
}

}  // namespace corvith
