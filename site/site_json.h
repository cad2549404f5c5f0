// The strings and numbers of the site's scripts: text as a JSON string, a
// number in decimal, and the UTF-8 reading that the strings share with the
// pages' escaping (bytes that are not UTF-8 become U+FFFD in both).
#pragma once

#include <charconv>
#include <concepts>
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

// Appends value in decimal, as a JSON number or a page's text.
template <std::integral Number>
void AppendNumber(std::string& out, Number value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold any 64-bit value and its sign
  out.append(digits, end);
}

}  // namespace vtx::site
