// Which page the web front ends serve: the classic page (their default,
// byte for byte the original system's) or velltext's html5 page, chosen by
// the VELLTEXT_FORMAT setting of their environment. Header only.
#pragma once

#include <optional>
#include <string_view>

namespace vtx {

enum class ServedFormat { kClassic, kHtml5 };

// The name of the environment variable that chooses it.
inline constexpr std::string_view kServedFormatVariable = "VELLTEXT_FORMAT";

// The format a VELLTEXT_FORMAT value names ("classic" or "html5", letter
// case aside); classic for no value or an empty one; nullopt for any other.
inline std::optional<ServedFormat> ServedFormatNamed(const char* value) {
  if (value == nullptr || *value == '\0') return ServedFormat::kClassic;
  std::string_view name(value);
  auto is = [&](std::string_view want) {
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
      if (c != want[i]) return false;
    }
    return true;
  };
  if (is("classic")) return ServedFormat::kClassic;
  if (is("html5")) return ServedFormat::kHtml5;
  return std::nullopt;
}

}  // namespace vtx
