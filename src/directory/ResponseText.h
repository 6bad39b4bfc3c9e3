// Turns an HTTP response body into printable UTF-8 text, honouring the charset its Content-Type declares.
#pragma once

#include <string>
#include <string_view>

namespace corvith::ResponseText {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when there is none.
std::string Charset(std::string_view contentType);

// The body as UTF-8: ISO-8859-1 (latin1) mapped byte by byte, us-ascii with bytes above 0x7F replaced,
// UTF-8 (also the choice when no or an unknown charset is declared) with a leading byte-order mark
// dropped. Malformed sequences become U+FFFD; this never fails.
std::string Decode(std::string_view body, std::string_view contentType);

// The UTF-8 text with control characters (C0 other than tab, LF and CR LF; DEL; C1) replaced by
// U+FFFD, so a remote answer cannot drive the operator's terminal.
std::string ForConsole(std::string_view text);

}  // namespace corvith::ResponseText
