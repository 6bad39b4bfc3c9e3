#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/Crypto.h"
#include "common/Files.h"
#include "federation/CredentialWatcher.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "federation/ShardRegistry.h"
#include "fixtures/ApplianceProcess.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
// HMAC-SHA256 of "alpha:Alpha Shard" keyed by the text of kSecret, computed with
// `printf '%s' 'alpha:Alpha Shard' | openssl dgst -sha256 -hmac <kSecret>`.
constexpr const char* kAlphaSignature = "a935c8a12c1b3a008acecdd5e92f2aea7889f2fa21a2b5cf74ef92dc49912048";

const UtcTime kStart = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};

// Builds a flagged frame with valid ports. The default signature of Register fits it only when the
// id is "alpha" and the name "Alpha Shard", spelled exactly so; load and address can vary freely,
// because the old form's signature does not cover them.
std::shared_ptr<RegisteredShard> Frame(std::string id, std::string name, std::uint8_t load = 10,
                                       const char* address = "203.0.113.7") {
  auto shard = std::make_shared<RegisteredShard>();
  shard->ShardId = std::move(id);
  shard->ShardName = std::move(name);
  shard->PublicIp = boost::asio::ip::make_address(address);
  shard->LoginPort = 2593;
  shard->GamePort = 2593;
  shard->LoadPercent = load;
  shard->CurrentPlayers = 7;
  shard->TimeZone = 1;
  shard->IsFederated = true;
  return shard;
}

// Not a passive read: GetActiveShards also prunes stale entries and prints a line for each, so a
// call after the clock has moved can change the registry. The ids come in the order of the shards'
// names.
std::vector<std::string> LiveIds(ShardRegistry& registry) {
  std::vector<std::string> ids;
  for (const auto& shard : registry.GetActiveShards()) ids.push_back(shard->ShardId);
  return ids;
}

class ShardRegistryTest : public ::testing::Test {
 protected:
  ShardRegistryTest() {
    config.KeysFilePath = keys.Place();
    ::testing::internal::CaptureStdout();
    registry.emplace(config, keys, clock, [this](const std::string& host) {
      ++lookups;
      return hosts[host];
    });
    corvith::testing::TakeCapturedConsole();
    // "alpha" holds a known secret so that signatures can be fixed constants.
    keys.AddOrRotateShard("alpha", "Alpha Shard");
    auto document = FederationKeyManager::Load(config.KeysFilePath);
    document.Shards.Find("alpha")->SecretKey = std::string(kSecret);
    FederationKeyManager::Save(config.KeysFilePath, document);
  }

  // Sent from the address it names, unless `source` says otherwise.
  std::pair<bool, std::string> Register(std::shared_ptr<RegisteredShard> shard,
                                        std::string_view signature = kAlphaSignature, const char* source = nullptr) {
    // Read before the next line moves `shard` away; taken afterwards, the pointer would be null.
    const auto from = source ? boost::asio::ip::make_address(source) : shard->PublicIp;
    // Only the shard and signature are set. The form left at its default counts as the legacy one,
    // so the checks on time and counter do not apply to these frames.
    return registry->TryRegisterOrUpdate({.Shard = std::move(shard), .Signature = std::string(signature)}, from);
  }

  // Gives alpha a public address and login port, as the console does.
  void SetAlphaPlace(const char* publicIp, std::int32_t loginPort = 2593) {
    keys.UpdateShardMetadata("alpha", {.PublicIp = std::string(publicIp), .LoginPort = loginPort});
  }

  testing::ScratchDirectory scratch;
  FileKeyStore keys{scratch.Path() / "federation_keys.json"};
  ProxyConfig config;
  ManualClock clock{kStart};
  std::map<std::string, std::vector<boost::asio::ip::address>> hosts;  // the resolver's view of DNS
  int lookups = 0;
  std::optional<ShardRegistry> registry;
};

TEST_F(ShardRegistryTest, ReservedNamesAreBlankOrContainAnOfficialName) {
  // The match ignores case and may sit inside a longer word, as "originals" and "Legendsville"
  // show. A mere beginning such as "Euro" is not enough, and inner blanks count as they stand, so
  // "Great  Lakes" with two spaces passes.
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"  \t", true},          {"my europa shard", true}, {"Atlantic Reborn", true},
      {"originals", true}, {"Legendsville", true},   {"LAKE AUSTIN", true},     {"Euro", false},
      {"Alpha Shard", false}, {"Great  Lakes", false}};
  for (const auto& [name, reserved] : cases) EXPECT_EQ(registry->IsReservedName(name), reserved) << '"' << name << '"';
}

TEST_F(ShardRegistryTest, VerifiesTheCredentialAgainstTheKeyStore) {
  std::string upper = kAlphaSignature;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string shortSig = std::string(kAlphaSignature).substr(1);
  const std::string longSig = std::string(kAlphaSignature) + "0";
  keys.AddOrRotateShard("gone", "Gone Shard");
  keys.RevokeShard("gone");

  struct Case {
    const char* Id;
    const char* Name;
    std::string Signature;
    bool Admitted;
    std::string Reason;
  } cases[] = {
      {"alpha", "Alpha Shard", kAlphaSignature, true, ""},
      {"alpha", "Alpha Shard", upper, true, ""},
      {"alpha", "Alpha Shard", shortSig, false, "Unauthorized: Invalid HMAC signature for 'alpha'."},
      {"alpha", "Alpha Shard", longSig, false, "Unauthorized: Invalid HMAC signature for 'alpha'."},
      // The id is part of the signed text: the key store finds "ALPHA", the MAC no longer matches.
      {"ALPHA", "Alpha Shard", kAlphaSignature, false, "Unauthorized: Invalid HMAC signature for 'ALPHA'."},
      {"alpha", "alpha shard", kAlphaSignature, false,
       "Unauthorized: ShardName 'alpha shard' does not match authorized name 'Alpha Shard'."},
      {"beta", "Beta", kAlphaSignature, false, "Unauthorized: ShardId 'beta' is not authorized or has been revoked."},
      {"gone", "Gone Shard", kAlphaSignature, false,
       "Unauthorized: ShardId 'gone' is not authorized or has been revoked."},
      {" ", "Alpha Shard", kAlphaSignature, false, "Unauthorized: Missing ShardId or cryptographic signature."},
      {"alpha", "Alpha Shard", "  ", false, "Unauthorized: Missing ShardId or cryptographic signature."},
  };
  for (const auto& c : cases) {
    const auto [admitted, reason] = registry->VerifyFederationCredential(c.Id, c.Name, c.Signature);
    EXPECT_EQ(admitted, c.Admitted) << c.Id << " / " << c.Name << " / " << c.Signature;
    EXPECT_EQ(reason, c.Reason) << c.Id << " / " << c.Name << " / " << c.Signature;
  }
}

TEST_F(ShardRegistryTest, AdmittedFrameGoesLiveAndIsRecordedInTheKeyStore) {
  EXPECT_EQ(Register(Frame("alpha", "Alpha Shard", 33)), std::make_pair(true, std::string()));
  ASSERT_EQ(LiveIds(*registry), std::vector<std::string>{"alpha"});
  const auto stored = keys.GetShard("alpha");
  EXPECT_EQ(stored->LastHeartbeatUtc, kStart);
  EXPECT_EQ(stored->LastLoadPercent, 33);
  EXPECT_EQ(stored->CurrentPlayers, 7);
}

TEST_F(ShardRegistryTest, LaterFramesRefreshOnlyLoadTimeZoneAndHeartbeat) {
  Register(Frame("alpha", "Alpha Shard", 10));
  const auto held = registry->GetActiveShards().at(0);

  clock.Advance(std::chrono::seconds(30));
  auto second = Frame("alpha", "Alpha Shard", 90);
  second->TimeZone = 9;
  second->CurrentPlayers = 500;
  second->GamePort = 3000;
  EXPECT_TRUE(Register(second).first);

  const auto live = registry->GetActiveShards();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], held);  // the same record, refreshed in place
  EXPECT_EQ(held->LoadPercent.load(), 90);
  EXPECT_EQ(held->TimeZone.load(), 9);
  EXPECT_EQ(held->LastHeartbeatUtc(), kStart + std::chrono::seconds(30));
  EXPECT_EQ(held->PublicIp.to_string(), "203.0.113.7");
  EXPECT_EQ(held->GamePort, 2593);
  EXPECT_EQ(held->CurrentPlayers, 7);
  // The key store takes every frame's own values.
  EXPECT_EQ(keys.GetShard("alpha")->CurrentPlayers, 500);
}

TEST_F(ShardRegistryTest, RefusalsAndTheirEffectOnTheLiveEntry) {
  Register(Frame("alpha", "Alpha Shard"));

  // A reserved name is refused without touching the live entry.
  auto reserved = Frame("alpha", "my europa shard");
  EXPECT_EQ(Register(reserved), std::make_pair(false, std::string("Charter Violation (Article II): Shard name 'my europa "
                                                                   "shard' uses a reserved official name.")));
  EXPECT_EQ(Register(Frame("alpha", "")).second,
            "Charter Violation (Article II): Shard name '' uses a reserved official name.");
  EXPECT_EQ(LiveIds(*registry).size(), 1u);

  // An unflagged frame signed with the shard's key is refused with an empty reason and drops the entry,
  // whatever the id's case.
  auto unflagged = Frame("ALPHA", "Alpha Shard");
  unflagged->IsFederated = false;
  EXPECT_EQ(Register(unflagged, Crypto::HexUpper(Crypto::HmacSha256(kSecret, "ALPHA:Alpha Shard"))),
            std::make_pair(false, std::string()));
  EXPECT_TRUE(LiveIds(*registry).empty());

  Register(Frame("alpha", "Alpha Shard"));
  keys.RevokeShard("alpha");
  EXPECT_EQ(Register(Frame("alpha", "Alpha Shard")).second,
            "Unauthorized: ShardId 'alpha' is not authorized or has been revoked.");
  EXPECT_TRUE(LiveIds(*registry).empty());
}

TEST_F(ShardRegistryTest, ARevokedOrDeletedShardLeavesTheListAtOnceAndHeldRecordsAreWithdrawn) {
  const std::string betaKey = keys.AddOrRotateShard("beta", "Beta Shard");
  const auto betaSignature = Crypto::HexUpper(Crypto::HmacSha256(betaKey, "beta:Beta Shard"));
  Register(Frame("alpha", "Alpha Shard"));
  Register(Frame("beta", "Beta Shard"), betaSignature);
  const auto held = registry->GetActiveShards();  // as a client session holds them
  ASSERT_EQ(held.size(), 2u);

  ::testing::internal::CaptureStdout();
  keys.RevokeShard("ALPHA");
  EXPECT_EQ(LiveIds(*registry), std::vector<std::string>{"beta"});
  keys.DeleteShard("beta");
  EXPECT_TRUE(LiveIds(*registry).empty());
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(),
            "[Registry] Removed unauthorised shard: Alpha Shard (alpha)\n"
            "[Registry] Removed unauthorised shard: Beta Shard (beta)\n");
  EXPECT_TRUE(held[0]->Withdrawn && held[1]->Withdrawn);

  // Restored, the shard comes back with its next frame, not before.
  keys.RestoreShard("alpha");
  EXPECT_TRUE(LiveIds(*registry).empty());
  EXPECT_EQ(Register(Frame("alpha", "Alpha Shard")), std::make_pair(true, std::string()));
  EXPECT_FALSE(registry->GetActiveShards().at(0)->Withdrawn);
}

// Another process (the command line) replaces the file without telling this one.
TEST_F(ShardRegistryTest, AChangeByAnotherWriterIsSeenAtTheNextRefreshOrHeartbeatWrite) {
  const std::string betaKey = keys.AddOrRotateShard("beta", "Beta Shard");
  const auto betaSignature = Crypto::HexUpper(Crypto::HmacSha256(betaKey, "beta:Beta Shard"));
  const auto writeBehindItsBack = [this](bool alphaEnabled) {
    auto document = FederationKeyManager::Load(config.KeysFilePath);
    document.Shards.Find("alpha")->Enabled = alphaEnabled;
    Files::ReplaceAtomically(config.KeysFilePath, FederationKeyManager::Serialize(document));
  };
  const struct {
    const char* How;
    std::function<void()> Notice;
  } ways[] = {
      {"refresh", [this] { registry->Credentials().Refresh(); }},
      {"heartbeat write", [&] { EXPECT_TRUE(Register(Frame("beta", "Beta Shard"), betaSignature).first); }},
  };
  for (const auto& way : ways) {
    ASSERT_TRUE(Register(Frame("alpha", "Alpha Shard")).first) << way.How;
    writeBehindItsBack(false);
    EXPECT_EQ(registry->GetActiveShards().front()->ShardId, "alpha") << way.How;  // not yet seen
    ::testing::internal::CaptureStdout();
    way.Notice();
    corvith::testing::TakeCapturedConsole();
    for (const auto& shard : registry->GetActiveShards()) EXPECT_NE(shard->ShardId, "alpha") << way.How;
    writeBehindItsBack(true);
    registry->Credentials().Refresh();
  }

  // A file that cannot be read: reported once, frames fail as the key store does, the list stays.
  ASSERT_TRUE(Register(Frame("alpha", "Alpha Shard")).first);
  const auto good = *Files::ReadAll(config.KeysFilePath);
  Files::ReplaceAtomically(config.KeysFilePath, "{\"Shards\": {");
  EXPECT_THROW(registry->Credentials().Refresh(), std::exception);
  EXPECT_NO_THROW(registry->Credentials().Refresh());
  EXPECT_THROW(Register(Frame("alpha", "Alpha Shard")), std::exception);
  EXPECT_EQ(LiveIds(*registry), (std::vector<std::string>{"alpha", "beta"}));
  Files::ReplaceAtomically(config.KeysFilePath, good);
  registry->Credentials().Refresh();
  EXPECT_TRUE(Register(Frame("alpha", "Alpha Shard")).first);
}

TEST_F(ShardRegistryTest, OnlyAFrameSignedWithTheShardsKeyTakesItsLiveEntryOff) {
  Register(Frame("alpha", "Alpha Shard"));
  const auto held = registry->GetActiveShards().at(0);
  auto unsigned_ = Frame("alpha", "anything", 10, "127.0.0.1");
  unsigned_->IsFederated = false;
  auto forged = Frame("alpha", "Alpha Shard");
  forged->IsFederated = false;
  auto misnamed = Frame("alpha", "Alpha Shard II");
  // The unflagged cases expect an empty reason even though the signature is bad. That is the same
  // reply as for a leave that worked, so only the live list can tell whether the entry was
  // dropped.
  const struct {
    std::shared_ptr<RegisteredShard> Frame;
    std::string Signature;
    std::string Reason;
  } cases[] = {
      {unsigned_, "nosignature", ""},
      {forged, std::string(64, 'A'), ""},
      {Frame("alpha", "Alpha Shard"), std::string(64, 'A'), "Unauthorized: Invalid HMAC signature for 'alpha'."},
      {Frame("alpha", "Alpha Shard"), " ", "Unauthorized: Missing ShardId or cryptographic signature."},
      {misnamed, kAlphaSignature,
       "Unauthorized: ShardName 'Alpha Shard II' does not match authorized name 'Alpha Shard'."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Register(c.Frame, c.Signature), std::make_pair(false, c.Reason)) << c.Frame->ShardName;
    // Equality of the pointers also rules out that the entry was dropped and built anew. It is an
    // assertion because each later case needs the entry to be live.
    ASSERT_EQ(registry->GetActiveShards(), std::vector{held}) << c.Frame->ShardName << " / " << c.Signature;
  }
  // The shard's own bridge leaving (unflagged but signed) does take it off.
  auto leaving = Frame("alpha", "Alpha Shard");
  // The default signature still fits, since the old form signs only the id and the name and not
  // the flag.
  leaving->IsFederated = false;
  EXPECT_EQ(Register(leaving), std::make_pair(false, std::string()));
  EXPECT_TRUE(LiveIds(*registry).empty());
}

TEST_F(ShardRegistryTest, AFrameIsAdmittedOnlyAtThePlaceOnRecordAndARefusalChangesNothing) {
  // No public address on record: the frame's address must be the one it comes from.
  Register(Frame("alpha", "Alpha Shard", 10, "203.0.113.7"));
  const auto held = registry->GetActiveShards().at(0);
  // Named address and source differ, and without an address on record the source is the only thing
  // to compare with. The lookup count below shows that this case asks the resolver nothing.
  EXPECT_EQ(Register(Frame("alpha", "Alpha Shard", 10, "198.51.100.66"), kAlphaSignature, "203.0.113.7"),
            std::make_pair(false, std::string("Unauthorized: the frame names 198.51.100.66 but comes from 203.0.113.7, "
                                              "and the appliance has no public address on record for this shard; "
                                              "send the frame from the shard's own address, or ask the appliance's "
                                              "administrator to set the shard's public address.")));
  EXPECT_EQ(registry->GetActiveShards(), std::vector{held});

  // A host name on record: any of its addresses, sent from one of them, with the login port on record.
  hosts["shard.example"] = {boost::asio::ip::make_address("203.0.113.7"), boost::asio::ip::make_address("2001:db8::7")};
  SetAlphaPlace("shard.example", 2600);
  auto atRecordedPlace = [](const char* address, std::int32_t loginPort) {
    auto frame = Frame("alpha", "Alpha Shard", 10, address);
    frame->LoginPort = loginPort;
    return frame;
  };
  const struct {
    const char* Address;
    std::int32_t LoginPort;
    std::string Reason;
  } refused[] = {
      {"198.51.100.66", 2600,
       "Unauthorized: the appliance has shard.example on record for this shard, not 198.51.100.66; ask its "
       "administrator to update the shard's public address."},
      {"::ffff:198.51.100.66", 2600,
       "Unauthorized: the appliance has shard.example on record for this shard, not ::ffff:198.51.100.66; ask its "
       "administrator to update the shard's public address."},
      {"203.0.113.7", 2593,
       "Unauthorized: the appliance has login port 2600 on record for this shard, not 2593; ask its administrator "
       "to update the shard's login port."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Register(atRecordedPlace(c.Address, c.LoginPort), kAlphaSignature, "198.51.100.66"),
              std::make_pair(false, c.Reason));
    // `held` still has login port 2593 although 2600 is now on record: changing the record does
    // not touch the live entry, and neither does a refused frame.
    EXPECT_EQ(registry->GetActiveShards(), std::vector{held});
  }
  // What a frame names can be copied, where it comes from cannot: a right frame from elsewhere is refused.
  EXPECT_EQ(Register(atRecordedPlace("203.0.113.7", 2600), kAlphaSignature, "192.0.2.1"),
            std::make_pair(false, std::string("Unauthorized: the frame comes from 192.0.2.1, which is not an address of "
                                              "shard.example, the public address on record for this shard; send it "
                                              "from the shard's public address, or ask the appliance's administrator "
                                              "to update that address.")));
  EXPECT_EQ(registry->GetActiveShards(), std::vector{held});
  // Mapped addresses are compared in their IPv4 form, both the one named and the one the frame
  // comes from.
  EXPECT_TRUE(Register(atRecordedPlace("::ffff:203.0.113.7", 2600), kAlphaSignature, "::ffff:203.0.113.7").first);
  // The named address and the source need not be equal, as long as both belong to the host on
  // record.
  EXPECT_TRUE(Register(atRecordedPlace("2001:db8::7", 2600), kAlphaSignature, "203.0.113.7").first);
  // The refused and the admitted frames since the host name was set share one lookup, because the
  // clock has not moved in between.
  EXPECT_EQ(lookups, 1);  // remembered for a minute
  // One second past the minute, so the remembered answer is too old and the next frame asks again.
  clock.Advance(std::chrono::seconds(61));
  EXPECT_TRUE(Register(atRecordedPlace("2001:db8::7", 2600)).first);
  EXPECT_EQ(lookups, 2);

  SetAlphaPlace("[2001:db8::7]", 2600);  // an IPv6 address as URLs write it
  EXPECT_TRUE(Register(atRecordedPlace("2001:db8::7", 2600)).first);
  // With a literal on record there is just one address. The IPv4 source that was accepted under
  // the host name is now refused, and the resolver is not asked, so the count stays at 2.
  EXPECT_FALSE(Register(atRecordedPlace("2001:db8::7", 2600), kAlphaSignature, "203.0.113.7").first);
  EXPECT_EQ(lookups, 2);

  // The map has nothing for this name, so the resolver returns an empty list, and that is reported
  // as a name that cannot be resolved. The frame is refused rather than let through unchecked.
  SetAlphaPlace("nowhere.example", 2600);
  EXPECT_EQ(Register(atRecordedPlace("2001:db8::7", 2600)).second,
            "Unauthorized: the appliance cannot resolve nowhere.example, the public address on record for this "
            "shard; ask its administrator to correct the shard's public address.");
}

TEST_F(ShardRegistryTest, AMoveToTheAddressOnRecordTakesEffectAtOnce) {
  // Nothing is on record yet, so the frame is taken at the address it both names and comes from.
  Register(Frame("alpha", "Alpha Shard", 10, "203.0.113.7"));
  const auto held = registry->GetActiveShards().at(0);
  // The replay of a captured frame at another address is refused...
  EXPECT_FALSE(Register(Frame("alpha", "Alpha Shard", 10, "198.51.100.1"), kAlphaSignature, "192.0.2.66").first);
  // ...and so it stays once the administrator records the shard's new address...
  SetAlphaPlace("198.51.100.1");
  EXPECT_FALSE(Register(Frame("alpha", "Alpha Shard", 20, "198.51.100.1"), kAlphaSignature, "192.0.2.66").first);
  // ...where the shard's own frames are taken.
  EXPECT_TRUE(Register(Frame("alpha", "Alpha Shard", 20, "198.51.100.1")).first);
  // The move puts a new record in the list in place of the old one. Changing the address inside
  // the old record would alter it under a reader, so it is left alone, and there is still just one
  // entry for the id.
  const auto live = registry->GetActiveShards();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->PublicIp.to_string(), "198.51.100.1");
  EXPECT_EQ(live[0]->LoadPercent.load(), 20);
  EXPECT_EQ(held->PublicIp.to_string(), "203.0.113.7");  // a reader's record stays as it was
  // The old place is no longer the shard's.
  EXPECT_FALSE(Register(Frame("alpha", "Alpha Shard", 10, "203.0.113.7")).first);
}

// Alpha's signed frame as its bridge composes it, at `unixSeconds` from the start.
struct SignedFrame {
  // Must be above the last counter accepted for alpha; a refused frame does not use its value up.
  std::uint64_t Counter = 1000;
  // The offset is from kStart, and these tests leave the clock there, so -121 means 121 seconds
  // behind the registry's time.
  std::int64_t SecondsFromStart = 0;
  bool Federated = true;
  // Any other text gives a well-formed line whose MAC does not verify.
  std::string Secret = kSecret;
  // Applied to the signed line, as a copy changed in transit.
  std::function<void(std::string&)> Change;
};

class SignedFrameTest : public ShardRegistryTest {
 protected:
  // Takes the whole path of a frame: compose, change, parse, register. The registry so gets the
  // signed text and counter as the parser found them, and not values set by hand.
  std::pair<bool, std::string> Send(const SignedFrame& f, const char* source = "203.0.113.7") {
    // The frame carries whole seconds since the Unix epoch, while the clock's time has a finer
    // unit.
    const std::int64_t start = std::chrono::duration_cast<std::chrono::seconds>(kStart.time_since_epoch()).count();
    std::string line = RegistrationFrame::ComposeSigned({.ShardId = "alpha",
                                                         .ShardName = "Alpha Shard",
                                                         .PublicIp = "203.0.113.7",
                                                         .LoginPort = 2593,
                                                         .GamePort = 2593,
                                                         .LoadPercent = 10,
                                                         .CurrentPlayers = 7,
                                                         .TimeZone = 1,
                                                         .IsFederated = f.Federated,
                                                         .UnixSeconds = start + f.SecondsFromStart,
                                                         .Counter = f.Counter},
                                                        f.Secret);
    // Runs after signing, so that the signature no longer fits the changed text. An unset function
    // must be skipped, since calling it would throw.
    if (f.Change) f.Change(line);
    auto parsed = RegistrationFrame::Parse(line);
    // A change that breaks the form of the line leaves an error string in the variant, and
    // std::get then throws. The test fails instead of taking that for a refusal by the registry.
    return registry->TryRegisterOrUpdate(std::get<RegistrationFrame::Frame>(parsed),
                                         boost::asio::ip::make_address(source));
  }

  // Read from the shard's running total, so callers compare it with an earlier value.
  std::uint64_t Refused() { return registry->Statistics().ForShard("alpha")->Counts().HeartbeatsRefused; }
};

TEST_F(SignedFrameTest, ACapturedFrameIsUselessAnywhereAndAnyTimeLater) {
  const std::string replayed =
      "Unauthorized: replayed frame for 'alpha': its counter 1000 is not above the last one accepted; each frame "
      "must carry a new, higher counter.";
  const std::string badSignature = "Unauthorized: Invalid HMAC signature for 'alpha'.";
  // The cases run in order on one registry and build on each other. Counter 1000 is accepted once;
  // then 1001 is tried with a wrong key, changed fields and bad times, each refused without using
  // it up, which is why the later frame with 1001 is still admitted. The time limit is inclusive
  // on both sides: 120 seconds pass and 121 do not. Both replacements swap the six characters
  // "|10|7|", load and players, for six others, so the line keeps its length and its fields.
  const struct {
    const char* Name;
    SignedFrame Frame;
    std::string Reason;  // empty: admitted
  } cases[] = {
      {"first frame", {.Counter = 1000}, ""},
      {"the same frame again", {.Counter = 1000}, replayed},
      {"a lower counter", {.Counter = 999}, "Unauthorized: replayed frame for 'alpha': its counter 999 is not above "
                                            "the last one accepted; each frame must carry a new, higher counter."},
      {"another key", {.Counter = 1001, .Secret = "not the key"}, badSignature},
      {"load changed after signing",
       {.Counter = 1001, .Change = [](std::string& line) { line.replace(line.find("|10|7|"), 6, "|99|7|"); }},
       badSignature},
      {"players changed after signing",
       {.Counter = 1001, .Change = [](std::string& line) { line.replace(line.find("|10|7|"), 6, "|10|9|"); }},
       badSignature},
      {"an old frame",
       {.Counter = 1001, .SecondsFromStart = -121},
       "Unauthorized: the frame's time is 121 s behind the appliance's clock (at most 120 s allowed); check the "
       "shard's clock and its time synchronisation (NTP)."},
      {"a frame from the future",
       {.Counter = 1001, .SecondsFromStart = 121},
       "Unauthorized: the frame's time is 121 s ahead of the appliance's clock (at most 120 s allowed); check the "
       "shard's clock and its time synchronisation (NTP)."},
      {"lower-case signature, two minutes behind",
       {.Counter = 1001,
        .SecondsFromStart = -120,
        .Change = [](std::string& line) {
          for (auto at = line.rfind('|'); at < line.size(); ++at) line[at] = static_cast<char>(std::tolower(line[at]));
        }},
       ""},
      {"two minutes ahead", {.Counter = 1002, .SecondsFromStart = 120}, ""},
  };
  for (const auto& c : cases) {
    const auto before = Refused();
    EXPECT_EQ(Send(c.Frame), std::make_pair(c.Reason.empty(), c.Reason)) << c.Name;
    EXPECT_EQ(Refused(), before + (c.Reason.empty() ? 0 : 1)) << c.Name;
    // After each case, refused or not, the shard is still live: a bad frame must not push it out.
    ASSERT_EQ(LiveIds(*registry), std::vector<std::string>{"alpha"}) << c.Name;
  }
  EXPECT_EQ(registry->GetActiveShards().at(0)->Statistics->LastFrameForm(), FrameForm::Signed);
  // Two frames were admitted after this refusal. Success does not clear the last refusal, so it
  // stays readable.
  EXPECT_EQ(registry->Statistics().ForShard("alpha")->LastRefusal()->Text,
            "Unauthorized: the frame's time is 121 s ahead of the appliance's clock (at most 120 s allowed); check the "
            "shard's clock and its time synchronisation (NTP).");

  // A frame from elsewhere changes nothing and uses up no counter: the shard's own frame with it still counts.
  EXPECT_FALSE(Send({.Counter = 2000}, "192.0.2.66").first);
  EXPECT_TRUE(Send({.Counter = 2000}).first);
}

// Alpha's live record as another appliance accepted it, `secondsAgo` before the start.
LiveRecord PeerRecord(std::int64_t secondsAgo, std::uint64_t counter) {
  auto shard = Frame("alpha", "Alpha Shard");
  shard->CurrentPlayers = 33;
  shard->SetLastHeartbeatUtc(kStart - std::chrono::seconds(secondsAgo));
  return {shard, FrameForm::Signed, counter};
}

// Another appliance's record joins the live list as its heartbeat would have there: not counted here,
// only while authorised here, expiring 150 s after it was accepted, and spending its counter here.
TEST_F(SignedFrameTest, APeerRecordJoinsTheListUncountedAndAuthorisedAndTakesItsCounter) {
  ::testing::internal::CaptureStdout();
  registry->AdoptPeerRecord(PeerRecord(100, 5000));
  ASSERT_EQ(LiveIds(*registry), std::vector<std::string>{"alpha"});
  const auto counters = registry->Statistics().ForShard("alpha");
  EXPECT_EQ(counters->Counts().HeartbeatsAccepted, 0u);
  EXPECT_EQ(counters->LastPlayers(), 33);
  EXPECT_EQ(registry->GetActiveShards().at(0)->Statistics, counters);  // sessions here count on it
  clock.Advance(std::chrono::seconds(50));
  EXPECT_EQ(LiveIds(*registry), std::vector<std::string>{"alpha"});
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(LiveIds(*registry).empty());

  clock.Set(kStart);
  registry->AdoptPeerRecord(PeerRecord(200, 1));  // expired before it arrived
  EXPECT_TRUE(LiveIds(*registry).empty());
  EXPECT_NE(Send({.Counter = 5000}).second.find("replayed frame"), std::string::npos);
  EXPECT_TRUE(Send({.Counter = 5001}).first);
  registry->PeerLeft("ALPHA");
  EXPECT_TRUE(LiveIds(*registry).empty());

  // An older record than the one held changes nothing; a newer one refreshes it.
  ASSERT_TRUE(Send({.Counter = 5002}).first);
  registry->AdoptPeerRecord(PeerRecord(10, 5003));
  EXPECT_EQ(registry->GetActiveShards().at(0)->LastHeartbeatUtc(), kStart);
  clock.Advance(std::chrono::seconds(100));
  registry->AdoptPeerRecord(PeerRecord(-90, 5004));
  EXPECT_EQ(registry->GetActiveShards().at(0)->LastHeartbeatUtc(), kStart + std::chrono::seconds(90));
  EXPECT_EQ(registry->Statistics().ForShard("alpha")->Counts().HeartbeatsAccepted, 2u);

  keys.RevokeShard("alpha");
  registry->AdoptPeerRecord(PeerRecord(-100, 5005));
  EXPECT_TRUE(LiveIds(*registry).empty());
  corvith::testing::TakeCapturedConsole();
}

TEST_F(SignedFrameTest, OnlyTheShardsOwnNewLeaveFrameFromItsPlaceTakesItOff) {
  // An assertion, because without a live entry the checks below would prove nothing.
  ASSERT_TRUE(Send({.Counter = 1}).first);
  // From elsewhere, stale, or replayed: refused with the reason, and the shard stays.
  EXPECT_EQ(Send({.Counter = 2, .Federated = false}, "192.0.2.66").second,
            "Unauthorized: the frame names 203.0.113.7 but comes from 192.0.2.66, and the appliance has no public "
            "address on record for this shard; send the frame from the shard's own address, or ask the appliance's "
            "administrator to set the shard's public address.");
  // Each of these three fails for one cause: 500 seconds is over the limit of 120, counter 1 is
  // already used, and the last one is signed with another key.
  EXPECT_FALSE(Send({.Counter = 3, .SecondsFromStart = -500, .Federated = false}).first);
  EXPECT_FALSE(Send({.Counter = 1, .Federated = false}).first);
  EXPECT_EQ(Send({.Counter = 4, .Federated = false, .Secret = "forged"}).second,
            "Unauthorized: Invalid HMAC signature for 'alpha'.");
  EXPECT_EQ(LiveIds(*registry), std::vector<std::string>{"alpha"});
  const auto refused = Refused();

  // The shard's own leave: "ERR|" as in the old form, and no refusal on its counters.
  EXPECT_EQ(Send({.Counter = 5, .Federated = false}), std::make_pair(false, std::string()));
  EXPECT_TRUE(LiveIds(*registry).empty());
  EXPECT_EQ(Refused(), refused);
  // The leave used up counter 5 even though it removed the entry, so the counter outlives the live
  // record. Otherwise a copy of the leave could take the shard off again after its return.
  // Searching backwards from position 0 tests whether the text begins with the phrase.
  EXPECT_EQ(Send({.Counter = 5, .Federated = false}).second.rfind("Unauthorized: replayed frame", 0), 0u);
}

TEST_F(ShardRegistryTest, AnOldFormFrameFromElsewhereChangesNothing) {
  Register(Frame("alpha", "Alpha Shard"));
  // A captured leave frame (the old form's signature is the same on every frame) sent from another host.
  auto leaving = Frame("alpha", "Alpha Shard");
  leaving->IsFederated = false;
  // The reply is the same as for a leave that worked, so the live list below is what shows that
  // nothing happened.
  EXPECT_EQ(Register(leaving, kAlphaSignature, "192.0.2.66"), std::make_pair(false, std::string()));
  EXPECT_EQ(LiveIds(*registry), std::vector<std::string>{"alpha"});
  EXPECT_EQ(registry->GetActiveShards().at(0)->Statistics->LastFrameForm(), FrameForm::Legacy);
}

TEST_F(ShardRegistryTest, EveryRefusalOfAnAuthorisedShardCountsOnIt) {
  // The refusal comes before the credential check, but it is still counted, because the key store
  // knows the id.
  Register(Frame("alpha", "my europa shard"));
  Register(Frame("beta", "my europa shard"));  // not in the key store: no counters for it
  // Counters for any id a sender makes up would let this map grow without limit.
  EXPECT_EQ(registry->Statistics().Shards().count("BETA"), 0u);
  const auto alpha = registry->Statistics().ForShard("alpha");
  EXPECT_EQ(alpha->Counts().HeartbeatsRefused, 1u);
  EXPECT_EQ(alpha->LastRefusal()->Text,
            "Charter Violation (Article II): Shard name 'my europa shard' uses a reserved official name.");
}

TEST_F(ShardRegistryTest, WithoutRequiredCredentialsAnyIdIsAdmittedAndCaseSharesTheEntry) {
  config.RequireFederationCredential = false;
  auto unflagged = Frame("stranger", "Stranger", 1);
  unflagged->IsFederated = false;
  EXPECT_EQ(Register(unflagged, "", "192.0.2.1"), std::make_pair(true, std::string()));
  EXPECT_TRUE(Register(Frame("STRANGER", "Other Name", 2), "nonsense", "192.0.2.1").first);
  const auto live = registry->GetActiveShards();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->ShardId, "stranger");
  EXPECT_EQ(live[0]->ShardName, "Stranger");
  EXPECT_EQ(live[0]->LoadPercent.load(), 2);
  // An id the key store does not know leaves the file without an entry for it.
  EXPECT_FALSE(keys.GetShard("stranger"));
}

TEST_F(ShardRegistryTest, PrunesOnlyHeartbeatsOlderThanTheTimeout) {
  config.RequireFederationCredential = false;
  Register(Frame("old", "Old Shard"), "");
  // One tick is the smallest step of the clock, so the two shards fall on either side of the limit
  // in the next step.
  clock.Advance(Ticks(1));
  Register(Frame("new", "New Shard"), "");

  // The timeout is 150 seconds. The age of "old" is now 150 seconds and one tick, that of "new"
  // exactly 150 seconds, and an entry at the limit itself still counts as live.
  clock.Set(kStart + std::chrono::seconds(150) + Ticks(1));  // "old" is one tick past, "new" exactly at the cutoff
  ::testing::internal::CaptureStdout();
  // Reading the list is what prunes and prints, so the capture has to surround this call and not
  // the step of the clock.
  const auto live = LiveIds(*registry);
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(), "[Registry] Pruned stale shard: Old Shard (old)\n");
  EXPECT_EQ(live, std::vector<std::string>{"new"});

  clock.Advance(Ticks(1));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(LiveIds(*registry).empty());
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(), "[Registry] Pruned stale shard: New Shard (new)\n");

  ::testing::internal::CaptureStdout();
  // A pruned entry is gone for good, so it is reported once and not on every read.
  EXPECT_TRUE(LiveIds(*registry).empty());
  EXPECT_EQ(corvith::testing::TakeCapturedConsole(), "");
}

TEST_F(ShardRegistryTest, ActiveShardsAreOrderedByNameIgnoringCase) {
  config.RequireFederationCredential = false;
  // Plain byte order would put the capitals first: "BRAVO two", "Bravo", "Charlie", "alpha",
  // "delta". The ids are all different, so no frame refreshes another's entry.
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie", "BRAVO two"})
    Register(Frame(std::string("id-") + name, name), "");
  std::vector<std::string> names;
  for (const auto& shard : registry->GetActiveShards()) names.push_back(shard->ShardName);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "BRAVO two", "Charlie", "delta"}));
}

TEST_F(ShardRegistryTest, TheSharedListIsReusedUntilTheLiveListChangesAndAHeldOneStaysAsItWas) {
  config.RequireFederationCredential = false;
  Register(Frame("b", "Bravo"), "");
  const auto first = registry->ActiveShardList();
  Register(Frame("b", "Bravo", 50), "");  // a heartbeat refreshes the record in place
  EXPECT_EQ(registry->ActiveShardList(), first);
  EXPECT_EQ(first->at(0)->LoadPercent.load(), 50);

  // Each change is seen by the next read, while a list already taken is left alone.
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"added", [&] { Register(Frame("a", "alpha"), ""); }},
      {"moved", [&] { Register(Frame("b", "Bravo", 50, "203.0.113.8"), "", "203.0.113.8"); }},
      {"left", [&] { registry->PeerLeft("A"); }},
      {"expired", [&] { clock.Advance(std::chrono::seconds(151)); }}};
  std::vector<std::string> before{"b"};
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const auto held = registry->ActiveShardList();
    change();
    ::testing::internal::CaptureStdout();
    const auto now = registry->ActiveShardList();
    corvith::testing::TakeCapturedConsole();
    EXPECT_NE(now, held);
    std::vector<std::string> heldIds;
    for (const auto& shard : *held) heldIds.push_back(shard->ShardId);
    EXPECT_EQ(heldIds, before);
    before.clear();
    for (const auto& shard : *now) before.push_back(shard->ShardId);
  }
  EXPECT_TRUE(before.empty());
}

// The document in memory, with only the primitives a second kind of store implements; "elsewhere"
// stands for another appliance's writes, which reach this one only at Refresh.
class MemoryKeyStore final : public KeyStore {
 public:
  void Prepare() override {}
  std::string Place() const override { return "memory"; }
  FederationKeysDocument Load() const override {
    std::lock_guard guard(mutex_);
    if (broken_) throw std::runtime_error("store unreachable");
    return document_;
  }
  bool Change(const std::function<bool(FederationKeysDocument&)>& change) override {
    std::lock_guard writer(writer_);
    FederationKeysDocument document = Load();
    if (!change(document)) return false;
    Keep(document);
    TellChanged(document.Shards);
    return true;
  }
  void RecordHeartbeat(const LiveRecord& record) override {
    Change([&](FederationKeysDocument& document) {
      ShardCredential* shard = document.Shards.Find(record.Shard->ShardId);
      if (shard != nullptr) shard->LastHeartbeatUtc = record.Shard->LastHeartbeatUtc();
      return shard != nullptr;
    });
  }
  void RecordLeave(std::string_view shardId) override { Leaves.emplace_back(shardId); }
  void Refresh() override {
    if (Refreshed) Refreshed();
    std::lock_guard writer(writer_);
    try {
      if (unseen_.exchange(false)) TellChanged(Load().Shards);
    } catch (...) {
      TellUnreadable(std::current_exception());
      throw;
    }
  }

  void ChangeElsewhere(const std::function<void(FederationKeysDocument&)>& change) {
    FederationKeysDocument document = Load();
    change(document);
    Keep(document);
    unseen_ = true;
  }
  void BreakElsewhere(bool broken) {
    std::lock_guard guard(mutex_);
    broken_ = broken;
    unseen_ = true;
  }

  std::vector<std::string> Leaves;
  std::function<void()> Refreshed;  // called at every Refresh, before it reads
  bool TellingFails = false;        // a new subscriber's first telling throws (a file store out of descriptors)

 protected:
  void TellCurrent() override {
    if (TellingFails) throw std::runtime_error("Too many open files");
    try {
      TellChanged(Load().Shards);
    } catch (...) {
      TellUnreadable(std::current_exception());
    }
  }

 private:
  void Keep(const FederationKeysDocument& document) {
    std::lock_guard guard(mutex_);
    document_ = document;
  }

  mutable std::mutex mutex_;
  std::recursive_mutex writer_;
  FederationKeysDocument document_;
  bool broken_ = false;
  std::atomic<bool> unseen_ = false;
};

// The registry asks nothing of its store beyond the store's interface: the named operations work on the
// primitives, other writers' changes arrive at Refresh, a store that cannot be read stops frames but
// not the live list, and the shard's own leave is recorded.
TEST(ShardRegistryOnAnyStoreTest, FollowsTheStoresFeedAndRecordsOwnLeaves) {
  MemoryKeyStore keys;
  keys.AddOrRotateShard("alpha", "Alpha Shard");
  keys.Change([](FederationKeysDocument& document) {
    document.Shards.Find("alpha")->SecretKey = std::string(kSecret);
    return true;
  });
  ProxyConfig config;
  ManualClock clock{kStart};
  ShardRegistry registry(config, keys, clock);
  const auto registerAlpha = [&registry](bool federated = true) {
    auto frame = Frame("alpha", "Alpha Shard");
    frame->IsFederated = federated;
    const auto from = frame->PublicIp;
    return registry.TryRegisterOrUpdate({.Shard = std::move(frame), .Signature = kAlphaSignature}, from);
  };

  ASSERT_TRUE(registerAlpha().first);
  EXPECT_EQ(keys.GetShard("alpha")->LastHeartbeatUtc, kStart);
  ::testing::internal::CaptureStdout();
  keys.ChangeElsewhere([](FederationKeysDocument& document) { document.Shards.Find("alpha")->Enabled = false; });
  EXPECT_EQ(LiveIds(registry), std::vector<std::string>{"alpha"});  // not yet seen
  registry.Credentials().Refresh();
  EXPECT_TRUE(LiveIds(registry).empty());
  EXPECT_TRUE(keys.RestoreShard("ALPHA"));
  ASSERT_TRUE(registerAlpha().first);

  keys.BreakElsewhere(true);
  EXPECT_THROW(registerAlpha(), std::runtime_error);
  EXPECT_EQ(LiveIds(registry), std::vector<std::string>{"alpha"});
  keys.BreakElsewhere(false);
  ASSERT_TRUE(registerAlpha().first);

  EXPECT_EQ(registerAlpha(false), std::make_pair(false, std::string()));
  EXPECT_TRUE(LiveIds(registry).empty());
  EXPECT_EQ(keys.Leaves, std::vector<std::string>{"alpha"});
  corvith::testing::TakeCapturedConsole();
}

// A subscriber whose first telling fails gets no subscription, and its feed (whose captures may be
// gone by the next change) is never told.
TEST(KeyStoreFeedTest, AFeedWhoseFirstTellingFailsIsNeverToldAgain) {
  MemoryKeyStore keys;
  keys.TellingFails = true;
  int told = 0;
  EXPECT_THROW(static_cast<void>(keys.Subscribe({.Changed = [&told](const KeyStore::Credentials&) { ++told; }})),
               std::runtime_error);
  keys.TellingFails = false;
  keys.AddOrRotateShard("alpha", "Alpha Shard");
  EXPECT_EQ(told, 0);
}

// A heartbeat is checked against the credentials while another version of them comes in (another
// appliance's edit, the resynchronisation after a database outage): the check reads only a version it
// still holds, never one the new version has just released.
TEST(CredentialCacheTest, AChecksCredentialStaysValidWhileNewVersionsReplaceIt) {
  MemoryKeyStore keys;
  keys.AddOrRotateShard("alpha", "Alpha Shard");
  CredentialCache cache(keys, [](const KeyStore::Credentials&) {});
  std::atomic<bool> done = false;
  std::thread editor([&] {
    for (std::int32_t version = 1; version <= 2000; ++version) keys.UpdateShardMetadata("alpha", {.LoginPort = version});
    done = true;
  });
  int refused = 0;
  while (!done) refused += cache.IsEnabled("ALPHA") ? 0 : 1;
  editor.join();
  EXPECT_EQ(refused, 0);
}

// Watchers stopped just as their waits end, on the I/O threads of one context: the end of a wait and
// the stop signal's wake-up of it must not run at once on two threads (the sanitizers see it when they
// do). Each watcher has a stop of its own, due within 50 us of the end of its first wait, where the
// two meet.
TEST(CredentialWatcherTest, AStopAsItsWaitEndsIsTakenWithoutARace) {
  constexpr int kWatchers = 64;
  struct Watched {
    MemoryKeyStore Keys;
    std::optional<CredentialCache> Cache;
    std::optional<CredentialWatcher> Watcher;
    StopSignal Stop;
    std::once_flag FirstRefresh;
    std::optional<boost::asio::steady_timer> Stopper;
  };
  BlockingWork work(2);
  boost::asio::io_context io;
  std::vector<std::unique_ptr<Watched>> watched;
  for (int i = 0; i < kWatchers; ++i) {
    auto& one = *watched.emplace_back(std::make_unique<Watched>());
    one.Cache.emplace(one.Keys, [](const KeyStore::Credentials&) {});
    one.Watcher.emplace(*one.Cache, work);
    const auto offset = std::chrono::microseconds(50) * (2 * i - kWatchers) / kWatchers;
    // The first refresh after the start is the one the watcher's first wait follows.
    one.Keys.Refreshed = [&io, &one, offset] {
      std::call_once(one.FirstRefresh, [&] {
        boost::asio::post(io, [&one, offset, &io] {
          one.Stopper.emplace(io, CredentialWatcher::kInterval + offset);
          one.Stopper->async_wait([&one](const boost::system::error_code&) { one.Stop.Fire(); });
        });
      });
    };
    boost::asio::co_spawn(io, one.Watcher->StartAsync(one.Stop), boost::asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace corvith
