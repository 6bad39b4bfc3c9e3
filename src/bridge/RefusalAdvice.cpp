/*
 * Picks the advice for a refusal by searching its reason for known fragments and then puts the
 * configuration file's name into the chosen sentence. A reason that matches no fragment gets a
 * general sentence.
 */
#include "bridge/RefusalAdvice.h"

#include "common/Text.h"

namespace corvith::RefusalAdvice {
namespace {

// Both views point at string literals, which lets the table be constexpr.
struct Case {
  std::string_view Fragment;  // found in the reason, ignoring case
  std::string_view Advice;    // "{file}" stands for the configuration file
};

// The reasons the appliance gives, most specific first.
constexpr Case kCases[] = {
    {"Invalid HMAC signature",
     "the secret in {file} is not this shard's current key: download the shard's package again from the "
     "appliance's console (or ask its administrator for the current key) and restart the bridge."},
    {"is not authorized or has been revoked",
     "ask the appliance's administrator to authorise this shard id or restore it, or correct shard-id in {file}."},
    {"does not match authorized name", "set shard-name in {file} to the name the appliance has on record."},
    {"reserved official name",
     "official shard names cannot be used: choose another shard-name with the appliance's administrator."},
    {"Missing ShardId", "set shard-id and the secret in {file}."},
    {"comes from", "run the bridge on the shard's host (its traffic must come from public-ip), or ask the "
                   "appliance's administrator to update the shard's public address."},
    {"on record for this shard",
     "set public-ip and login-port in {file} to the values the appliance has on record, or ask its "
     "administrator to update the shard."},
    {"appliance's clock", "set this host's clock right and keep it synchronised (NTP)."},
    {"replayed frame", "run one bridge per shard: another bridge (or a copy of {file}) sends frames for this "
                       "shard, or this host's clock went back."},
};

}  // namespace

std::string For(std::string_view reason, std::string_view configFile) {
  std::string_view advice =
      "check this host's clock and the settings in {file}; the reason above says what the appliance expects.";
  // The first match wins, so the order of the table matters: a reason with both "does not match
  // authorized name" and "on record for this shard" gets the shard-name advice. A new, broader
  // fragment belongs below the narrower ones.
  for (const Case& entry : kCases) {
    if (Text::ContainsIgnoreCase(reason, entry.Fragment)) {
      advice = entry.Advice;
      break;
    }
  }
  std::string text(advice);
  constexpr std::string_view kFile = "{file}";
  // Replaces one placeholder, so an advice text may hold "{file}" at most once; texts without it
  // are returned unchanged.
  if (const auto at = text.find(kFile); at != std::string::npos) text.replace(at, kFile.size(), configFile);
  return text;
}

}  // namespace corvith::RefusalAdvice
