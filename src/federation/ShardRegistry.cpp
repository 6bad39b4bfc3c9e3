#include "federation/ShardRegistry.h"

#include <algorithm>

#include "common/Console.h"
#include "common/Crypto.h"
#include "common/PeerAddress.h"
#include "common/Text.h"
#include "federation/ReservedShardNames.h"

namespace corvith {
namespace {

constexpr std::size_t kInitialCapacity = 31;
// How far a signed frame's time may be from ours: bridges read the shard's clock, which NTP keeps within
// seconds; more than this means a clock that is off, or a frame kept to be sent later.
constexpr std::int64_t kAllowedClockDifferenceSeconds = 120;

// The text a frame's signature covers: "id:name" in the old form, the whole line before the signature in
// the signed form.
std::string SignedTextOf(const RegistrationFrame::Frame& frame) {
  if (frame.Form == FrameForm::Signed) return frame.SignedText;
  return frame.Shard->ShardId + ":" + frame.Shard->ShardName;
}

// Whether `signature` is the HMAC of `signedText` under the credential's key: the frame comes from the
// key's holder (or repeats one that did).
bool IsSignedWithKey(const ShardCredential& credential, std::string_view signedText, std::string_view signature) {
  const std::string expected = RegistrationFrame::Sign(signedText, credential.SecretKey.value_or(""));
  return Crypto::FixedTimeEquals(expected, Text::ToUpperInvariant(signature));
}
std::string NotAuthorisedReason(std::string_view shardId) {
  return "Unauthorized: ShardId '" + std::string(shardId) + "' is not authorized or has been revoked.";
}


std::pair<bool, std::string> CheckCredential(const std::optional<ShardCredential>& credential, std::string_view shardId,
                                             std::string_view shardName, std::string_view signedText,
                                             std::string_view signature) {
  if (Text::IsBlank(shardId) || Text::IsBlank(signature)) {
    return {false, "Unauthorized: Missing ShardId or cryptographic signature."};
  }
  if (!credential || !credential->Enabled) {
    return {false, NotAuthorisedReason(shardId)};
  }
  const std::string authorisedName = credential->ShardName.value_or("");
  if (authorisedName != shardName) {
    return {false, "Unauthorized: ShardName '" + std::string(shardName) + "' does not match authorized name '" +
                       authorisedName + "'."};
  }
  if (!IsSignedWithKey(*credential, signedText, signature)) {
    return {false, "Unauthorized: Invalid HMAC signature for '" + std::string(shardId) + "'."};
  }
  return {true, std::string()};
}

}  // namespace

ShardRegistry::ShardRegistry(const ProxyConfig& config, KeyStore& keys, const Clock& clock,
                             PublicHostAddresses::Lookup hostLookup)
    : config_(config),
      keys_(keys),
      clock_(clock),
      statistics_(clock),
      hostAddresses_(clock, std::move(hostLookup)),
      credentials_(keys,
                   [this](const CredentialCache::Credentials& credentials) { WithdrawUnauthorised(credentials); }),
      peers_(keys.Subscribe({.PeerAccepted = [this](const LiveRecord& record) { AdoptPeerRecord(record); },
                             .PeerLeft = [this](std::string_view shardId) { PeerLeft(shardId); }})) {
  live_.reserve(kInitialCapacity);
}

std::pair<bool, std::string> ShardRegistry::TryRegisterOrUpdate(const RegistrationFrame::Frame& frame,
                                                                const boost::asio::ip::address& source) {
  const auto& shard = frame.Shard;
  // Every refusal of an authorised shard's frame counts on that shard; made-up ids add no counters.
  const auto refuse = [&](const std::optional<ShardCredential>& credential, std::string reason) {
    if (credential) statistics_.ForShard(shard->ShardId)->CountRefusedHeartbeat(reason);
    return std::pair<bool, std::string>(false, std::move(reason));
  };
  if (IsReservedName(shard->ShardName)) {
    return refuse(FindCredential(shard->ShardId), "Charter Violation (Article II): Shard name '" + shard->ShardName +
                                                      "' uses a reserved official name.");
  }
  if (config_.RequireFederationCredential) {
    const auto credential = FindCredential(shard->ShardId);
    if (!credential || !credential->Enabled) {
      // A shard that is no longer authorised leaves the list, whoever reports it.
      Remove(shard->ShardId);
      const std::string reason =
          shard->IsFederated
              ? CheckCredential(credential, shard->ShardId, shard->ShardName, SignedTextOf(frame), frame.Signature).second
              : std::string();
      return refuse(credential, reason);
    }
    const Verdict verdict = Judge(*credential, frame, source);
    if (verdict.TakesOff) {
      Remove(shard->ShardId);
      keys_.RecordLeave(shard->ShardId);
    }
    if (!verdict.Admitted) {
      // The shard's own leave frame is not a refusal of its heartbeat.
      if (verdict.TakesOff && !shard->IsFederated) return {false, std::string()};
      return refuse(credential, verdict.Reason);
    }
  }
  shard->SetLastHeartbeatUtc(clock_.UtcNow());
  keys_.RecordHeartbeat({shard, frame.Form, frame.Counter});
  shard->Statistics = statistics_.ForShard(shard->ShardId);
  shard->Statistics->CountHeartbeat(shard->LoadPercent.load(), shard->CurrentPlayers, frame.Form);
  if (!AddOrRefresh(shard)) {
    std::string reason = NotAuthorisedReason(shard->ShardId);
    shard->Statistics->CountRefusedHeartbeat(reason);
    return {false, std::move(reason)};
  }
  return {true, std::string()};
}

ShardRegistry::Verdict ShardRegistry::Judge(const ShardCredential& credential, const RegistrationFrame::Frame& frame,
                                            const boost::asio::ip::address& source) {
  const RegisteredShard& shard = *frame.Shard;
  const bool signedForm = frame.Form == FrameForm::Signed;
  const std::string signedText = SignedTextOf(frame);
  const bool authentic = IsSignedWithKey(credential, signedText, frame.Signature);
  // A signed leave frame is checked like any other; the old form's unflagged frame is not (see below).
  const std::string credentialReason =
      shard.IsFederated || signedForm
          ? CheckCredential(credential, shard.ShardId, shard.ShardName, signedText, frame.Signature).second
          : std::string();
  const std::string timeReason = signedForm ? CheckFrameTime(frame.UnixSeconds) : std::string();
  // Where a frame comes from matters only for frames of the key's holder: others are refused already
  // (with the credential reason), and need not cost a lookup of the shard's host.
  std::pair<bool, std::string> place{false, std::string()};
  if (authentic && timeReason.empty()) place = AuthorisePlace(credential, shard, source);
  // A frame of the shard's own bridge, from its place and (in the signed form) new: only such a frame
  // changes anything. The counter moves only for these, so that copies cannot use up numbers.
  bool genuine = authentic && timeReason.empty() && place.first;
  std::string counterReason;
  if (genuine && signedForm && !AdvanceCounter(shard.ShardId, frame.Counter)) {
    genuine = false;
    counterReason = "Unauthorized: replayed frame for '" + shard.ShardId + "': its counter " +
                    std::to_string(frame.Counter) +
                    " is not above the last one accepted; each frame must carry a new, higher counter.";
  }

  Verdict verdict;
  // The shard's own leave, or its own frame that the credential rules refuse (say, after a rename).
  verdict.TakesOff = genuine && (!shard.IsFederated || !credentialReason.empty());
  verdict.Admitted = shard.IsFederated && genuine && credentialReason.empty();
  // The old form's unflagged frame is refused with an empty reason, whatever else is wrong with it.
  if (!verdict.Admitted && (shard.IsFederated || signedForm)) {
    for (const std::string* reason :
         std::initializer_list<const std::string*>{&credentialReason, &timeReason, &place.second, &counterReason}) {
      if (!reason->empty()) {
        verdict.Reason = *reason;
        break;
      }
    }
  }
  return verdict;
}

std::string ShardRegistry::CheckFrameTime(std::int64_t unixSeconds) const {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.UtcNow().time_since_epoch()).count();
  // Compared as the difference's size, so that a time near the limits of its field cannot overflow.
  const bool behind = unixSeconds < now;
  const std::uint64_t difference = behind ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(unixSeconds)
                                          : static_cast<std::uint64_t>(unixSeconds) - static_cast<std::uint64_t>(now);
  if (difference <= static_cast<std::uint64_t>(kAllowedClockDifferenceSeconds)) return std::string();
  return "Unauthorized: the frame's time is " + std::to_string(difference) + " s " + (behind ? "behind" : "ahead of") +
         " the appliance's clock (at most " + std::to_string(kAllowedClockDifferenceSeconds) +
         " s allowed); check the shard's clock and its time synchronisation (NTP).";
}

void ShardRegistry::AdoptPeerRecord(const LiveRecord& record) {
  const auto& shard = record.Shard;
  if (shard->LastHeartbeatUtc() < clock_.UtcNow() - std::chrono::seconds(config_.HeartbeatTimeoutSeconds)) return;
  try {
    if (config_.RequireFederationCredential && !credentials_.IsEnabled(shard->ShardId)) return;
  } catch (const std::exception&) {
    return;  // credentials that cannot be read admit nobody; the shard's next record is looked at anew
  }
  if (record.Form == FrameForm::Signed) AdvanceCounter(shard->ShardId, record.Counter);
  // Sessions here count their probes on the shard's counters, and the samples take its players.
  shard->Statistics = statistics_.ForShard(shard->ShardId);
  shard->Statistics->NoteReport(shard->LoadPercent.load(), shard->CurrentPlayers, record.Form);
  try {
    AddOrRefresh(shard);
  } catch (const std::exception&) {
    // As above: revoked or unknown while the credentials cannot be read, it stays out.
  }
}

void ShardRegistry::PeerLeft(std::string_view shardId) { Remove(shardId); }

bool ShardRegistry::AdvanceCounter(std::string_view shardId, std::uint64_t counter) {
  auto key = Text::ToUpperInvariant(shardId);
  std::lock_guard guard(countersMutex_);
  auto [entry, added] = lastCounters_.try_emplace(std::move(key), counter);
  if (added) return true;
  if (counter <= entry->second) return false;
  entry->second = counter;
  return true;
}

bool ShardRegistry::AddOrRefresh(std::shared_ptr<RegisteredShard> shard) {
  auto key = Text::ToUpperInvariant(shard->ShardId);
  std::lock_guard guard(mutex_);
  // Checked under the live list's lock, which a withdrawal takes after the credentials changed: a
  // shard revoked while its frame was being recorded is either refused here or withdrawn after.
  if (config_.RequireFederationCredential && !credentials_.IsEnabled(shard->ShardId)) return false;
  auto [entry, added] = live_.try_emplace(std::move(key), shard);
  if (added) {
    sorted_.reset();
    return true;
  }
  RegisteredShard& stored = *entry->second;
  // Another appliance's record told after a newer heartbeat here.
  if (shard->LastHeartbeatUtc() < stored.LastHeartbeatUtc()) return true;
  if (stored.PublicIp != shard->PublicIp || stored.LoginPort != shard->LoginPort) {
    // The frame has passed the address rules, so the shard has moved: clients go to its new place at
    // once. Readers keep the old record they hold.
    entry->second = std::move(shard);
    sorted_.reset();
    return true;
  }
  // Otherwise the stored record stays (readers may hold it); only load, time zone and heartbeat move.
  stored.LoadPercent.store(shard->LoadPercent.load());
  stored.TimeZone.store(shard->TimeZone.load());
  stored.SetLastHeartbeatUtc(shard->LastHeartbeatUtc());
  return true;
}

void ShardRegistry::Remove(std::string_view shardId) {
  auto key = Text::ToUpperInvariant(shardId);
  std::lock_guard guard(mutex_);
  const auto entry = live_.find(key);
  if (entry == live_.end()) return;
  entry->second->Withdrawn.store(true);
  live_.erase(entry);
  sorted_.reset();
}

void ShardRegistry::WithdrawUnauthorised(const CredentialCache::Credentials& credentials) {
  // Without required credentials the key store does not decide who is live.
  if (!config_.RequireFederationCredential) return;
  std::vector<std::shared_ptr<RegisteredShard>> withdrawn;
  {
    std::lock_guard guard(mutex_);
    if (std::erase_if(live_, [&](const auto& entry) {
          const ShardCredential* credential = credentials.Find(entry.second->ShardId);
          if (credential != nullptr && credential->Enabled) return false;
          entry.second->Withdrawn.store(true);
          withdrawn.push_back(entry.second);
          return true;
        }) > 0) {
      sorted_.reset();
    }
  }
  for (const auto& shard : withdrawn) {
    Console::WriteLine("[Registry] Removed unauthorised shard: " + shard->ShardName + " (" + shard->ShardId + ")");
  }
}

std::vector<std::shared_ptr<RegisteredShard>> ShardRegistry::GetActiveShards() { return *ActiveShardList(); }

ShardRegistry::ShardList ShardRegistry::ActiveShardList() {
  PruneExpiredShards();
  std::lock_guard guard(mutex_);
  if (sorted_) return sorted_;
  std::vector<std::shared_ptr<RegisteredShard>> shards;
  shards.reserve(live_.size());
  for (const auto& [key, shard] : live_) shards.push_back(shard);
  std::stable_sort(shards.begin(), shards.end(), [](const auto& a, const auto& b) {
    return Text::CompareIgnoreCase(a->ShardName, b->ShardName) < 0;
  });
  sorted_ = std::make_shared<const std::vector<std::shared_ptr<RegisteredShard>>>(std::move(shards));
  return sorted_;
}

void ShardRegistry::PruneExpiredShards() {
  const UtcTime cutoff = clock_.UtcNow() - std::chrono::seconds(config_.HeartbeatTimeoutSeconds);
  std::vector<std::shared_ptr<RegisteredShard>> pruned;
  {
    std::lock_guard guard(mutex_);
    if (std::erase_if(live_, [&](const auto& entry) {
          if (entry.second->LastHeartbeatUtc() >= cutoff) return false;
          pruned.push_back(entry.second);
          return true;
        }) > 0) {
      sorted_.reset();
    }
  }
  for (const auto& shard : pruned) {
    Console::WriteLine("[Registry] Pruned stale shard: " + shard->ShardName + " (" + shard->ShardId + ")");
  }
}

bool ShardRegistry::IsReservedName(std::string_view name) const {
  return Text::IsBlank(name) || ReservedShardNames::FindIn(name) != nullptr;
}

std::pair<bool, std::string> ShardRegistry::VerifyFederationCredential(std::string_view shardId,
                                                                       std::string_view shardName,
                                                                       std::string_view signature) const {
  // Blank ids and signatures are refused without reading the key store.
  const bool blank = Text::IsBlank(shardId) || Text::IsBlank(signature);
  const auto credential = blank ? std::nullopt : FindCredential(shardId);
  return CheckCredential(credential, shardId, shardName, std::string(shardId) + ":" + std::string(shardName), signature);
}

std::optional<ShardCredential> ShardRegistry::FindCredential(std::string_view shardId) const {
  if (Text::IsBlank(shardId)) return std::nullopt;
  // A command run in another process just before the frame is in force for it, as it was when every
  // frame read the file.
  credentials_.Refresh();
  return credentials_.Find(shardId);
}

std::pair<bool, std::string> ShardRegistry::AuthorisePlace(const ShardCredential& credential,
                                                           const RegisteredShard& shard,
                                                           const boost::asio::ip::address& source) {
  const std::string frameAddress = AddressText(shard.PublicIp);
  const std::string publicHost(Text::Trim(credential.PublicIp.value_or("")));
  if (publicHost.empty()) {
    if (Unmapped(shard.PublicIp) == Unmapped(source)) return {true, std::string()};
    return {false, "Unauthorized: the frame names " + frameAddress + " but comes from " +
                       AddressText(Unmapped(source)) +
                       ", and the appliance has no public address on record for this shard; send the frame from the "
                       "shard's own address, or ask the appliance's administrator to set the shard's public address."};
  }
  const auto addresses = hostAddresses_.Resolve(publicHost);
  if (addresses.empty()) {
    return {false, "Unauthorized: the appliance cannot resolve " + publicHost +
                       ", the public address on record for this shard; ask its administrator to correct the "
                       "shard's public address."};
  }
  if (std::find(addresses.begin(), addresses.end(), Unmapped(shard.PublicIp)) == addresses.end()) {
    return {false, "Unauthorized: the appliance has " + publicHost + " on record for this shard, not " + frameAddress +
                       "; ask its administrator to update the shard's public address."};
  }
  if (shard.LoginPort != credential.LoginPort) {
    return {false, "Unauthorized: the appliance has login port " + std::to_string(credential.LoginPort) +
                       " on record for this shard, not " + std::to_string(shard.LoginPort) +
                       "; ask its administrator to update the shard's login port."};
  }
  // What a frame says can be copied; where it comes from cannot.
  if (std::find(addresses.begin(), addresses.end(), Unmapped(source)) == addresses.end()) {
    return {false, "Unauthorized: the frame comes from " + AddressText(Unmapped(source)) +
                       ", which is not an address of " + publicHost +
                       ", the public address on record for this shard; send it from the shard's public "
                       "address, or ask the appliance's administrator to update that address."};
  }
  return {true, std::string()};
}

}  // namespace corvith
