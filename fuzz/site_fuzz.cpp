// libFuzzer target: the site's declaration scanner, cross-reference index
// and link resolver over a small tree in memory. The first kControlBytes
// bytes choose how many files the rest makes (split at form feeds, else into
// equal runs of lines) and the path each file has in the tree; the files are
// sources of any bytes, cut into lines as the decoder cuts them.
//
// Checks: every index an outline holds points into it and every place lies
// on its line; a scan that collects references finds the very outline of
// one that does not; the index's answers (uses and include targets, the
// includer, a routine's other half, a unit by name) name files and
// declarations that exist and fit the question; every reference resolves to
// a declaration that exists (a declaration's own name to itself); two
// indexes of one tree answer alike, a bare name resolves alike whatever was
// resolved before it, and links between the tree's pages lead where they
// should once a browser resolves them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "engine/paths.h"
#include "site/site_html.h"
#include "site/site_index.h"

namespace {

using vtx::kNoIndex;

constexpr std::size_t kControlBytes = 5;
constexpr std::size_t kMaxFiles = 4;
// Bare names resolved a second time by a fresh resolver, per file.
constexpr std::size_t kFreshChecks = 48;

[[noreturn]] void Fail(const char* invariant) {
  std::fputs("site_fuzz: ", stderr);
  std::fputs(invariant, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

void Check(bool holds, const char* invariant) {
  if (!holds) Fail(invariant);
}

// Paths a file of the tree may have: units with and without folders, two
// files of one name, include files, programs and packages, and names that
// need encoding in a link.
constexpr std::string_view kPaths[] = {
    "Unit1.pas",   "Unit2.pas",     "sub/Unit1.pas", "sub/Unit3.pas", "inc/Defs.inc", "Defs.inc",
    "Main.dpr",    "a b/Od#d.pp",   "Pkg.dpk",       "x/y/Deep.pas",  "Lib.lpr",      "c:odd.pas",
    "sub/Main.inc", "%41/100%.pas", "Unit2.inc",     "x/Unit2.pas",
};
constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];
constexpr std::string_view kFolders[] = {"", "lib/", "other/", "a/b/", "rtl/unix/", "rtl/win/"};
constexpr std::size_t kFolderCount = sizeof kFolders / sizeof kFolders[0];

// Lines at CR, LF or CR LF, up to the first Ctrl-Z, as a source's are read.
std::vector<std::string> CutLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\x1A') break;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
      lines.push_back(std::move(line));
      line.clear();
      open = false;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

// The files of the tree: the pieces between form feeds, or, with a single
// piece, count runs of its lines.
std::vector<std::string_view> SplitFiles(std::string_view rest, std::size_t count) {
  std::vector<std::string_view> files;
  std::size_t start = 0;
  while (files.size() + 1 < kMaxFiles) {
    const std::size_t feed = rest.find('\f', start);
    if (feed == std::string_view::npos) break;
    files.push_back(rest.substr(start, feed - start));
    start = feed + 1;
  }
  files.push_back(rest.substr(start));
  if (files.size() > 1 || count == 1) return files;
  files.clear();
  std::size_t at = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    std::size_t end = k == count ? rest.size() : rest.size() * k / count;
    while (end < rest.size() && rest[end] != '\n') ++end;
    end = std::max(end, at);
    files.push_back(rest.substr(at, end - at));
    at = end;
  }
  return files;
}

struct Scanned {
  vtx::Outline outline;
  std::vector<vtx::Reference> refs;
  std::vector<std::size_t> refsPerLine;
};

Scanned Scan(const std::vector<std::string>& lines, bool collect) {
  vtx::PascalLexer lexer;
  vtx::OutlineScanner scanner;
  std::vector<vtx::Token> tokens;
  Scanned scanned;
  for (const std::string& line : lines) {
    tokens.clear();
    lexer.Lex(line, tokens);
    const std::size_t before = scanned.refs.size();
    scanner.Line(line, tokens, collect ? &scanned.refs : nullptr);
    scanned.refsPerLine.push_back(scanned.refs.size() - before);
  }
  scanned.outline = scanner.Take();
  return scanned;
}

bool SameOutline(const vtx::Outline& a, const vtx::Outline& b) {
  if (a.kind != b.kind || a.name != b.name || a.lines != b.lines || a.scopes.size() != b.scopes.size() ||
      a.declarations.size() != b.declarations.size() || a.uses.size() != b.uses.size() ||
      a.includes.size() != b.includes.size() || a.withs.size() != b.withs.size() ||
      a.branches.size() != b.branches.size() || a.mode != b.mode) {
    return false;
  }
  for (std::size_t i = 0; i < a.withs.size(); ++i) {
    const vtx::WithStatement& x = a.withs[i];
    const vtx::WithStatement& y = b.withs[i];
    if (x.parent != y.parent || x.items != y.items || x.known != y.known) return false;
  }
  for (std::size_t i = 0; i < a.scopes.size(); ++i) {
    const vtx::Scope& x = a.scopes[i];
    const vtx::Scope& y = b.scopes[i];
    if (x.kind != y.kind || x.parent != y.parent || x.owner != y.owner) return false;
  }
  for (std::size_t i = 0; i < a.declarations.size(); ++i) {
    const vtx::Declaration& x = a.declarations[i];
    const vtx::Declaration& y = b.declarations[i];
    if (x.name != y.name || x.kind != y.kind || x.at != y.at || x.scope != y.scope || x.members != y.members ||
        x.qualifier != y.qualifier || x.typeName != y.typeName || x.body != y.body || x.form != y.form ||
        x.optional != y.optional || x.overload != y.overload || x.isDefault != y.isDefault || x.branch != y.branch ||
        x.resultLines != y.resultLines) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.uses.size(); ++i) {
    const vtx::UsesEntry& x = a.uses[i];
    const vtx::UsesEntry& y = b.uses[i];
    if (x.name != y.name || x.at != y.at || x.length != y.length || x.inPath != y.inPath || x.inAt != y.inAt ||
        x.inLength != y.inLength || x.scope != y.scope) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.includes.size(); ++i) {
    const vtx::IncludeEntry& x = a.includes[i];
    const vtx::IncludeEntry& y = b.includes[i];
    if (x.name != y.name || x.at != y.at || x.length != y.length || x.scope != y.scope) return false;
  }
  return true;
}

// True when [at, at + length) lies on the lines.
bool OnLine(const std::vector<std::string>& lines, vtx::SourcePos at, std::size_t length) {
  return at.line < lines.size() && at.column + length <= lines[at.line].size();
}

void CheckOutline(const std::vector<std::string>& lines, const Scanned& scanned) {
  const vtx::Outline& o = scanned.outline;
  Check(o.lines == lines.size(), "an outline counts the lines read");
  const std::size_t scopes = o.scopes.size();
  const std::size_t decls = o.declarations.size();
  Check(scopes > 0 && o.scopes[0].parent == kNoIndex, "the first section has no parent");
  for (std::size_t s = 0; s < scopes; ++s) {
    const vtx::Scope& scope = o.scopes[s];
    Check(s == 0 || (scope.parent != kNoIndex && scope.parent < s), "a scope's parent is an earlier scope");
    if (scope.owner != kNoIndex) {
      Check(scope.owner < decls && o.declarations[scope.owner].members == s,
            "a scope's owner is the declaration that opens it");
    }
  }
  vtx::SourcePos last;
  for (std::size_t d = 0; d < decls; ++d) {
    const vtx::Declaration& decl = o.declarations[d];
    Check(decl.scope < scopes, "a declaration's scope exists");
    Check(decl.members == kNoIndex || (decl.members < scopes && o.scopes[decl.members].owner == d),
          "the scope a declaration opens is owned by it");
    Check(OnLine(lines, decl.at, 0), "a declaration's place is on its line");
    Check(!(decl.at < last), "declarations come in source order");
    last = decl.at;
  }
  for (const vtx::UsesEntry& entry : o.uses) {
    Check(entry.scope < scopes, "a uses entry's section exists");
    Check(OnLine(lines, entry.at, entry.length), "a uses entry lies on its line");
    if (!entry.inPath.empty()) {
      Check(OnLine(lines, entry.inAt, entry.inLength) && entry.inLength >= 2 &&
                lines[entry.inAt.line][entry.inAt.column] == '\'',
            "an in clause's string lies on its line");
    }
  }
  for (std::size_t b = 0; b < o.branches.size(); ++b) {
    Check(o.branches[b].parent == kNoIndex || o.branches[b].parent < b, "a branch's parent comes before it");
  }
  for (const vtx::Declaration& decl : o.declarations) {
    Check(decl.branch == kNoIndex || decl.branch < o.branches.size(), "a declaration's branch exists");
  }
  for (std::size_t w = 0; w < o.withs.size(); ++w) {
    Check(o.withs[w].parent == kNoIndex || o.withs[w].parent < w, "a with statement's parent comes before it");
    Check(o.withs[w].known <= o.withs[w].items, "a with statement knows at most its expressions");
  }
  for (const vtx::IncludeEntry& entry : o.includes) {
    Check(entry.scope < scopes, "an include's scope exists");
    Check(OnLine(lines, entry.at, entry.length), "an include's name lies on its line");
  }
  std::size_t next = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::size_t end = 0;
    for (std::size_t k = 0; k < scanned.refsPerLine[l]; ++k, ++next) {
      const vtx::Reference& ref = scanned.refs[next];
      Check(ref.at.line == l && ref.length > 0 && OnLine(lines, ref.at, ref.length), "a reference lies on its line");
      Check(ref.at.column >= end, "a line's references come in order, none over another");
      end = ref.at.column + ref.length;
      Check(ref.scope < scopes, "a reference's scope exists");
      Check((ref.withId == kNoIndex || ref.withId < o.withs.size()) && (ref.withOf == kNoIndex || ref.withOf < o.withs.size()),
            "a reference's with statements exist");
      for (std::size_t k = 0; k < std::min<std::size_t>(ref.args, vtx::kKnownArgs); ++k) {
        if (ref.args == vtx::kUnknownArgs) break;
        Check(ref.argKinds[k] != vtx::ArgKind::kName || ref.argAt[k] < lines[l].size(),
              "a call's named argument stands on its line");
      }
      if (ref.role == vtx::RefRole::kDeclaration) {
        Check(ref.decl < decls && o.declarations[ref.decl].at == ref.at,
              "a declaration's name refers to that declaration, where it stands");
      }
    }
  }
}

bool SameName(std::string_view a, std::string_view b) { return vtx::EqualsIgnoringAsciiCase(a, b); }

// The file-name part of path without its extension.
std::string_view Stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// True when source is a unit file named name: a source (not .inc) that
// declares unit name, or has another heading and the file name (without
// its extension) name.
bool IsUnitFileOf(const vtx::site::SiteSource& source, std::string_view name) {
  const std::string_view path = source.path;
  if (source.outline.name.empty() || (path.size() >= 4 && SameName(path.substr(path.size() - 4), ".inc"))) {
    return false;
  }
  return source.outline.kind == vtx::DeclKind::kUnit ? SameName(source.outline.name, name)
                                                      : SameName(Stem(path), name);
}

void CheckIndex(const vtx::site::SiteIndex& index, const std::vector<vtx::site::SiteSource>& tree) {
  const auto files = static_cast<std::uint32_t>(tree.size());
  for (std::uint32_t f = 0; f < files; ++f) {
    const vtx::Outline& o = tree[f].outline;
    for (std::size_t k = 0; k < o.uses.size(); ++k) {
      const std::uint32_t target = index.UsesTarget(f, k);
      if (target == kNoIndex) continue;
      Check(target < files && target != f, "a uses entry leads to another file of the tree");
      if (o.uses[k].inPath.empty()) Check(IsUnitFileOf(tree[target], o.uses[k].name), "a uses entry leads to its unit");
      for (const std::uint32_t candidate : index.UsesCandidates(f, k)) {
        Check(candidate < files && candidate != f && IsUnitFileOf(tree[candidate], o.uses[k].name),
              "a uses entry's candidates are units of its name");
      }
    }
    for (std::size_t k = 0; k < o.includes.size(); ++k) {
      const std::uint32_t target = index.IncludeTarget(f, k);
      Check(target == kNoIndex || target < files, "an include leads to a file of the tree");
    }
    const std::uint32_t includer = index.Includer(f);
    if (includer != kNoIndex) {
      Check(includer < files, "an includer is a file of the tree");
      bool includes = false;
      for (std::size_t k = 0; k < tree[includer].outline.includes.size(); ++k) {
        includes = includes || index.IncludeTarget(includer, k) == f;
      }
      Check(includes, "the includer includes the file");
    }
    for (std::uint32_t d = 0; d < o.declarations.size(); ++d) {
      if (const vtx::site::DeclRef full = index.FullDeclaration({f, d}); full.valid()) {
        Check(full.file < files && full.decl < tree[full.file].outline.declarations.size(),
              "a forward declaration's full declaration exists");
        const vtx::Declaration& forward = o.declarations[d];
        const vtx::Declaration& whole = tree[full.file].outline.declarations[full.decl];
        Check(forward.members == kNoIndex && whole.members != kNoIndex && forward.kind == whole.kind &&
                  SameName(forward.name, whole.name),
              "a forward declaration's full declaration is the same type, with its members");
      }
      const vtx::site::DeclRef partner = index.Partner({f, d});
      if (!partner.valid()) continue;
      Check(partner.file < files && partner.decl < tree[partner.file].outline.declarations.size(),
            "a routine's other half exists");
      const vtx::Declaration& mine = o.declarations[d];
      const vtx::Declaration& other = tree[partner.file].outline.declarations[partner.decl];
      Check(vtx::IsRoutineKind(mine.kind) && vtx::IsRoutineKind(other.kind), "only routines have other halves");
      Check(SameName(mine.name, other.name), "a routine's other half has its name");
      Check(mine.body != other.body, "a routine's other half is its heading or its body");
    }
    for (const vtx::site::SiteSource& named : tree) {
      if (named.outline.name.empty()) continue;
      const std::uint32_t unit = index.FindUnit(named.outline.name, f);
      Check(unit == kNoIndex || (unit < files && unit != f && IsUnitFileOf(tree[unit], named.outline.name)),
            "a unit found by name is another file, a unit file of that name");
    }
  }
  // Each loop of includes goes round through real directives, and no file
  // is in two of them.
  std::vector<bool> inLoop(files, false);
  for (const std::vector<std::uint32_t>& loop : index.IncludeLoops()) {
    Check(!loop.empty(), "an include loop has files");
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const std::uint32_t from = loop[i];
      const std::uint32_t to = loop[(i + 1) % loop.size()];
      Check(from < files && !inLoop[from], "an include loop's files are of the tree, each in one loop");
      inLoop[from] = true;
      bool includes = false;
      for (std::size_t k = 0; k < tree[from].outline.includes.size(); ++k) {
        includes = includes || index.IncludeTarget(from, k) == to;
      }
      Check(includes, "each file of an include loop includes the next");
    }
  }
}

// Every reference of file, resolved in order by one resolver.
std::vector<vtx::site::DeclRef> ResolveAll(const vtx::site::SiteIndex& index, std::uint32_t file,
                                           const std::vector<std::string>& lines, const Scanned& scanned) {
  vtx::site::ReferenceResolver resolver(index, file);
  std::vector<vtx::site::DeclRef> targets;
  for (const vtx::Reference& ref : scanned.refs) {
    const std::string_view text = std::string_view(lines[ref.at.line]).substr(ref.at.column, ref.length);
    targets.push_back(resolver.Resolve(ref, text, lines[ref.at.line]));
  }
  return targets;
}

// The folder part of path, with its slash ("" at the top).
std::string_view FolderPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Where a browser on the page from goes for link: the page's path below
// the top folder, and the fragment (after "#"). Fails for a link a browser
// would not read as a relative address of that kind.
std::string Followed(std::string_view from, std::string_view link, std::string& fragment) {
  for (const char c : link) {
    const auto u = static_cast<unsigned char>(c);
    Check(u > 0x20 && u < 0x7F && std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos,
          "a link holds only characters a URL allows");
  }
  const std::size_t hash = link.find('#');
  Check(hash == std::string_view::npos || link.find('#', hash + 1) == std::string_view::npos,
        "a link has at most one #");
  const std::string_view path = link.substr(0, hash);
  fragment.clear();
  if (hash != std::string_view::npos) fragment.assign(link.substr(hash + 1));
  const std::size_t firstSlash = path.find('/');
  Check(path.substr(0, firstSlash).find(':') == std::string_view::npos,
        "a relative link's first part holds no colon, which would make it a scheme");
  std::vector<std::string> parts;
  const std::string_view folder = FolderPart(from);
  for (std::size_t start = 0; start < folder.size();) {
    const std::size_t slash = folder.find('/', start);
    parts.emplace_back(folder.substr(start, slash - start));
    start = slash + 1;
  }
  if (path.empty()) return std::string(from);  // the page itself
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view raw = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::string part;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%') {
        Check(i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0,
              "a % starts an escape of two hex digits");
        part += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
        i += 2;
      } else {
        part += raw[i];
      }
    }
    const bool last = slash == std::string_view::npos;
    if (raw == "..") {
      Check(!parts.empty(), "a link climbs no higher than the top folder");
      parts.pop_back();
    } else if (raw == ".") {
      // "./": the folder itself
    } else if (!raw.empty()) {
      parts.push_back(part);
    } else {
      Check(last, "no empty part in a link");  // a last one: the link names a folder
    }
    if (last) break;
    start = slash + 1;
  }
  std::string resolved;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) resolved += '/';
    resolved += parts[i];
  }
  return resolved;
}

// A path of the tree as the site names it: "/"-separated parts, none empty,
// "." or "..".
bool IsTreePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void CheckLink(std::string_view from, std::string_view to, std::string_view fragment) {
  std::string target(to);
  if (!fragment.empty()) target += "#" + std::string(fragment);
  const std::string link = vtx::site::RelativeLink(from, target);
  std::string gotFragment;
  const std::string page = Followed(from, link, gotFragment);
  if (page != to || gotFragment != fragment) Fail("a link leads to its page and fragment");
  if (!fragment.empty() && from == to) Check(link.starts_with("#"), "a place on the page itself is #fragment");
}

// The same tree read for a target: the text it leaves out is in order, and
// nothing outside it resolves to a declaration inside it.
void CheckTarget(const std::vector<vtx::site::SiteSource>& tree, const std::vector<std::vector<std::string>>& lines,
                 const std::vector<Scanned>& scanned, std::uint8_t choice) {
  static constexpr const char* kTargets[] = {"linux-x86_64", "win64-x86_64", "darwin-aarch64", "delphi-win32"};
  vtx::site::SiteTarget target;
  std::string error;
  target.target = vtx::ParseTarget(kTargets[(choice >> 4) % 4], error);
  if ((choice & 0x40) != 0) target.defines = {"DEBUG", "LCLgtk2"};
  if ((choice & 0x80) != 0) target.unitPaths = {"lib"};
  const vtx::site::SiteIndex index(tree, target);
  CheckIndex(index, tree);
  const auto files = static_cast<std::uint32_t>(tree.size());
  for (std::uint32_t f = 0; f < files; ++f) {
    const std::span<const vtx::site::SourceSpan> spans = index.InactiveSpans(f);
    for (std::size_t k = 0; k < spans.size(); ++k) {
      Check(spans[k].from < spans[k].to, "a span left out is not empty");
      Check(k == 0 || spans[k - 1].to < spans[k].from, "the spans left out are in order and apart");
    }
    auto inside = [&](vtx::SourcePos at) {
      for (const vtx::site::SourceSpan& span : spans) {
        if (!(at < span.from) && at < span.to) return true;
      }
      return false;
    };
    const vtx::Outline& o = tree[f].outline;
    for (std::uint32_t d = 0; d < o.declarations.size(); ++d) {
      if (!index.Declares({f, d})) Check(inside(o.declarations[d].at), "what declares nothing is left out");
    }
    vtx::site::ReferenceResolver resolver(index, f);
    for (const vtx::Reference& ref : scanned[f].refs) {
      const std::string_view text = std::string_view(lines[f][ref.at.line]).substr(ref.at.column, ref.length);
      const vtx::site::DeclRef found = resolver.Resolve(ref, text, lines[f][ref.at.line]);
      if (!found.valid() || inside(ref.at)) continue;
      Check(found.file < files && index.Declares(found), "a name the target compiles binds to what it compiles");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + kControlBytes, size - kControlBytes);
  const std::size_t count = 1 + data[0] % kMaxFiles;
  const std::vector<std::string_view> pieces = SplitFiles(rest, count);

  std::vector<std::vector<std::string>> lines;
  std::vector<Scanned> scanned;
  for (const std::string_view piece : pieces) {
    lines.push_back(CutLines(piece));
    scanned.push_back(Scan(lines.back(), true));
    CheckOutline(lines.back(), scanned.back());
    const Scanned plain = Scan(lines.back(), false);
    Check(plain.refs.empty(), "a scan without references gives none");
    if (!SameOutline(plain.outline, scanned.back().outline)) Fail("collecting references changes no outline");
  }
  std::vector<vtx::site::SiteSource> tree;
  for (std::size_t f = 0; f < pieces.size(); ++f) {
    const unsigned choice = data[1 + f];
    std::string path(kPaths[choice % kPathCount]);
    if ((choice & 0x80) != 0) {
      // A path the sources themselves call for: the unit's own name, or
      // what another file includes.
      const vtx::Outline& o = scanned[f].outline;
      if (!o.name.empty()) {
        path = std::string(kFolders[choice % kFolderCount]) + o.name +
               (o.kind == vtx::DeclKind::kUnit ? ".pas" : o.kind == vtx::DeclKind::kPackage ? ".dpk" : ".dpr");
      } else {
        for (std::size_t other = 0; other < pieces.size(); ++other) {
          if (other == f || scanned[other].outline.includes.empty()) continue;
          const std::string named = std::string(FolderPart(tree.size() > other ? tree[other].path : ""))
                                    + scanned[other].outline.includes.front().name;
          if (IsTreePath(named)) path = named;
          break;
        }
      }
    }
    for (const vtx::site::SiteSource& other : tree) {
      if (other.path == path) path = "dup" + std::to_string(f) + "/" + path;
    }
    tree.push_back({path, scanned[f].outline});
  }

  const vtx::site::SiteIndex index(tree);
  const vtx::site::SiteIndex twin(tree);
  CheckIndex(index, tree);
  {
    // The modes files are read in: one plan a file, its switches in line order.
    std::vector<vtx::PascalMode> starts(tree.size(), (data[0] & 1) ? vtx::PascalMode::kFpc : vtx::PascalMode::kDelphi);
    const std::vector<vtx::site::SiteIndex::ModePlan> plans = index.ModePlans(starts);
    Check(plans.size() == tree.size(), "a mode plan a file");
    for (std::size_t f = 0; f < plans.size(); ++f) {
      for (std::size_t k = 1; k < plans[f].switches.size(); ++k) {
        Check(plans[f].switches[k - 1].line <= plans[f].switches[k].line, "mode switches come in line order");
      }
      bool included = false;
      for (std::uint32_t g = 0; g < tree.size(); ++g) {
        for (std::size_t k = 0; k < tree[g].outline.includes.size(); ++k) {
          included = included || index.IncludeTarget(g, k) == f;
        }
      }
      Check(included || plans[f].start == starts[f], "a file nobody includes starts in its own mode");
    }
  }
  CheckTarget(tree, lines, scanned, data[0]);
  const auto files = static_cast<std::uint32_t>(tree.size());
  for (std::uint32_t f = 0; f < files; ++f) {
    const vtx::Outline& o = tree[f].outline;
    for (std::size_t k = 0; k < o.uses.size(); ++k) {
      Check(index.UsesTarget(f, k) == twin.UsesTarget(f, k), "two indexes of a tree agree on uses");
    }
    for (std::size_t k = 0; k < o.includes.size(); ++k) {
      Check(index.IncludeTarget(f, k) == twin.IncludeTarget(f, k), "two indexes of a tree agree on includes");
    }
    Check(index.Includer(f) == twin.Includer(f), "two indexes of a tree agree on includers");

    const std::vector<vtx::site::DeclRef> targets = ResolveAll(index, f, lines[f], scanned[f]);
    if (ResolveAll(twin, f, lines[f], scanned[f]) != targets) Fail("two indexes of a tree resolve alike");
    std::size_t fresh = 0;
    for (std::size_t r = 0; r < targets.size(); ++r) {
      const vtx::Reference& ref = scanned[f].refs[r];
      const vtx::site::DeclRef target = targets[r];
      if (ref.role == vtx::RefRole::kDeclaration) {
        Check(target == vtx::site::DeclRef{f, ref.decl}, "a declaration's name resolves to itself");
      }
      if (!target.valid()) continue;
      Check(target.file < files && target.decl < tree[target.file].outline.declarations.size(),
            "a reference resolves to a declaration that exists");
      // (A name in a with statement depends on the expressions read before it.)
      if (ref.role == vtx::RefRole::kUse && !ref.inWith && fresh < kFreshChecks) {
        ++fresh;
        vtx::site::ReferenceResolver alone(index, f);
        const std::string_view text = std::string_view(lines[f][ref.at.line]).substr(ref.at.column, ref.length);
        if (alone.Resolve(ref, text, lines[f][ref.at.line]) != target) {
          Fail("a bare name resolves alike whatever came before it");
        }
      }
    }
  }

  // Links between the pages, to their lines, and to the files the includes
  // name as the tree would hold them.
  for (std::uint32_t a = 0; a < files; ++a) {
    const std::string from = tree[a].path + ".html";
    for (std::uint32_t b = 0; b < files; ++b) {
      const std::string to = tree[b].path + ".html";
      CheckLink(from, to, "");
      CheckLink(from, to, "L" + std::to_string(b + 3));
    }
    CheckLink(from, "index.html", "");
    for (const vtx::IncludeEntry& entry : tree[a].outline.includes) {
      const std::string named = std::string(FolderPart(tree[a].path)) + entry.name;
      if (IsTreePath(named)) CheckLink(from, named + ".html", "d1");
    }
  }
  return 0;
}
