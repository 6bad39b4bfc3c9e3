// A shard's last failure as operators read it: the network library's own words and codes
// ("End of file [asio.misc:2]") said plainly.
#pragma once

#include <string>
#include <string_view>

namespace corvith::FailureText {

std::string Plain(std::string_view note);

}  // namespace corvith::FailureText
