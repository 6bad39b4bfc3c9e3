// Which form of registration frame a shard's bridge sends: the old one, whose signature covers only the
// shard's id and name, or the signed one, whose signature covers every field, a time and a counter.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvith {

enum class FrameForm : std::uint8_t { Legacy, Signed };

// "legacy" or "signed", as the console shows it.
constexpr std::string_view FrameFormName(FrameForm form) { return form == FrameForm::Signed ? "signed" : "legacy"; }

}  // namespace corvith
