/*
 * Checks that a session ticket survives sealing and opening, that altered texts and other keys
 * give no session, and that expiry and renewal fall on the exact second. A manual clock shared
 * with the tickets object stands in for waiting. The last test covers the key file, on a real file
 * in the temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "accounts/SessionTickets.h"
#include "common/Files.h"
#include "common/TimeText.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;

SessionKey KeyFilledWith(std::uint8_t value) {
  SessionKey key;
  key.fill(value);
  return key;
}

class SessionTicketsTest : public ::testing::Test {
 protected:
  // Declared before `tickets_`, which is constructed with it and follows each Advance.
  ManualClock clock_{*TimeText::ParseIso8601("2025-03-01T10:00:00Z")};
  SessionTickets tickets_{KeyFilledWith(7), clock_};
};

TEST_F(SessionTicketsTest, SealedTicketOpensWithItsClaimsAndTimes) {
  const auto ticket = tickets_.Issue(std::string("admin"), std::string("SuperAdmin"));
  EXPECT_EQ(ticket.ExpiresUtc - ticket.IssuedUtc, Ticks(12h));
  const auto opened = tickets_.Unseal(tickets_.Seal(ticket));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Name, "admin");
  EXPECT_EQ(opened->Role, "SuperAdmin");
  EXPECT_EQ(opened->IssuedUtc, ticket.IssuedUtc);
  EXPECT_EQ(opened->ExpiresUtc, ticket.ExpiresUtc);
  // Every seal draws a new nonce, so equal tickets never look alike.
  EXPECT_NE(tickets_.Seal(ticket), tickets_.Seal(ticket));
}

TEST_F(SessionTicketsTest, TamperedTruncatedForeignOrGarbageTextsDoNotOpen) {
  const std::string sealed = tickets_.Seal(tickets_.Issue(std::string("admin"), std::string("SuperAdmin")));
  // Changes one character at a time, always to a different one ('A' becomes 'B', others 'A'), so
  // no position may go unchecked.
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    std::string tampered = sealed;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(tickets_.Unseal(tampered)) << "changed character " << at;
  }
  EXPECT_FALSE(tickets_.Unseal(sealed.substr(0, sealed.size() - 1)));
  EXPECT_FALSE(tickets_.Unseal(sealed.substr(0, 20)));
  EXPECT_FALSE(tickets_.Unseal(sealed + "A"));
  EXPECT_FALSE(tickets_.Unseal(""));
  EXPECT_FALSE(tickets_.Unseal("not a ticket!"));
  const SessionTickets otherKey(KeyFilledWith(8), clock_);
  EXPECT_FALSE(otherKey.Unseal(sealed));
}

TEST_F(SessionTicketsTest, TicketLapsesAtItsExpiry) {
  const std::string sealed = tickets_.Seal(tickets_.Issue(std::string("admin"), std::string("Admin")));
  // Issued at 10:00:00, the ticket still opens at 21:59:59 and is refused at 22:00:00: the expiry
  // instant itself is already too late.
  clock_.Advance(12h - 1s);
  EXPECT_TRUE(tickets_.Unseal(sealed));
  clock_.Advance(1s);
  EXPECT_FALSE(tickets_.Unseal(sealed));
}

TEST_F(SessionTicketsTest, RenewalIsDueOnlyPastHalfTheLifetimeAndKeepsTheClaims) {
  const auto ticket = tickets_.Issue(std::string("admin"), std::string("Admin"));
  // Exactly half of the 12 hours is not yet due; one second more is.
  clock_.Advance(6h);
  EXPECT_FALSE(tickets_.NeedsRenewal(ticket));
  clock_.Advance(1s);
  EXPECT_TRUE(tickets_.NeedsRenewal(ticket));
  const auto renewed = tickets_.Renew(ticket);
  EXPECT_EQ(renewed.Name, "admin");
  EXPECT_EQ(renewed.Role, "Admin");
  EXPECT_EQ(renewed.IssuedUtc, clock_.UtcNow());
  EXPECT_EQ(renewed.SignedInUtc, ticket.SignedInUtc);
  // Renewal moves IssuedUtc but carries the first sign-in time along, also through sealing, so a
  // renewed ticket still shows when the user really signed in.
  EXPECT_EQ(tickets_.Unseal(tickets_.Seal(renewed))->SignedInUtc, ticket.IssuedUtc);
  EXPECT_EQ(renewed.ExpiresUtc, clock_.UtcNow() + Ticks(12h));
  EXPECT_FALSE(tickets_.NeedsRenewal(renewed));
}

TEST(SessionKeyFileTest, KeyIsCreatedOwnerOnlyOnceAndReadBackUnchanged) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("session-key-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "session.key";
  const SessionKey first = SessionTickets::LoadOrCreateKey(file);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(info.st_size, 32);
  EXPECT_EQ(SessionTickets::LoadOrCreateKey(file), first);
  EXPECT_NE(first, SessionKey{});

  Files::ReplaceAtomically(file, "short");
  // Five bytes are not a 32-byte key. The file is reported as an error, not silently replaced by a
  // new key.
  EXPECT_THROW(SessionTickets::LoadOrCreateKey(file), std::runtime_error);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvith
