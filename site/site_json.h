// The strings of the site's scripts: text as a JSON string, and the UTF-8
// reading that it shares with the pages' escaping (bytes that are not
// UTF-8 become U+FFFD in both).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::site {

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point, or 0 when the bytes there are not one.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& code);

// Appends text as the inside of a JSON string: quotes, backslashes and
// control characters escaped, and U+2028 and U+2029, which end a line in
// older JavaScript, too. Bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace vtx::site
