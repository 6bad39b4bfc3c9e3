// The Content-Disposition value that offers a response as a download under a given file name.
#pragma once

#include <string>
#include <string_view>

namespace corvith::ContentDisposition {

// `attachment; filename="<ascii>"; filename*=UTF-8''<percent-encoded>`. The quoted name is an ASCII
// stand-in (each quotation mark, backslash, control or non-ASCII character becomes "_"); the RFC 5987
// form carries the exact name. Neither can end the header or add another.
std::string Attachment(std::string_view fileName);

}  // namespace corvith::ContentDisposition
