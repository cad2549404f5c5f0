// libFuzzer target: the html5 path from bytes to page, checked against plain
// readings of its rules. The first kControlBytes bytes choose the page's
// options (header, footer, theme, style sheet address, tab size, title and
// heading taken from the input), the decoder's encodings and buffer size,
// links laid over the code, the line a page stops after, and whether the
// first line is repeated past the length at which lines are lexed in slices;
// the rest is the source.
//
// Checks: the decoder gives the same lines from a path, a descriptor that
// can seek and a pipe, at every buffer size, and the lines a whole-file
// decoding by the rules gives (byte order mark, strict UTF-8 with each bad
// sequence one U+FFFD, iconv for the rest, the text ending at its first
// Ctrl-Z); the lexer's slices give the plain scan's tokens; and every page is
// well-formed: its tags nest as the page's grammar allows, every text and
// attribute is escaped, each line element holds exactly its source line (as
// the escaping rules show it), the tokens' spans are the plain scan's, the
// links are the ones given, a stopped page is the whole page's beginning and
// the observer sees each line's markup.
#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode.h"
#include "engine/html5_page.h"
#include "engine/page.h"
#include "pascal/pascal_lexer.h"

namespace {

using vtx::Token;
using vtx::TokenKind;

// The plain readings below are not what the fuzzer should explore: their
// coverage is left out, so that only the engine's steers it (and the long
// lines they read byte by byte cost no coverage calls).
#define VTX_REFERENCE __attribute__((no_sanitize("coverage")))

constexpr std::size_t kControlBytes = 10;
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

[[noreturn]] void Fail(const char* invariant) {
  std::fputs("html5_fuzz: ", stderr);
  std::fputs(invariant, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

void Check(bool holds, const char* invariant) {
  if (!holds) Fail(invariant);
}

// ---- What the page shows of a text -------------------------------------------

VTX_REFERENCE void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The well-formed UTF-8 sequence at text[at], by the table of the Unicode
// standard: its length and code point, or length 0 and in bad the bytes of
// its maximal subpart (at least 1), which stand for one U+FFFD.
struct Decoded {
  std::size_t length;
  char32_t code;
  std::size_t bad;
};

VTX_REFERENCE Decoded DecodeAt(std::string_view text, std::size_t at) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned lead = b(0);
  if (lead < 0x80) return {1, lead, 0};
  std::size_t need = 0;
  unsigned low = 0x80, high = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (at + k >= text.size() || b(k) < low || b(k) > high) return {0, 0, k};
    code = (code << 6) | (b(k) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {need, code, 0};
}

// text as the page shows it: controls other than TAB as their pictures
// (U+2400 + code, DEL U+2421), each bad UTF-8 sequence, C1 control and
// noncharacter as U+FFFD.
VTX_REFERENCE std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t plain = i;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
           static_cast<unsigned char>(text[plain]) < 0x7F) {
      ++plain;
    }
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      continue;
    }
    const Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      out += kFffd;
      i += d.bad;
      continue;
    }
    const char32_t c = d.code;
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      AppendUtf8(out, c == 0x7F ? char32_t{0x2421} : 0x2400 + c);
    } else if ((c >= 0x80 && c < 0xA0) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) {
      out += kFffd;
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

VTX_REFERENCE std::string Escaped(std::string_view text, bool attribute) {
  std::string out;
  for (const char c : Shown(text)) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

VTX_REFERENCE bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

// ---- Lines as the rules cut them ---------------------------------------------------

struct Lines {
  std::vector<std::string> text;
  std::vector<bool> ended;  // a line end followed the line
  friend bool operator==(const Lines&, const Lines&) = default;
};

// Cuts at CR, LF or CR LF; stops at the first Ctrl-Z when ctrlZ.
VTX_REFERENCE Lines CutLines(std::string_view bytes, bool ctrlZ) {
  Lines lines;
  if (ctrlZ) bytes = bytes.substr(0, bytes.find('\x1A'));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.text.emplace_back(bytes.substr(at));
      lines.ended.push_back(false);
      break;
    }
    lines.text.emplace_back(bytes.substr(at, end - at));
    lines.ended.push_back(true);
    at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

class VectorSource final : public vtx::LineSource {
 public:
  explicit VectorSource(const Lines& lines) : lines_(lines) {}
  bool ReadLine(std::string_view& line) override {
    if (next_ == lines_.text.size()) return false;
    line = lines_.text[next_++];
    return true;
  }
  bool LastLineEnded() const override { return next_ == 0 || lines_.ended[next_ - 1]; }

 private:
  const Lines& lines_;
  std::size_t next_ = 0;
};

// ---- Decoding -------------------------------------------------------------------------

constexpr const char* kEncodings[] = {
    "",          "UTF-8",     "utf8",      "cp1252",    "CP437",    "cp866",     "iso-8859-2", "8859-5",
    "KOI8-R",    "MACINTOSH", "CP1258",    "TCVN",      "SHIFT_JIS", "CP932",    "EUC-JP",     "GB18030",
    "BIG5",      "EUC-KR",    "ISO-2022-JP", "UTF-7",   "UTF-16LE", "UTF-16BE",  "UTF-16",     "UTF-32LE",
    "UCS-2",     " cp1251 ",  "no-such-code", "cp1250",
};
constexpr std::size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

// iconv's name for a known name as the decoder spells it.
std::string IconvNameOf(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "UTF8") return "UTF-8";
  if (upper.starts_with("8859-")) return "ISO-" + upper;
  return upper;
}

std::size_t UnitOf(std::string_view iconvName) {
  if (iconvName.starts_with("UTF-16") || iconvName.starts_with("UCS-2")) return 2;
  if (iconvName.starts_with("UTF-32")) return 4;
  return 1;
}

// The converters to UTF-8 the reference decoding has opened, kept for the
// whole run and closed at its end.
struct Converters {
  ~Converters() {
    for (const auto& [name, cd] : open) {
      if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
    }
  }
  std::map<std::string, iconv_t> open;
};

iconv_t Converter(const std::string& name) {
  static Converters converters;
  auto found = converters.open.find(name);
  if (found == converters.open.end()) {
    found = converters.open.emplace(name, ::iconv_open("UTF-8", name.c_str())).first;
  }
  return found->second;
}

// The whole text decoded from name at once, each sequence iconv cannot take
// as U+FFFD for one code unit.
VTX_REFERENCE std::string IconvWhole(std::string_view text, const std::string& name) {
  const iconv_t cd = Converter(name);
  Check(cd != reinterpret_cast<iconv_t>(-1), "the chosen encoding is one iconv knows");
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const std::size_t unit = UnitOf(name);
  std::string out;
  std::vector<char> room(text.size() * 8 + 64);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* to = room.data();
    std::size_t toLeft = room.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    const int error = errno;
    out.append(room.data(), room.size() - toLeft);
    if (done != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) continue;
    out += kFffd;
    const std::size_t skip = std::min(unit, inLeft);
    in += skip;
    inLeft -= skip;
  }
  char* to = room.data();
  std::size_t toLeft = room.size();
  ::iconv(cd, nullptr, nullptr, &to, &toLeft);
  out.append(room.data(), room.size() - toLeft);
  return out;
}

// Strict UTF-8 with each maximal bad subpart as one U+FFFD.
VTX_REFERENCE std::string RepairedUtf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      out += kFffd;
      i += d.bad;
    } else {
      out.append(text.substr(i, d.length));
      i += d.length;
    }
  }
  return out;
}

struct DecodeResult {
  vtx::Detection detection;
  Lines lines;
};

DecodeResult ReadAll(vtx::DecodedInput& input) {
  DecodeResult result;
  result.detection = input.detection();
  std::string_view line;
  while (input.ReadLine(line)) {
    Check(IsValidUtf8(line), "every decoded line is valid UTF-8");
    Check(line.find_first_of("\r\n") == std::string_view::npos, "a decoded line holds no line end");
    result.lines.text.emplace_back(line);
    result.lines.ended.push_back(input.LastLineEnded());
  }
  input.Close();
  return result;
}

bool SameDetection(const vtx::Detection& a, const vtx::Detection& b) {
  return a.binary == b.binary && a.encoding == b.encoding && a.markLength == b.markLength && a.reason == b.reason;
}

// What the rules say of bytes decoded under options: the detection as far
// as it can be told without the decoder's own reading of the directive, and
// the lines once the encoding is known.
void CheckDecoding(std::string_view bytes, const vtx::EncodingOptions& options, const DecodeResult& got) {
  const vtx::Detection& d = got.detection;
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t mark = 0;
  if (bytes.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    mark = 3;
  } else if (bytes.size() >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
    mark = 2;
  }
  Check(d.markLength == mark, "the byte order mark is found");
  const bool binary =
      mark != 2 && std::memchr(bytes.data(), 0, std::min(bytes.size(), vtx::kBinaryProbe)) != nullptr;
  Check(d.binary == binary, "binary means a NUL in the probe and no UTF-16 mark");
  if (binary) {
    Check(got.lines.text.empty(), "a binary file gives no lines");
    return;
  }
  const std::string_view text = bytes.substr(mark);
  const std::size_t ctrlZ = bytes.find('\x1A');
  const bool textIsUtf8 = IsValidUtf8(bytes.substr(0, ctrlZ));
  switch (d.reason) {
    case vtx::EncodingReason::kByteOrderMark:
      Check(mark > 0, "a mark decides only where there is one");
      break;
    case vtx::EncodingReason::kForced:
      Check(mark == 0 && !options.forced.empty() && vtx::IsKnownEncoding(options.forced),
            "a forced encoding decides when it is known and there is no mark");
      Check(d.encoding == IconvNameOf(options.forced), "the forced encoding is the one chosen");
      break;
    case vtx::EncodingReason::kDirective:
      Check(mark == 0 && (options.forced.empty() || !vtx::IsKnownEncoding(options.forced)),
            "a directive decides only without a mark or a known forced encoding");
      break;
    case vtx::EncodingReason::kValidUtf8:
      Check(mark == 0 && textIsUtf8 && d.encoding == "UTF-8", "valid UTF-8 decides only for valid UTF-8");
      break;
    case vtx::EncodingReason::kLegacy:
      Check(mark == 0 && !textIsUtf8, "the legacy code page is taken only for text that is not UTF-8");
      Check(d.encoding == (vtx::IsKnownEncoding(options.legacy) ? IconvNameOf(options.legacy) : "CP1252"),
            "the legacy code page is the one asked for, or cp1252");
      break;
  }
  std::string decoded;
  if (d.reason == vtx::EncodingReason::kValidUtf8) {
    decoded.assign(text);
  } else if (d.encoding == "UTF-8") {
    decoded = RepairedUtf8(text);
  } else {
    decoded = IconvWhole(text, d.encoding);
  }
  if (!(CutLines(decoded, true) == got.lines)) Fail("the decoder's lines are the whole-file decoding's");
}

// A memory file holding the input, reused from input to input.
int MemoryFile(std::string_view bytes) {
  static const int fd = ::memfd_create("html5_fuzz", MFD_CLOEXEC);
  Check(fd >= 0, "memfd_create");
  Check(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0, "emptying the memory file");
  Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "writing the memory file");
  Check(::lseek(fd, 0, SEEK_SET) == 0, "rewinding the memory file");
  return fd;
}

void FuzzDecoding(std::string_view bytes, const vtx::EncodingOptions& options, std::size_t smallBuffer) {
  const int fd = MemoryFile(bytes);
  // By path (a regular file of known size), by a descriptor that can seek,
  // through a pipe that cannot: the same lines at buffer sizes that look for
  // the directive in the same head.
  vtx::DecodedInput small(smallBuffer);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Check(!small.Open(path, options), "opening the memory file by path");
  const DecodeResult byPath = ReadAll(small);
  CheckDecoding(bytes, options, byPath);

  Check(::lseek(fd, 0, SEEK_SET) == 0, "rewinding the memory file");
  vtx::DecodedInput probe(vtx::kBinaryProbe);
  probe.Attach(fd, "fuzz", options);
  const DecodeResult bySeeking = ReadAll(probe);
  if (!SameDetection(byPath.detection, bySeeking.detection) || !(byPath.lines == bySeeking.lines)) {
    Fail("a path and a descriptor give the same lines at any buffer size");
  }

  int pipeFds[2];
  Check(::pipe2(pipeFds, O_CLOEXEC) == 0, "pipe2");
  const bool fits = ::fcntl(pipeFds[1], F_SETPIPE_SZ, static_cast<int>(bytes.size() + 1)) >= static_cast<int>(bytes.size());
  if (fits) {
    Check(::write(pipeFds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "filling the pipe");
    ::close(pipeFds[1]);
    // The same object again: a converter kept from the last file starts afresh.
    small.Attach(pipeFds[0], "pipe", options);
    const DecodeResult byPipe = ReadAll(small);
    if (!SameDetection(byPath.detection, byPipe.detection) || !(byPath.lines == byPipe.lines)) {
      Fail("a pipe gives the lines a file gives");
    }
  } else {
    ::close(pipeFds[1]);
  }
  ::close(pipeFds[0]);

  // A buffer larger than the probe looks for the directive further on; its
  // lines still follow the rules for what it decided.
  Check(::lseek(fd, 0, SEEK_SET) == 0, "rewinding the memory file");
  vtx::DecodedInput large(std::size_t{1} << 16);
  large.Attach(fd, "fuzz", options);
  CheckDecoding(bytes, options, ReadAll(large));
}

// ---- Lexing ---------------------------------------------------------------------------

// tokens with neighbours of one kind joined, as slices may give them.
VTX_REFERENCE std::vector<Token> Joined(const std::vector<Token>& tokens) {
  std::vector<Token> joined;
  for (const Token& t : tokens) {
    if (!joined.empty() && joined.back().kind == t.kind && joined.back().begin + joined.back().length == t.begin) {
      joined.back().length += t.length;
    } else {
      joined.push_back(t);
    }
  }
  return joined;
}

// The plain scan's tokens of every line; the slices of a second lexer (of
// budget tokens each) must give the same, line after line.
std::vector<std::vector<Token>> LexLines(const Lines& lines, std::size_t budget) {
  vtx::PascalLexer plain;
  vtx::PascalLexer sliced;
  std::vector<std::vector<Token>> all;
  std::vector<Token> slices;
  for (const std::string& line : lines.text) {
    std::vector<Token> tokens;
    plain.LexPlain(line, tokens);
    std::size_t at = 0;
    for (const Token& t : tokens) {
      Check(t.begin == at && t.length > 0, "tokens cover the line in order, none empty");
      at += t.length;
    }
    Check(at == line.size(), "tokens cover the whole line");
    slices.clear();
    // A line long enough to be lexed in slices by the page writer is cut
    // into fewer, larger ones here too.
    const std::size_t tokensPerSlice = line.size() > vtx::kLongLine ? budget << 10 : budget;
    std::size_t rounds = 0;
    while (!sliced.LexSlice(line, slices, tokensPerSlice)) Check(++rounds <= line.size() + 1, "slices end");
    if (Joined(slices) != tokens) Fail("slices give the plain scan's tokens");
    all.push_back(std::move(tokens));
  }
  return all;
}

// ---- Links --------------------------------------------------------------------------

// Links chosen by the input for each line: in order, at the boundaries of
// characters (a token's edge or an ASCII byte), some of no length, some
// running past their token or over the next link.
class FuzzLinks final : public vtx::LineDecorator {
 public:
  FuzzLinks(std::string_view choices, std::string_view hrefs) : choices_(choices), hrefs_(hrefs) {}

  void LinksOf(std::int64_t index, std::string_view line, const std::vector<Token>& tokens,
               std::vector<vtx::CodeLink>& links) override {
    std::vector<std::size_t> edges;
    for (const Token& t : tokens) edges.push_back(t.begin);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (static_cast<unsigned char>(line[i]) < 0x80) edges.push_back(i);
    }
    edges.push_back(line.size());
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<vtx::CodeLink>& mine = given[index];
    mine.clear();
    std::size_t from = 0;  // index into edges
    for (int n = Next() % 5; n > 0 && from < edges.size(); --n) {
      from += Next() % 4;
      if (from >= edges.size()) break;
      const std::size_t to = std::min(edges.size() - 1, from + Next() % 4);
      const std::size_t hrefAt = Next() % (hrefs_.size() + 1);
      const std::string_view href = hrefs_.substr(hrefAt, Next() % 12);
      const auto kind = static_cast<vtx::CodeLink::Kind>(Next() % 3);
      mine.push_back({edges[from], edges[to] - edges[from], href, kind});
    }
    links = mine;
  }

  // From the start again: the same links for the same lines.
  void Rewind() {
    next_ = 0;
    given.clear();
  }

  std::map<std::int64_t, std::vector<vtx::CodeLink>> given;

 private:
  unsigned Next() {
    if (choices_.empty()) return 0;
    return static_cast<unsigned char>(choices_[next_++ % choices_.size()]);
  }

  std::string_view choices_;
  std::string_view hrefs_;
  std::size_t next_ = 0;
};

// ---- Reading a page back ------------------------------------------------------------------

std::string_view ClassOf(TokenKind kind) { return vtx::TokenClass(kind); }

struct Segment {
  std::string cls;  // empty: text outside any token span
  std::string text;
  friend bool operator==(const Segment&, const Segment&) = default;
};

struct LinkSeen {
  std::string cls;
  std::string href;
  std::string text;
  friend bool operator==(const LinkSeen&, const LinkSeen&) = default;
};

struct LineSeen {
  std::size_t begin = 0;  // the line element in the page
  std::size_t end = 0;
  std::string text;  // unescaped
  bool ended = false;
  std::vector<Segment> segments;
  std::vector<LinkSeen> links;
};

void AddText(std::vector<Segment>& segments, const std::string& cls, std::string_view text) {
  if (!segments.empty() && segments.back().cls == cls && cls.empty()) {
    segments.back().text.append(text);
  } else {
    segments.push_back({cls, std::string(text)});
  }
}

VTX_REFERENCE bool StartsAt(std::string_view page, std::size_t at, std::string_view part) {
  return page.substr(at, part.size()) == part;
}

// Reads escaped text up to the next '<' (or end): the unescaped text, or a
// failure for a raw '>', a '&' that starts no reference the page uses, or a
// byte the page never writes raw.
VTX_REFERENCE std::string Unescape(std::string_view page, std::size_t& at, std::size_t end, bool attribute) {
  std::string text;
  while (at < end && page[at] != '<' && !(attribute && page[at] == '"')) {
    const char c = page[at];
    if (c == '&') {
      constexpr std::string_view kReferences[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
      constexpr char kMeaning[] = {'&', '<', '>', '"'};
      bool known = false;
      for (std::size_t k = 0; k < 4 && !known; ++k) {
        if (StartsAt(page, at, kReferences[k]) && (attribute || k < 3)) {
          text += kMeaning[k];
          at += kReferences[k].size();
          known = true;
        }
      }
      Check(known, "every & starts a character reference");
      continue;
    }
    Check(c != '>', "no raw > in text");
    const auto u = static_cast<unsigned char>(c);
    Check((u >= 0x20 && u != 0x7F) || c == '\t' || (c == '\n' && !attribute), "no raw control character");
    std::size_t run = at + 1;
    while (run < end && static_cast<unsigned char>(page[run]) >= 0x20 && page[run] != 0x7F && page[run] != '<' &&
           page[run] != '>' && page[run] != '&' && page[run] != '"') {
      ++run;
    }
    text.append(page.substr(at, run - at));
    at = run;
  }
  return text;
}

// Reads a tag's quoted attribute value starting at at (after the quote).
std::string AttributeValue(std::string_view page, std::size_t& at) {
  std::string value = Unescape(page, at, page.size(), true);
  Check(at < page.size() && page[at] == '"', "an attribute value ends in its quote");
  ++at;
  return value;
}

// Reads the line elements of the code from at; stops at the first text that
// is not one (the end of the code, or of a stopped page). segments: keep
// each line's token spans.
VTX_REFERENCE std::vector<LineSeen> ReadLineElements(std::string_view page, std::size_t& at, bool segments) {
  std::vector<LineSeen> lines;
  // The lines stand in blocks of 64, each a span of its own.
  constexpr std::string_view kBlockOpen = "<span class=\"vt-blk\">";
  constexpr std::string_view kBlockBetween = "</span><span class=\"vt-blk\">";
  for (std::int64_t number = 1;; ++number) {
    const std::string id = std::to_string(number);
    const std::string start = "<span id=\"L" + id + "\"><a href=\"#L" + id +
                              "\" tabindex=\"-1\" aria-hidden=\"true\" data-n=\"" + id + "\"></a>";
    if ((number - 1) % 64 == 0) {
      const std::string_view block = number == 1 ? kBlockOpen : kBlockBetween;
      if (!StartsAt(page, at, std::string(block) + start)) {
        if (number > 1) {
          Check(StartsAt(page, at, "</span>"), "the last block ends after its last line");
          at += 7;
        }
        break;
      }
      at += block.size();
    } else if (!StartsAt(page, at, start)) {
      Check(StartsAt(page, at, "</span>"), "the last block ends after its last line");
      at += 7;
      break;
    }
    LineSeen line;
    line.begin = at;
    at += start.size();
    std::string cls;   // the open token span's class
    bool inToken = false;
    bool inLink = false;
    LinkSeen link;
    for (;;) {
      Check(at < page.size(), "a line element ends");
      if (page[at] != '<') {
        const std::string text = Unescape(page, at, page.size(), false);
        const std::size_t newline = text.find('\n');
        if (newline != std::string::npos) {
          Check(newline + 1 == text.size() && !inToken && !inLink && StartsAt(page, at, "</span>"),
                "a line end stands only right before the end of its line element");
          line.ended = true;
        }
        const std::string_view shown = std::string_view(text).substr(0, newline);
        line.text.append(shown);
        if (!segments) {
        } else if (inToken) {
          line.segments.back().text.append(shown);
        } else {
          AddText(line.segments, {}, shown);
        }
        if (inLink) link.text.append(shown);
        continue;
      }
      if (StartsAt(page, at, "</span>")) {
        at += 7;
        Check(!inLink, "a link closes before its span");
        if (!inToken) break;  // the line element's end
        inToken = false;
        continue;
      }
      if (StartsAt(page, at, "</a>")) {
        at += 4;
        Check(inLink, "a link closes only after it opened");
        inLink = false;
        line.links.push_back(link);
        continue;
      }
      if (StartsAt(page, at, "<span class=\"")) {
        at += 13;
        Check(!inToken && !inLink, "token spans do not nest");
        cls = AttributeValue(page, at);
        Check(StartsAt(page, at, ">"), "a span's tag ends");
        ++at;
        bool known = false;
        for (unsigned k = 1; k <= static_cast<unsigned>(TokenKind::kAsm); ++k) {
          known = known || cls == ClassOf(static_cast<TokenKind>(k));
        }
        Check(known, "a span's class is a token class");
        inToken = true;
        if (segments) line.segments.push_back({cls, {}});
        continue;
      }
      if (StartsAt(page, at, "<a class=\"")) {
        at += 10;
        Check(!inLink, "links do not nest");
        link = {};
        link.cls = AttributeValue(page, at);
        Check(link.cls == "vt-ref" || link.cls == "vt-def" || link.cls == "vt-file", "a link's class");
        Check(StartsAt(page, at, " href=\""), "a link's address");
        at += 7;
        link.href = AttributeValue(page, at);
        Check(StartsAt(page, at, ">"), "a link's tag ends");
        ++at;
        inLink = true;
        continue;
      }
      Fail("only spans and links inside a line element");
    }
    line.end = at;
    lines.push_back(std::move(line));
  }
  return lines;
}

struct PageSpec {
  const vtx::Html5Options* options;
  const vtx::Html5Extras* extras;
  std::string_view title;
  std::string_view heading;
};

// Checks the frame of a whole page and reads its line elements (with their
// token spans when segments).
std::vector<LineSeen> ReadPage(std::string_view page, const PageSpec& spec, bool segments = true) {
  Check(IsValidUtf8(page), "a page is valid UTF-8");
  const vtx::Html5Options& options = *spec.options;
  const std::string open = "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"" +
                           std::string(vtx::ThemeName(options.theme)) + "\">\n<head>\n";
  Check(page.starts_with(open), "a page opens with its theme");
  Check(page.find("<title>" + Escaped(spec.title, false) + "</title>\n") != std::string_view::npos,
        "the title is escaped");
  if (options.cssUrl.empty()) {
    Check(page.find("<style>\n" + std::string(vtx::DefaultStyleSheet())) != std::string_view::npos,
          "the default sheet is embedded");
  } else {
    Check(page.find("<link rel=\"stylesheet\" href=\"" + Escaped(options.cssUrl, true) + "\">\n") !=
              std::string_view::npos,
          "the sheet's address is escaped");
  }
  const std::size_t body = page.find("</head>\n<body>\n");
  Check(body != std::string_view::npos, "a page has a body");
  const std::string heading = "<h1 class=\"vt-path\">" +
                              (spec.extras->heading.empty() ? Escaped(spec.heading, false)
                                                            : std::string(spec.extras->heading)) +
                              "</h1>\n";
  Check((page.find(heading, body) != std::string_view::npos) == options.header, "the heading only with header");
  const std::string code =
      "<main id=\"vt-main\"><div class=\"highlight\" style=\"--vt-tab-size:" + std::to_string(options.tabSize) + "\"><pre><code>";
  std::size_t at = page.find(code, body);
  Check(at != std::string_view::npos, "the code's frame and tab size");
  at += code.size();
  std::vector<LineSeen> lines = ReadLineElements(page, at, segments);
  Check(StartsAt(page, at, "</code></pre></div></main>\n"), "the code ends after its last line");
  Check((page.find("<footer class=\"vt-footer\">", at) != std::string_view::npos) == options.footer,
        "the footer only with footer");
  Check(page.ends_with("</body>\n</html>\n"), "a page ends with the document");
  return lines;
}

// The segments a line's tokens make, each token's text escaped on its own
// as the writer escapes it.
std::vector<Segment> ExpectedSegments(std::string_view line, const std::vector<Token>& tokens) {
  std::vector<Segment> segments;
  for (const Token& t : tokens) {
    const std::string shown = Shown(line.substr(t.begin, t.length));
    if (t.kind == TokenKind::kText) {
      AddText(segments, {}, shown);
    } else {
      segments.push_back({std::string(ClassOf(t.kind)), shown});
    }
  }
  return segments;
}

std::vector<Segment> WithoutEmpty(std::vector<Segment> segments) {
  std::erase_if(segments, [](const Segment& s) { return s.cls.empty() && s.text.empty(); });
  return segments;
}

// The links a line shows of those given: the writer leaves out those of no
// length and those that start before the end of the one before, and cuts
// each to the token it starts in.
std::vector<LinkSeen> ExpectedLinks(std::string_view line, const std::vector<Token>& tokens,
                                    const std::vector<vtx::CodeLink>& given) {
  constexpr const char* kClasses[] = {"vt-ref", "vt-def", "vt-file"};
  std::vector<LinkSeen> links;
  std::size_t lastEnd = 0;
  for (const vtx::CodeLink& link : given) {
    if (link.length == 0 || link.begin < lastEnd || link.begin >= line.size()) continue;
    std::size_t tokenEnd = line.size();
    for (const Token& t : tokens) {
      if (link.begin >= t.begin && link.begin < t.begin + t.length) tokenEnd = t.begin + t.length;
    }
    const std::size_t end = std::min(link.begin + link.length, tokenEnd);
    links.push_back({kClasses[static_cast<int>(link.kind)], Shown(link.href),
                     Shown(line.substr(link.begin, end - link.begin))});
    lastEnd = end;
  }
  return links;
}

class StringParts final : public vtx::PartSink {
 public:
  void WritePart(std::string_view part) override { text.append(part); }
  std::string text;
};

// Keeps each line's markup as the observer hears it, and stops after line
// stopAfter.
class Watch final : public vtx::LineObserver {
 public:
  explicit Watch(std::int64_t stopAfter) : stopAfter_(stopAfter) {}
  void OnLine(std::int64_t index, std::string_view, std::string_view html, bool& stop) override {
    Check(index == static_cast<std::int64_t>(seen.size()), "the observer hears of every line in order");
    seen.emplace_back(html);
    if (index == stopAfter_) stop = true;
  }
  std::vector<std::string> seen;

 private:
  std::int64_t stopAfter_;
};

void FuzzPage(const Lines& lines, const std::vector<std::vector<Token>>& tokens, const PageSpec& spec,
              FuzzLinks* links, std::int64_t stopAfter) {
  vtx::PascalLexer lexer;
  vtx::Html5Extras extras = *spec.extras;
  extras.decorator = links;
  PageSpec withLinks = spec;
  withLinks.extras = &extras;

  VectorSource source(lines);
  StringParts page;
  Watch watch(-1);
  bool stop = false;
  Check(vtx::WriteHtml5Page(lexer, source, page, spec.title, spec.heading, stop, *spec.options, &watch, extras),
        "a page that is not stopped is whole");
  bool sliced = false;  // a line the writer lexes in slices: its spans are not the plain scan's
  for (const std::string& line : lines.text) sliced = sliced || line.size() > vtx::kLongLine;
  const std::vector<LineSeen> seen = ReadPage(page.text, withLinks, !sliced);
  Check(seen.size() == lines.text.size(), "one line element per source line");
  Check(watch.seen.size() == lines.text.size(), "the observer hears of every line");
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::string& line = lines.text[i];
    const LineSeen& element = seen[i];
    if (element.text != Shown(line)) Fail("a line element holds its line, escaped");
    Check(element.ended == lines.ended[i], "a line ends in a line end where the source's did");
    const std::string_view markup = std::string_view(page.text).substr(element.begin, element.end - element.begin);
    Check(markup.ends_with(watch.seen[i]), "the observer hears the line's markup");
    if (line.size() > vtx::kLongLine) {
      Check(element.links.empty(), "a line lexed in slices has no links");
      continue;
    }
    if (sliced) continue;  // its spans were not kept
    if (WithoutEmpty(element.segments) != WithoutEmpty(ExpectedSegments(line, tokens[i]))) {
      Fail("a line's spans are its tokens");
    }
    std::vector<LinkSeen> expected;
    if (links) {
      const auto given = links->given.find(static_cast<std::int64_t>(i));
      Check(given != links->given.end(), "the decorator is asked for every line lexed whole");
      expected = ExpectedLinks(line, tokens[i], given->second);
    }
    if (element.links != expected) Fail("a line's links are those given, cut to their tokens");
  }

  // The same page again, from the same lexer: the same bytes. Stopped after
  // a line: the beginning of the whole page up to that line's end. (Not for
  // a page with a line lexed in slices, which costs too much to write thrice.)
  if (sliced) return;
  VectorSource again(lines);
  StringParts second;
  stop = false;
  if (links) links->Rewind();
  vtx::WriteHtml5Page(lexer, again, second, spec.title, spec.heading, stop, *spec.options, nullptr, extras);
  Check(second.text == page.text, "a page is the same when written again");
  if (stopAfter >= 0 && static_cast<std::size_t>(stopAfter) < lines.text.size()) {
    VectorSource cut(lines);
    StringParts stopped;
    Watch stopper(stopAfter);
    stop = false;
    if (links) links->Rewind();
    Check(!vtx::WriteHtml5Page(lexer, cut, stopped, spec.title, spec.heading, stop, *spec.options, &stopper, extras),
          "a stopped page says so");
    const std::size_t end = seen[static_cast<std::size_t>(stopAfter)].end;
    Check(stopped.text == std::string_view(page.text).substr(0, end), "a stopped page is the whole page's start");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  const auto control = [&](std::size_t k) { return static_cast<unsigned>(data[k]); };
  std::string_view rest(reinterpret_cast<const char*>(data) + kControlBytes, size - kControlBytes);

  const unsigned flags = control(0);
  vtx::Html5Options options;
  options.header = (flags & 1) != 0;
  options.footer = (flags & 2) != 0;
  options.theme = static_cast<vtx::Theme>((flags >> 2) % 3);
  constexpr unsigned kTabSizes[] = {8, 4, 2, 1, 0, 3, 16, 4294967295u};
  options.tabSize = kTabSizes[control(1) % 8];
  // Title, heading and style sheet address: short pieces of the input.
  const std::size_t titleSize = std::min<std::size_t>(control(2) % 24, rest.size());
  const std::string_view title = rest.substr(0, titleSize);
  const std::string_view heading = (flags & 16) != 0 ? rest.substr(0, titleSize / 2) : title;
  if ((flags & 32) != 0) options.cssUrl.assign(rest.substr(titleSize / 3, control(3) % 24));
  vtx::Html5Extras extras;
  if ((flags & 64) != 0) {
    extras.bar = "<nav class=\"vt-bar\">bar</nav>";
    extras.scripts = "<script src=\"x.js\"></script>";
    extras.heading = "<a href=\"index.html\">top</a> / <b>here</b>";
  }

  vtx::EncodingOptions encoding;
  encoding.forced = kEncodings[control(4) % kEncodingCount];
  encoding.legacy = kEncodings[control(5) % kEncodingCount];
  if (encoding.legacy.empty()) encoding.legacy = "cp1252";
  const std::size_t smallBuffer = 1 + control(6) * 37 % vtx::kBinaryProbe;
  const std::size_t budget = 1 + control(7) % 24;
  const std::int64_t stopAfter = control(8) < 128 ? static_cast<std::int64_t>(control(8) % 16) : -1;
  const bool linked = (control(9) & 1) != 0;
  const bool longLine = (control(9) & 0xFE) == 0x3E;  // one input in 128

  // The source: the rest, or its first line repeated past the length at
  // which lines are lexed in slices, then the rest.
  std::string repeated;
  std::string_view source = rest;
  if (longLine) {
    const std::string_view first = rest.substr(0, rest.find_first_of("\r\n"));
    if (!first.empty()) {
      while (repeated.size() <= vtx::kLongLine) repeated += first;
      repeated.append(rest.substr(first.size()));
      source = repeated;
    }
  }

  if (!longLine) FuzzDecoding(source, encoding, smallBuffer);

  // Pages of raw lines (no Ctrl-Z rule, any bytes): every escaping rule.
  const Lines lines = CutLines(source, false);
  const std::vector<std::vector<Token>> tokens = LexLines(lines, budget);
  const PageSpec spec{&options, &extras, title, heading};
  FuzzLinks links(std::string_view(reinterpret_cast<const char*>(data), kControlBytes), rest);
  FuzzPage(lines, tokens, spec, linked ? &links : nullptr, stopAfter);

  // The page of the decoded source, as velltext makes it: valid UTF-8 and
  // the decoded lines as its text.
  if (!longLine) {
    const int fd = MemoryFile(source);
    vtx::DecodedInput input(smallBuffer);
    input.Attach(fd, "fuzz", encoding);
    vtx::PascalLexer lexer;
    StringParts page;
    bool stop = false;
    vtx::WriteHtml5Page(lexer, input, page, title, heading, stop, options, nullptr, extras);
    input.Close();
    Check(::lseek(fd, 0, SEEK_SET) == 0, "rewinding the memory file");
    vtx::DecodedInput again(smallBuffer);
    again.Attach(fd, "fuzz", encoding);
    const DecodeResult decoded = ReadAll(again);
    const std::vector<LineSeen> seen = ReadPage(page.text, spec);
    Check(seen.size() == decoded.lines.text.size(), "one line element per decoded line");
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].text != Shown(decoded.lines.text[i])) Fail("a decoded line's element holds it");
    }
  }
  return 0;
}
