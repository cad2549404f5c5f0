#include "site/site_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "engine/settings.h"
#include "site/site_json.h"

namespace vtx::embedded {
extern const std::string_view kSiteStyle;
extern const std::string_view kSiteScript;
}  // namespace vtx::embedded

namespace vtx::site {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The bytes a URL path segment (or fragment) keeps as they are: RFC 3986's
// unreserved characters and the sub-delimiters. ":" is left out so that a
// first segment such as "c:x.pas.html" is never read as a scheme; "#", "?"
// and "%" are left out because they end or escape a path.
constexpr bool IsUrlSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Characters an HTML document must not hold as text: controls other than
// the white space ones, and the noncharacters.
constexpr bool IsBadInHtml(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r' && c != '\f';
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  return (c & 0xFFFE) == 0xFFFE;
}

// Appends text escaped for HTML text and double- or single-quoted
// attributes; bytes that are not UTF-8, and characters HTML forbids,
// become U+FFFD.
// The bytes that stand for themselves in text and in attribute values:
// printable ASCII but the five that markup gives a meaning.
constexpr std::array<bool, 256> MakePlainBytes() {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x7F; ++c) plain[c] = true;
  for (const char c : {'&', '<', '>', '"', '\''}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = MakePlainBytes();

void AppendEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (kPlainBytes[static_cast<unsigned char>(text[i])]) {
      // Names and paths are mostly plain: such a run goes in one append.
      std::size_t end = i + 1;
      while (end < text.size() && kPlainBytes[static_cast<unsigned char>(text[end])]) ++end;
      out.append(text.data() + i, end - i);
      i = end;
      continue;
    }
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      default: break;
    }
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(text, i, code);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else if (IsBadInHtml(code)) {
      out += kReplacement;
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
}

// Appends part percent-encoded for a URL, keeping "/" when keepSlash.
void AppendUrlEncoded(std::string& out, std::string_view part, bool keepSlash) {
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUrlSafe(byte) || (keepSlash && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
}

// The "/"-separated parts of path.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// How many folders below the top the file at path stands.
std::size_t Depth(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// The link from the file at pagePath to the top folder: "." or "../..".
std::string RootLink(std::string_view pagePath) {
  const std::size_t depth = Depth(pagePath);
  if (depth == 0) return ".";
  std::string link;
  for (std::size_t i = 0; i < depth; ++i) link += i == 0 ? ".." : "/..";
  return link;
}

std::string_view NamePart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsFolderIndex(std::string_view pagePath) { return NamePart(pagePath) == "index.html"; }

// A size as people read it: "512 B", "12.3 KiB", "4.0 MiB".
std::string HumanSize(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) {
    std::string out;
    AppendNumber(out, bytes);
    return out + " B";
  }
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Rounded as it is shown, so that 1023.96 KiB reads "1.0 MiB", not "1024.0 KiB".
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f ", value);
  return std::string(text, static_cast<std::size_t>(n)) + std::string(kUnits[unit]);
}

// The opening of every site page up to and including the heading.
void AppendHead(std::string& out, std::string_view pagePath, std::string_view title, std::string_view heading,
                std::string_view declarationsPage, std::string_view theme) {
  out += "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"";
  AppendEscaped(out, theme);
  out +=
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"Velltext ";
  AppendEscaped(out, kVersion);
  out += "\">\n<title>";
  AppendEscaped(out, title);
  out += "</title>\n<link rel=\"stylesheet\" href=\"";
  AppendEscaped(out, RelativeLink(pagePath, kStyleSheetFile));
  out += "\">\n</head>\n<body>\n";
  out += SearchBarHtml(pagePath, declarationsPage);
  out += "<h1 class=\"vt-path\">";
  out += heading;
  out += "</h1>\n";
}

// The end of every site page: the footer of the source pages and the scripts.
void AppendFoot(std::string& out, std::string_view pagePath) {
  out += "<footer class=\"vt-footer\">Converted to HTML by <a href=\"";
  AppendEscaped(out, kMakerUrl);
  out += "\">Velltext</a> ";
  AppendEscaped(out, kVersion);
  out += ", the Pascal source highlighter.</footer>\n";
  out += SiteScriptsHtml(pagePath);
  out += "</body>\n</html>\n";
}

// A name that may break only after its "/" and "." on a narrow screen:
// "actnlist.pas" as "actnlist." and "pas", never "actnl" and "ist.p".
void AppendBreakingAtSeparators(std::string& out, std::string_view name) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((name[i] != '/' && name[i] != '.') || i + 1 == name.size()) continue;
    AppendEscaped(out, name.substr(from, i + 1 - from));
    out += "<wbr>";
    from = i + 1;
  }
  AppendEscaped(out, name.substr(from));
}

void AppendNameLink(std::string& out, std::string_view from, std::string_view to, std::string_view name) {
  out += "<a href=\"";
  AppendEscaped(out, RelativeLink(from, to));
  out += "\">";
  AppendBreakingAtSeparators(out, name);
  out += "</a>";
}

void AppendLink(std::string& out, std::string_view from, std::string_view to, std::string_view label,
                std::string_view className = {}) {
  out += "<a";
  if (!className.empty()) {
    out += " class=\"";
    out += className;
    out += '"';
  }
  out += " href=\"";
  AppendEscaped(out, RelativeLink(from, to));
  out += "\">";
  AppendEscaped(out, label);
  out += "</a>";
}

std::string LineTarget(std::string_view page, std::uint32_t line) {
  std::string target(page);
  target += "#L";
  AppendNumber(target, line);
  return target;
}

// The source path a page was made from: its path less ".html".
std::string_view SourceOfPage(std::string_view page) {
  constexpr std::string_view kSuffix = ".html";
  return page.ends_with(kSuffix) ? page.substr(0, page.size() - kSuffix.size()) : page;
}

void AppendJsonValue(std::string& out, std::string_view text) { AppendJsonString(out, text); }
void AppendJsonValue(std::string& out, std::uint64_t number) { AppendNumber(out, number); }

// One entry of the flat arrays the site's scripts hand over: its values,
// strings or numbers, one after another.
template <typename... Values>
void AppendJsonEntry(std::string& out, const Values&... values) {
  bool first = true;
  ((out += first ? "" : ",", first = false, AppendJsonValue(out, values)), ...);
}

}  // namespace

std::string RelativeLink(std::string_view from, std::string_view to) {
  // A fragment is what follows the last "#" when that holds neither "/"
  // nor "." (our fragments are "L12", "L3-L9", "d4"); every file the site
  // links to has an extension, so a "#" in a file or folder name always
  // has one of them after it.
  std::string_view fragment;
  bool hasFragment = false;
  if (const std::size_t hash = to.rfind('#'); hash != std::string_view::npos) {
    const std::string_view after = to.substr(hash + 1);
    if (after.find_first_of("/.") == std::string_view::npos) {
      fragment = after;
      hasFragment = true;
      to = to.substr(0, hash);
    }
  }

  const std::vector<std::string_view> fromParts = Segments(from);
  const std::vector<std::string_view> toParts = Segments(to);
  const std::size_t fromFolders = fromParts.size() - 1;
  const std::size_t toFolders = toParts.size() - 1;
  std::size_t common = 0;
  while (common < fromFolders && common < toFolders && fromParts[common] == toParts[common]) ++common;

  std::string link;
  if (hasFragment && from == to) {
    // A place on the same page needs no file name, and following it does
    // not load the page again.
  } else {
    for (std::size_t i = common; i < fromFolders; ++i) link += "../";
    for (std::size_t i = common; i < toParts.size(); ++i) {
      if (i > common) link += '/';
      AppendUrlEncoded(link, toParts[i], false);
    }
    if (link.empty()) link = "./";  // the top folder itself
  }
  if (hasFragment) {
    link += '#';
    AppendUrlEncoded(link, fragment, true);
  }
  return link;
}

std::string BreadcrumbHtml(std::string_view pagePath, std::string_view siteName, std::string_view leafName) {
  const std::vector<std::string_view> parts = Segments(pagePath);
  // The folders above the leaf: all of them for a file; for a folder's
  // index, all but the folder itself, which is the leaf.
  std::size_t linked = parts.size() - 1;
  const bool folderIndex = IsFolderIndex(pagePath);
  std::string_view leaf = leafName;
  if (folderIndex && linked > 0) {
    --linked;
    if (leaf.empty()) leaf = parts[linked];
  }
  std::string out;
  if (folderIndex && parts.size() == 1) {
    AppendEscaped(out, leafName.empty() ? siteName : leafName);
    return out;
  }
  std::string target;
  AppendLink(out, pagePath, "index.html", siteName);
  for (std::size_t i = 0; i < linked; ++i) {
    target.append(parts[i]);
    target += '/';
    out += " / ";
    AppendLink(out, pagePath, target + "index.html", parts[i]);
  }
  out += " / ";
  AppendEscaped(out, leaf);
  return out;
}

std::string SearchBarHtml(std::string_view pagePath, std::string_view declarationsPage,
                          const std::vector<Includer>& includedBy, std::string_view outlineScript) {
  // First on the page, so that the keyboard can pass the bar at once.
  std::string out = "<a class=\"vt-skip\" href=\"#vt-main\">Skip to the content</a>\n";
  out += "<nav class=\"vt-bar\" aria-label=\"Site\" data-vt-root=\"";
  AppendEscaped(out, RootLink(pagePath));
  if (!outlineScript.empty()) {
    out += "\" data-vt-outline=\"";
    AppendEscaped(out, RelativeLink(pagePath, outlineScript));
  }
  out +=
      "\">\n<div class=\"vt-search\" role=\"search\">"
      "<label class=\"vt-search-label\" for=\"vt-q\">Search</label>"
      "<input id=\"vt-q\" class=\"vt-q\" type=\"search\" placeholder=\"Search units, files, identifiers\""
      " autocomplete=\"off\" spellcheck=\"false\" aria-keyshortcuts=\"/\">"
      "<kbd class=\"vt-key\" aria-hidden=\"true\">/</kbd>"
      // The script makes the box a combobox and this its listbox: without
      // the script there is nothing to list, and an empty listbox or a
      // combobox without one would not be valid markup.
      "<div id=\"vt-results\" class=\"vt-results\" hidden></div>"
      "<p class=\"vt-status\" role=\"status\"></p></div>\n";
  if (!declarationsPage.empty()) {
    AppendLink(out, pagePath, declarationsPage, "Declarations", "vt-decls-link");
    out += '\n';
  }
  if (!includedBy.empty()) {
    out += "<p class=\"vt-includers\">Included by ";
    for (std::size_t i = 0; i < includedBy.size(); ++i) {
      if (i > 0) out += ", ";
      const Includer& includer = includedBy[i];
      AppendLink(out, pagePath, includer.line == 0 ? includer.page : LineTarget(includer.page, includer.line),
                 includer.path);
    }
    out += "</p>\n";
  }
  out += "</nav>\n";
  return out;
}

std::string SiteScriptsHtml(std::string_view pagePath) {
  std::string out = "<script src=\"";
  AppendEscaped(out, RelativeLink(pagePath, kScriptFile));
  out += "\"></script>\n";
  return out;
}

std::string SiteStyleSheet(std::string_view pageStyleSheet) {
  std::string sheet(pageStyleSheet);
  if (!sheet.empty() && sheet.back() != '\n') sheet += '\n';
  sheet += '\n';
  sheet += embedded::kSiteStyle;
  return sheet;
}

std::string_view SiteScript() { return embedded::kSiteScript; }

std::string SearchPageHtml(std::string_view siteName, std::string_view theme) {
  const std::string page(kSearchPageFile);
  const std::string title = "Search \u2014 " + std::string(siteName);
  std::string out;
  // Not under its folder's name: the folder of the site's own files has no index.
  std::string heading;
  AppendLink(heading, page, "index.html", siteName);
  heading += " / search";
  AppendHead(out, page, title, heading, {}, theme);
  out += "<main id=\"vt-main\" class=\"vt-search-all\">\n"
         "<p class=\"vt-intro\">Every declaration and line of text the query finds. Terms may be qualified "
         "(<code>TCustomForm.Create</code>), several (<code>form create</code>) or quoted phrases; "
         "<code>class:</code>, <code>proc:</code>, <code>const:</code>, <code>var:</code>, <code>type:</code>, "
         "<code>unit:</code> keep one kind, <code>in:FOLDER/</code> one folder.</p>\n"
         "<div class=\"vt-all-results\" data-vt-search-page></div>\n"
         "<noscript><p>The search needs JavaScript.</p></noscript>\n"
         "</main>\n";
  AppendFoot(out, page);
  return out;
}

std::string IndexPageHtml(const IndexFolder& folder, std::string_view siteName, std::string_view theme) {
  const std::string page = folder.path.empty() ? std::string("index.html") : folder.path + "/index.html";
  std::string title;
  if (folder.path.empty()) {
    title = siteName;
  } else {
    title = folder.path + " \u2014 " + std::string(siteName);
  }
  std::string out;
  out.reserve(1024 + 256 * (folder.files.size() + folder.subfolders.size()));
  AppendHead(out, page, title, BreadcrumbHtml(page, siteName, {}), {}, theme);
  out += "<main id=\"vt-main\" class=\"vt-index\">\n";
  if (folder.files.empty() && folder.subfolders.empty()) {
    out += "<p class=\"vt-empty\">This folder holds no sources.</p>\n";
  } else {
    out +=
        "<table class=\"vt-files\">\n<thead><tr><th scope=\"col\">Name</th><th scope=\"col\" class=\"vt-declares\">Declares</th>"
        "<th scope=\"col\" class=\"vt-num\">Lines</th><th scope=\"col\" class=\"vt-num\">Size</th></tr></thead>\n"
        "<tbody>\n";
    const std::string_view base = folder.path;
    for (const std::string& sub : folder.subfolders) {
      std::string target = base.empty() ? std::string() : std::string(base) + "/";
      target += sub;
      target += "/index.html";
      out += "<tr class=\"vt-folder\"><td>";
      AppendNameLink(out, page, target, sub + "/");
      out += "</td><td class=\"vt-declares\"></td><td></td><td></td></tr>\n";
    }
    for (const IndexFile& file : folder.files) {
      std::string declares;
      if (!file.kind.empty()) {
        declares += "<span class=\"vt-kind\">";
        AppendEscaped(declares, file.kind);
        declares += "</span>";
        if (!file.declaredName.empty()) declares += ' ';
      }
      AppendEscaped(declares, file.declaredName);
      out += "<tr><td>";
      AppendNameLink(out, page, file.page, file.name);
      // A phone has no room for the column: there what the file declares
      // stands under its name, and the column is not shown (nor read out).
      if (!declares.empty()) {
        out += "<span class=\"vt-narrow\">";
        out += declares;
        out += "</span>";
      }
      out += "</td><td class=\"vt-declares\">";
      out += declares;
      out += "</td><td class=\"vt-num\">";
      AppendNumber(out, file.lines);
      out += "</td><td class=\"vt-num\"><span title=\"";
      AppendNumber(out, file.size);
      out += file.size == 1 ? " byte\">" : " bytes\">";
      out += HumanSize(file.size);
      out += "</span></td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  out += "</main>\n";
  AppendFoot(out, page);
  return out;
}

// Places that use a declaration, one item per file (with its count of
// uses) and in it one item per line, with the line's code.
void AppendUses(std::string& out, std::string_view fromPath, const std::vector<UsePlace>& uses) {
  out += "<ul class=\"vt-uses\">\n";
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t end = i;
    while (end < uses.size() && uses[end].page == uses[i].page) ++end;
    out += "<li><span class=\"vt-use-file\">";
    AppendBreakingAtSeparators(out, uses[i].source);
    out += "</span> <span class=\"vt-count\">(";
    AppendNumber(out, uses[i].fileUses);
    out += ")</span>\n<ol class=\"vt-use-lines\">\n";
    std::string pageLink;
    AppendEscaped(pageLink, RelativeLink(fromPath, uses[i].page));
    for (std::size_t k = i; k < end; ++k) {
      out += "<li><a href=\"";
      out += pageLink;
      out += "#L";
      AppendNumber(out, uses[k].line);
      out += "\">";
      AppendNumber(out, uses[k].line);
      out += "</a>";
      if (!uses[k].code.empty()) {
        out += " <code>";
        AppendEscaped(out, uses[k].code);
        out += "</code>";
      }
      out += "</li>\n";
    }
    out += "</ol></li>\n";
    i = end;
  }
  out += "</ul>\n";
}

std::string DeclarationsPageHtml(std::string_view listPath, std::string_view sourcePath, std::string_view page,
                                 const std::vector<DeclarationUses>& declarations, std::string_view siteName,
                                 std::string_view theme, const std::vector<NameCandidates>& undecided) {
  const std::string_view name = NamePart(sourcePath);
  const std::string leaf = std::string(name) + " \u2014 declarations";
  const std::string title = std::string(sourcePath) + " \u2014 declarations \u2014 " + std::string(siteName);
  std::string out;
  out.reserve(2048 + 512 * declarations.size());
  AppendHead(out, listPath, title, BreadcrumbHtml(listPath, siteName, leaf), {}, theme);
  out += "<main id=\"vt-main\" class=\"vt-declarations\">\n<p class=\"vt-intro\">The declarations of ";
  AppendLink(out, listPath, page, sourcePath);
  out += " and the places of the tree that use them.</p>\n";
  if (declarations.empty()) {
    out += "<p class=\"vt-empty\">This file declares nothing.</p>\n";
  } else {
    out += "<ul class=\"vt-decl-list\">\n";
  }
  // Trees declare hundreds of thousands of names, each listed here: the
  // markup of an entry is kept short, and the sheet styles it by place.
  std::string pageLink;
  AppendEscaped(pageLink, RelativeLink(listPath, page));
  for (const DeclarationUses& decl : declarations) {
    out += "<li";
    if (!decl.anchor.empty()) {
      out += " id=\"";
      AppendEscaped(out, decl.anchor);
      out += '"';
    }
    out += "><a href=\"";
    out += pageLink;
    out += "#L";
    AppendNumber(out, decl.line);
    out += "\">";
    AppendEscaped(out, decl.name);
    out += "</a> <i>";
    AppendEscaped(out, decl.kind);
    out += "</i>";
    if (!decl.partnerPage.empty()) {
      // The half written first is the heading: a method in its type, a
      // routine in the interface or a forward heading. Across files only the
      // place can be told.
      std::string_view role = "other half";
      if (decl.partnerPage == page) role = decl.partnerLine > decl.line ? "body" : "heading";
      std::string label(SourceOfPage(decl.partnerPage));
      label += ':';
      AppendNumber(label, decl.partnerLine);
      out += " <span class=\"vt-partner\">";
      out += role;
      out += ": ";
      AppendLink(out, listPath, LineTarget(decl.partnerPage, decl.partnerLine), label);
      out += "</span>";
    }
    if (decl.totalUses == 0) {
      out += " <small>no uses found in the tree</small>";
    } else {
      out += "\n";
      AppendUses(out, listPath, decl.uses);
      if (decl.usesPage.empty() && decl.totalUses > decl.uses.size()) {
        out += "<p class=\"vt-all-uses\">and ";
        AppendNumber(out, decl.totalUses - decl.uses.size());
        out += " more</p>\n";
      } else if (!decl.usesPage.empty()) {
        out += "<p class=\"vt-all-uses\">";
        std::string label = "All ";
        AppendNumber(label, decl.totalUses);
        label += " uses in ";
        AppendNumber(label, decl.usesFiles);
        label += decl.usesFiles == 1 ? " file" : " files";
        AppendLink(out, listPath, decl.usesPage, label);
        out += "</p>\n";
      }
    }
    out += "</li>\n";
  }
  if (!declarations.empty()) out += "</ul>\n";
  if (!undecided.empty()) {
    out += "<h2 class=\"vt-undecided-title\">Names with several candidates</h2>\n<p class=\"vt-intro\">";
    out += "A name of this file that a platform's symbols (<code>--target</code>) or the types of a call's "
           "arguments would decide between these declarations.</p>\n<ul class=\"vt-undecided\">\n";
    for (const NameCandidates& name : undecided) {
      out += "<li id=\"";
      AppendEscaped(out, name.anchor);
      out += "\"><b>";
      AppendEscaped(out, name.name);
      out += "</b>:";
      for (std::size_t k = 0; k < name.places.size(); ++k) {
        out += k > 0 ? ", " : " ";
        std::string label(name.places[k].source);
        label += ':';
        AppendNumber(label, name.places[k].line);
        AppendLink(out, listPath, LineTarget(name.places[k].page, name.places[k].line), label);
      }
      out += "</li>\n";
    }
    out += "</ul>\n";
  }
  out += "</main>\n";
  AppendFoot(out, listPath);
  return out;
}

std::string UsesPagePrefix(std::string_view path) { return std::string(path) + ".uses.d"; }

std::string UsesPageName(std::string_view path, std::uint32_t decl) {
  return UsesPagePrefix(path) + std::to_string(decl) + ".html";
}

std::string UsesPageHtml(std::string_view usesPath, std::string_view sourcePath, std::string_view page,
                         std::string_view listPath, const DeclarationUses& decl, std::string_view siteName,
                         std::string_view theme) {
  const std::string leaf = "uses of " + decl.name;
  const std::string title = decl.name + " \u2014 uses \u2014 " + std::string(sourcePath) + " \u2014 " +
                            std::string(siteName);
  std::string out;
  out.reserve(2048 + 160 * decl.uses.size());
  AppendHead(out, usesPath, title, BreadcrumbHtml(usesPath, siteName, leaf), {}, theme);
  out += "<main id=\"vt-main\" class=\"vt-declarations\">\n<p class=\"vt-intro\">";
  AppendNumber(out, decl.totalUses);
  out += decl.totalUses == 1 ? " use of " : " uses of ";
  AppendLink(out, usesPath, LineTarget(page, decl.line), decl.name);
  out += " <i>";
  AppendEscaped(out, decl.kind);
  out += "</i> in ";
  AppendNumber(out, decl.usesFiles);
  out += decl.usesFiles == 1 ? " file; its entry in " : " files; its entry in ";
  AppendLink(out, usesPath, std::string(listPath) + "#" + decl.anchor, "the declarations of " + std::string(sourcePath));
  out += ".</p>\n";
  AppendUses(out, usesPath, decl.uses);
  out += "</main>\n";
  AppendFoot(out, usesPath);
  return out;
}

std::string OutlineScriptName(std::string_view path) { return std::string(path) + ".outline.js"; }

std::string OutlineScript(const std::vector<OutlineItem>& items) {
  std::string out;
  out.reserve(64 + 40 * items.size());
  out += "vtxOutline({\"version\":1,\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i % 8 == 0 ? ",\n" : ",";
    AppendJsonEntry(out, items[i].depth, items[i].kind, items[i].name, items[i].line);
  }
  out += "]});\n";
  return out;
}

std::string CardsScriptName(std::string_view path) { return std::string(path) + ".cards.js"; }

std::string CardsScript(const std::vector<Card>& cards) {
  std::string out;
  out.reserve(64 + 120 * cards.size());
  out += "vtxCards({\"version\":1,\"cards\":[";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const Card& card = cards[i];
    if (i > 0) out += ",\n";
    AppendJsonEntry(out, card.line, card.name, card.kind, card.code, card.comment, card.uses, card.anchor);
  }
  out += "]});\n";
  return out;
}

}  // namespace vtx::site
