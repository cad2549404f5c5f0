#include "addin/vtxide/project.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>

#include "addin/vtxide/lazarus_project.h"
#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::ide {
namespace {

enum class TokenKind { Identifier, String, Symbol, Comment, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // identifier (dotted), string value, symbol, comment body
  int line = 1;
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentStart(char c) { return IsLetter(c) || c == '&'; }
bool IsIdentPart(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
// "&" makes a name of the word after it ("&begin"); alone it is a symbol.
bool StartsIdentifier(char c, char next) { return IsLetter(c) || (c == '&' && IsLetter(next)); }

// Cuts Pascal source into tokens. Brace comments are handed out (a form name
// lives in one); the other comments and white space are skipped.
class Lexer {
 public:
  Lexer(std::string_view source, const std::string& fileName) : source_(source), fileName_(fileName) {
    // Delphi saves UTF-8 project files with a byte order mark in front.
    if (source_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw ProjectError(fileName_ + ":" + std::to_string(line) + ": " + what);
  }

  Token Next() {
    while (true) {
      SkipSpace();
      Token token;
      token.line = line_;
      if (pos_ >= source_.size()) return token;
      const char c = source_[pos_];
      if (c == '{') {
        const std::size_t end = source_.find('}', pos_ + 1);
        if (end == std::string_view::npos) Fail(token.line, "comment '{' is not closed");
        token.kind = TokenKind::Comment;
        token.text = std::string(source_.substr(pos_ + 1, end - pos_ - 1));
        Advance(end + 1);
        return token;
      }
      if (c == '(' && Peek(1) == '*') {
        const std::size_t end = source_.find("*)", pos_ + 2);
        if (end == std::string_view::npos) Fail(token.line, "comment '(*' is not closed");
        Advance(end + 2);
        continue;
      }
      if (c == '/' && Peek(1) == '/') {
        while (pos_ < source_.size() && source_[pos_] != '\n' && source_[pos_] != '\r') ++pos_;
        continue;
      }
      if (c == '\'' || c == '#') {
        token.kind = TokenKind::String;
        token.text = ReadString(token.line);
        return token;
      }
      if (StartsIdentifier(c, Peek(1))) {
        token.kind = TokenKind::Identifier;
        ReadIdentifier(token.text);
        // Dotted names (System.SysUtils) are one name.
        while (Peek(0) == '.' && StartsIdentifier(Peek(1), Peek(2))) {
          ++pos_;
          token.text += '.';
          ReadIdentifier(token.text);
        }
        return token;
      }
      token.kind = TokenKind::Symbol;
      token.text = std::string(1, c);
      ++pos_;
      return token;
    }
  }

 private:
  char Peek(std::size_t ahead) const {
    return pos_ + ahead < source_.size() ? source_[pos_ + ahead] : '\0';
  }

  void Advance(std::size_t to) {
    for (; pos_ < to; ++pos_) CountLine(pos_);
  }

  void CountLine(std::size_t at) {
    if (source_[at] == '\n' || (source_[at] == '\r' && (at + 1 >= source_.size() || source_[at + 1] != '\n'))) {
      ++line_;
    }
  }

  void SkipSpace() {
    while (pos_ < source_.size() && static_cast<unsigned char>(source_[pos_]) <= ' ') {
      CountLine(pos_);
      ++pos_;
    }
  }

  void ReadIdentifier(std::string& out) {
    if (source_[pos_] == '&') ++pos_;  // "&begin" names an identifier
    while (pos_ < source_.size() && IsIdentPart(source_[pos_]) && source_[pos_] != '&') {
      out += source_[pos_++];
    }
  }

  // The value of c as a digit of base (10 or 16); -1 when it is none.
  static int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string of quoted parts ('' inside stands for ') and #nn characters.
  std::string ReadString(int line) {
    std::string value;
    while (pos_ < source_.size()) {
      if (source_[pos_] == '\'') {
        ++pos_;
        while (true) {
          if (pos_ >= source_.size() || source_[pos_] == '\r' || source_[pos_] == '\n') {
            Fail(line, "string is not closed");
          }
          if (source_[pos_] == '\'') {
            if (Peek(1) == '\'') {
              value += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          value += source_[pos_++];
        }
      } else if (source_[pos_] == '#') {
        ++pos_;
        // #65 or, in hexadecimal, #$41.
        const bool hex = Peek(0) == '$';
        if (hex) ++pos_;
        int code = 0;
        bool digits = false;
        while (pos_ < source_.size()) {
          const int digit = DigitValue(source_[pos_], hex ? 16 : 10);
          if (digit < 0) break;
          code = code * (hex ? 16 : 10) + digit;
          ++pos_;
          digits = true;
          if (code > 255) Fail(line, "character code above 255");
        }
        if (!digits) Fail(line, "'#' without a character code");
        value += static_cast<char>(code);
      } else {
        break;
      }
    }
    return value;
  }

  std::string_view source_;
  const std::string& fileName_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

bool Is(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::Identifier && AsciiLower(token.text) == keyword;
}
bool IsSymbol(const Token& token, char symbol) {
  return token.kind == TokenKind::Symbol && token.text.size() == 1 && token.text[0] == symbol;
}

std::string Describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::String: return "a string";
    case TokenKind::Comment: return "a comment";
    default: return "'" + token.text + "'";
  }
}

// The tokens after the header, comments skipped unless asked for.
class Parser {
 public:
  Parser(std::string_view source, const std::string& projectPath, const UnitFinder& find)
      : lexer_(source, projectPath), projectPath_(projectPath), find_(find) {}

  std::vector<ProjectEntry> Parse() {
    std::vector<ProjectEntry> entries;
    Token kind = NextCode();
    if (!Is(kind, "program") && !Is(kind, "library") && !Is(kind, "package")) {
      Expected(kind, "'program', 'library' or 'package'");
    }
    const bool isPackage = Is(kind, "package");
    Token name = NextCode();
    if (name.kind != TokenKind::Identifier) Expected(name, "the project's name");
    entries.push_back({projectPath_, name.text, ""});
    Token next = NextCode();
    if (!isPackage && IsSymbol(next, '(')) {  // program Name(Input, Output);
      do next = NextCode();
      while (next.kind != TokenKind::End && !IsSymbol(next, ')'));
      if (next.kind == TokenKind::End) Expected(next, "')'");
      next = NextCode();
    }
    if (!IsSymbol(next, ';')) Expected(next, "';' after the project's name");

    next = NextCode();
    if (isPackage && Is(next, "requires")) {  // packages, not units
      SkipList();
      next = NextCode();
    }
    if (Is(next, isPackage ? "contains" : "uses")) ReadList(entries);
    return entries;
  }

 private:
  [[noreturn]] void Expected(const Token& token, const std::string& what) {
    lexer_.Fail(token.line, "expected " + what + ", found " + Describe(token));
  }

  Token NextCode() {
    Token token;
    do token = lexer_.Next();
    while (token.kind == TokenKind::Comment);
    return token;
  }

  void SkipList() {
    Token token;
    do {
      token = NextCode();
      if (token.kind != TokenKind::Identifier) Expected(token, "a package name");
      token = NextCode();
    } while (IsSymbol(token, ','));
    if (!IsSymbol(token, ';')) Expected(token, "',' or ';'");
  }

  // Name [in 'path'] [{Form}] { , ... } ;
  void ReadList(std::vector<ProjectEntry>& entries) {
    while (true) {
      Token name = NextCode();
      if (name.kind != TokenKind::Identifier) Expected(name, "a unit name");
      Token next = NextCode();
      if (Is(next, "in")) {
        Token path = NextCode();
        if (path.kind != TokenKind::String) Expected(path, "the unit's file name in quotes");
        // No file name holds a NUL ('a'#0'b.pas'): the system would read it
        // as the part before it.
        if (path.text.find('\0') != std::string::npos) lexer_.Fail(path.line, "the unit's file name holds a NUL");
        ProjectEntry entry{Resolve(path.text), name.text, ""};
        next = lexer_.Next();
        if (next.kind == TokenKind::Comment) {
          entry.formName = FormName(next.text);
          next = NextCode();
        }
        entries.push_back(std::move(entry));
      } else if (find_) {
        // The usual Lazarus form: the unit's file is found where its
        // compiler would look.
        if (std::optional<std::string> file = find_(name.text)) entries.push_back({std::move(*file), name.text, ""});
      }
      if (IsSymbol(next, ';')) return;
      if (!IsSymbol(next, ',')) Expected(next, "',' or ';'");
    }
  }

  // "Form1" or "DataModule1: TDataModule": the name before the colon.
  static std::string FormName(std::string_view comment) {
    if (!comment.empty() && comment[0] == '$') return {};  // a compiler directive
    comment = comment.substr(0, comment.find(':'));
    const auto first = comment.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = comment.find_last_not_of(" \t\r\n");
    return std::string(comment.substr(first, last - first + 1));
  }

  std::string Resolve(std::string path) const {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    std::filesystem::path resolved(path);
    if (resolved.is_relative()) {
      resolved = std::filesystem::path(projectPath_).parent_path() / resolved;
    }
    return resolved.lexically_normal().string();
  }

  Lexer lexer_;
  const std::string& projectPath_;
  const UnitFinder& find_;
};

}  // namespace

std::vector<ProjectEntry> ParseProject(std::string_view source, const std::string& projectPath,
                                       const UnitFinder& find) {
  return Parser(source, projectPath, find).Parse();
}

namespace {

// The text of projectPath, read as ReadProject says.
std::string ReadProjectText(const std::string& projectPath) {
  const std::string shown = QuotedName(projectPath);
  // Opened as every named input is, without waiting (a FIFO would block the
  // IDE), and read only when it is a regular file of a size a project can
  // have.
  InputFile file;
  if (const std::error_code ec = OpenInputFile(projectPath, file)) {
    throw ProjectError("cannot open " + shown + ": " +
                       (ec.value() == kNotRegularFile ? std::string("not a regular file") : ec.message()));
  }
  const int fd = file.fd;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (file.size > static_cast<std::int64_t>(kMaxProjectSize)) {
    throw ProjectError("cannot open " + shown + ": larger than " + std::to_string(kMaxProjectSize >> 20) +
                       " MiB, too large for a project file");
  }
  std::string text;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ProjectError("cannot read " + shown + ": " + std::strerror(errno));
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // A file that grows while it is read stops at the limit too.
    if (text.size() > kMaxProjectSize) {
      throw ProjectError("cannot open " + shown + ": larger than " + std::to_string(kMaxProjectSize >> 20) +
                         " MiB, too large for a project file");
    }
  }
  return text;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && AsciiLower(text.substr(text.size() - end.size())) == end;
}

}  // namespace

std::vector<ProjectEntry> ReadProject(const std::string& projectPath) {
  const std::string text = ReadProjectText(projectPath);
  const std::string absolute = std::filesystem::absolute(projectPath).lexically_normal().string();
  if (EndsWithIgnoringCase(absolute, ".lpi")) return ParseLazarusProject(text, absolute);
  // The folders its compiler searches: its own, then those of the Lazarus
  // project of the same name beside it.
  std::vector<std::string> folders = {std::filesystem::path(absolute).parent_path().string()};
  std::filesystem::path lpi = absolute;
  lpi.replace_extension(".lpi");
  std::error_code ec;
  if (std::filesystem::is_regular_file(lpi, ec)) {
    try {
      for (std::string& folder : LazarusSearchPaths(ReadProjectText(lpi.string()), lpi.string())) {
        folders.push_back(std::move(folder));
      }
    } catch (const ProjectError&) {
      // An .lpi that cannot be read only leaves its folders out.
    }
  }
  return ParseProject(text, absolute, [&](std::string_view unit) { return FindUnitFile(unit, folders); });
}

}  // namespace vtx::ide
