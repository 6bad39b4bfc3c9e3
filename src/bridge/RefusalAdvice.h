// What a bridge operator can do about an appliance's refusal: one sentence naming the setting to fix
// or the person to ask, chosen from the refusal reason. Pure.
#pragma once

#include <string>
#include <string_view>

namespace corvith::RefusalAdvice {

// `configFile` is the configuration file the operator edits.
std::string For(std::string_view reason, std::string_view configFile);

}  // namespace corvith::RefusalAdvice
