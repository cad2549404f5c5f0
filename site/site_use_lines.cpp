#include "site/site_use_lines.h"

#include <algorithm>

#include "site/site_bytes.h"

namespace vtx::site {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The character at text[i]: its length in bytes (1 for a byte that starts
// no well-formed UTF-8 sequence) and whether HTML text may hold it.
struct Character {
  std::size_t length;
  bool allowed;
};

Character CharacterAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {1, lead == '\t' || (lead >= 0x20 && lead != 0x7F)};
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07;
  } else {
    return {1, false};
  }
  if (i + length > text.size()) return {1, false};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {1, false};
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {1, false};
  // C1 controls and noncharacters are errors in HTML text.
  const bool allowed = point > 0x9F && !(point >= 0xFDD0 && point <= 0xFDEF) && (point & 0xFFFE) != 0xFFFE;
  return {length, allowed};
}

}  // namespace

void AppendShownCode(std::string& out, std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < line.size();) {
    const Character c = CharacterAt(line, i);
    const std::size_t width = c.allowed ? c.length : kReplacement.size();
    if (shown + width > kUseLineBytes) {
      out += kEllipsis;
      return;
    }
    if (!c.allowed) {
      out += kReplacement;
    } else if (line[i] == '\t') {
      out += ' ';
    } else {
      out.append(line.data() + i, c.length);
    }
    i += c.length;
    shown += width;
  }
}

void UseLines::Add(std::uint32_t line, std::string_view text) {
  lines_.push_back(line);
  AppendShownCode(text_, text);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void UseLines::Fit() {
  lines_.shrink_to_fit();
  ends_.shrink_to_fit();
  text_.shrink_to_fit();
}

void UseLines::Save(std::string& out) const {
  PutVarint(out, lines_.size());
  std::uint32_t last = 0;
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    PutVarint(out, lines_[k] - last);  // rising: the steps are small
    last = lines_[k];
    PutVarint(out, ends_[k] - (k == 0 ? 0 : ends_[k - 1]));
  }
  PutBytes(out, text_);
}

bool UseLines::Load(ByteReader& in) {
  lines_.clear();
  ends_.clear();
  text_.clear();
  const std::uint64_t count = in.Number();
  std::uint64_t line = 0;
  std::uint64_t end = 0;
  for (std::uint64_t k = 0; k < count && in.ok(); ++k) {
    const std::uint64_t step = in.Number();
    if (k > 0 && step == 0) in.Fail();  // each line once, rising
    line += step;
    end += in.Number();
    if (line > 0xFFFFFFFFu || end > 0xFFFFFFFFu) in.Fail();
    lines_.push_back(static_cast<std::uint32_t>(line));
    ends_.push_back(static_cast<std::uint32_t>(end));
  }
  text_ = in.Bytes();
  if (!in.ok() || (ends_.empty() ? 0 : ends_.back()) != text_.size()) {
    in.Fail();
    lines_.clear();
    ends_.clear();
    text_.clear();
    return false;
  }
  return true;
}

std::string_view UseLines::Of(std::uint32_t line) const {
  const auto at = std::lower_bound(lines_.begin(), lines_.end(), line);
  if (at == lines_.end() || *at != line) return {};
  const auto k = static_cast<std::size_t>(at - lines_.begin());
  const std::size_t from = k == 0 ? 0 : ends_[k - 1];
  return std::string_view(text_).substr(from, ends_[k] - from);
}

}  // namespace vtx::site
