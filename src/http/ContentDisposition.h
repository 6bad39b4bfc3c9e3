// The Content-Disposition value that offers a response as a download under a given file name.
#pragma once

#include <string>
#include <string_view>

namespace corvith::ContentDisposition {

// `attachment; filename="<ascii>"; filename*=UTF-8''<percent-encoded>`. The quoted name is an ASCII
// stand-in (each quotation mark, backslash, control or non-ASCII character becomes "_"); the RFC 5987
// form carries the exact name. Neither can end the header or add another.
std::string Attachment(std::string_view fileName);

// `name` made safe to save as it is wherever a client puts it: only ASCII letters, digits, "-", "_" and
// single dots not at the start stay; every other character (a path separator, a second dot in a row,
// a blank, each non-ASCII character) becomes "_". So no directory part, no "..", no hidden file.
std::string SafeFileName(std::string_view name);

}  // namespace corvith::ContentDisposition
