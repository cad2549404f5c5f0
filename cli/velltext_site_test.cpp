// End-to-end tests of site mode: run the built program over a fixture tree
// (and over examples/) and check the site it leaves with a link checker:
// every link leads to a file of the site and every fragment to an element
// of it, every identifier link's text stands on the line it leads to, the
// links the scope rules call for are there, the same tree gives the same
// bytes at any -j, and a second run rewrites only what changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/test_support.h"

namespace vtx::cli {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::InDir;
using testing::ReadFile;
using testing::RunResult;
using testing::RunVelltext;
using testing::SearchDeclarationsJson;
using testing::TempDir;
using testing::WriteFile;

// The tree that MakeSite builds by default. Tests below name its files by line number, by file
// number in the search index and by declaration id, so a line added to or taken from one of its
// sources shifts their expected values.
const std::string kFixture = VELLTEXT_SITE_FIXTURE;

// Every file below top, relative and "/"-separated, sorted.
std::vector<std::string> FilesBelow(const std::string& top) {
  std::vector<std::string> files;
  // Names that begin with a dot come too, so the site's own records (.velltext-site, its stamp and
  // its store) take part wherever two sites are compared. Folders are passed over: an empty one
  // leaves no trace in the result.
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), top).generic_string());
  }
  // The iterator promises no order. Sorting lets callers compare two trees with a plain ==.
  std::sort(files.begin(), files.end());
  return files;
}

// Turns the five escapes named here back into characters and copies other ones as they stand. Each
// "&" must have a ";" after it, as escaped HTML has. The text is read once, so "&amp;lt;" gives
// "&lt;" and not "<".
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i);
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "#39") out += '\'';
    else out += std::string(text.substr(i, semi - i + 1));
    // Moves to the ";" and lets the loop step over it. For "a&amp;b", i goes from 1 to 5, and the
    // next character read is b.
    i = semi;
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", or it is copied as it is. In "a%20b" the sign is at 1
    // and 3 is below the size 5, so "20" is read as hexadecimal, giving a space. Digits that are
    // not hexadecimal make stoi throw, which fails the test.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string WithoutTags(std::string_view html) {
  std::string out;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (!inTag) out += c;
  }
  // Entities are decoded only after the tags are gone. In the other order an escaped "&lt;" in the
  // source's text would become "<" and swallow what follows as if it were a tag.
  return Unescape(out);
}

std::string Lower(std::string text) {
  // tolower accepts only values of unsigned char (or EOF), so a negative char, as bytes of UTF-8
  // can be, has to be cast first. Pascal names ignore case, and the link check compares them
  // through this.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A link of a page: its class, target and text.
struct Link {
  // The whole class attribute as written, empty when the tag has none. BrokenLinks compares it
  // with == to "vt-ref", so a link with a second class would not get the check of its text.
  std::string cls;
  // Freed of HTML escapes but still percent-encoded and relative to the page it stands on;
  // Site::Target does the rest.
  std::string href;
  std::string text;
  std::uint32_t line = 0;  // the code line it stands on, 0 outside the code
};

// One page of the site, read once.
struct Page {
  std::string html;
  // The id of any element, not only of code lines: a fragment that leads to a declaration entry
  // such as d2 is looked up here too.
  std::set<std::string> ids;
  // In the order of the page, which LinkOf relies on when it counts to the nth link of one text.
  std::vector<Link> links;
  std::map<std::uint32_t, std::string> lines;  // the text of each code line
};

// Gathers ids, links and line texts by searching the markup for fixed strings, not by parsing
// HTML. It depends on how the pages are written: double-quoted attributes, a space before id, and
// code lines that open with a span whose id is L and the line number. A change to that markup must
// be followed here.
Page ReadPage(const std::string& path) {
  Page page;
  page.html = ReadFile(path);
  const std::string& h = page.html;
  for (std::size_t at = 0; (at = h.find(" id=\"", at)) != std::string::npos;) {
    // Steps over the five characters of the pattern, so that at stands on the first character of
    // the id's value.
    at += 5;
    page.ids.insert(Unescape(h.substr(at, h.find('"', at) - at)));
  }
  std::uint32_t line = 0;
  std::size_t code = h.find("<code>");
  std::size_t codeEnd = h.find("</code>");
  for (std::size_t at = 0; (at = h.find("<a ", at)) != std::string::npos; ++at) {
    const std::size_t tagEnd = h.find('>', at);
    const std::string tag = h.substr(at, tagEnd - at);
    const std::size_t hrefAt = tag.find("href=\"");
    // An anchor without a target is no link. The loop's ++at moves past this tag, so the search
    // goes on behind it.
    if (hrefAt == std::string::npos) continue;
    Link link;
    link.href = Unescape(tag.substr(hrefAt + 6, tag.find('"', hrefAt + 6) - hrefAt - 6));
    // The class is looked for in the whole tag, so it may stand before or after href.
    if (const std::size_t c = tag.find("class=\""); c != std::string::npos) {
      link.cls = tag.substr(c + 7, tag.find('"', c + 7) - c - 7);
    }
    link.text = WithoutTags(h.substr(tagEnd + 1, h.find("</a>", tagEnd) - tagEnd - 1));
    if (code != std::string::npos && at > code && at < codeEnd) {
      // The line of a link is the nearest line span that opens before it, found by searching
      // backwards. The test against code keeps a match from before the code block from being taken
      // for a line.
      const std::size_t lineStart = h.rfind("<span id=\"L", at);
      if (lineStart != std::string::npos && lineStart > code) {
        // The pattern is 11 characters long, so the number starts right after the L. stoul stops
        // at the closing quote; twelve characters are enough for a 32-bit number, which has at
        // most ten digits.
        line = static_cast<std::uint32_t>(std::stoul(h.substr(lineStart + 11, 12)));
        link.line = line;
      }
    }
    page.links.push_back(std::move(link));
  }
  if (code != std::string::npos) {
    for (std::size_t at = code; (at = h.find("<span id=\"L", at)) != std::string::npos && at < codeEnd;) {
      const auto n = static_cast<std::uint32_t>(std::stoul(h.substr(at + 11, 12)));
      std::size_t next = h.find("<span id=\"L", at + 1);
      // The last line has no following span, so its text ends at </code>. Without this limit it
      // would take in the rest of the page.
      if (next == std::string::npos || next > codeEnd) next = codeEnd;
      // The piece runs from one line's span to the next and so may end in the line break. Users
      // search in this text and do not compare it whole.
      page.lines[n] = WithoutTags(h.substr(at, next - at));
      at = next;
    }
  }
  return page;
}

// The site under top, every page read.
class Site {
 public:
  // Reads the pages at once and never again: a Site is a picture of the folder at this moment, and
  // a test that runs velltext again must make a new one. Files that are not .html are known by
  // name only, which is enough for links to style sheets and scripts.
  explicit Site(const std::string& top) : top_(top) {
    for (const std::string& file : FilesBelow(top)) {
      files_.insert(file);
      if (file.ends_with(".html")) pages_.emplace(file, ReadPage(top + "/" + file));
    }
  }

  const std::map<std::string, Page>& pages() const { return pages_; }
  bool HasFile(const std::string& file) const { return files_.contains(file); }

  // The file (relative to the top) and fragment that href leads to from
  // the page at from; nullopt when it leaves the site.
  std::optional<std::pair<std::string, std::string>> Target(const std::string& from,
                                                            const std::string& href) const {
    // Splits href at "#". Only the path is percent-decoded; the fragment is compared with the ids
    // as it stands. Without a "#", hash is npos and substr takes the whole href as the path.
    const std::size_t hash = href.find('#');
    const std::string path = PercentDecode(href.substr(0, hash));
    const std::string fragment = hash == std::string::npos ? "" : href.substr(hash + 1);
    // An href that is only a fragment stays on the page it stands on.
    std::string file = from;
    if (!path.empty()) {
      // Joined to the folder of the page, then normalised as text without touching the disk. From
      // "lib/Utils.pas.decls.html", "../App.dpr.html" becomes "lib/../App.dpr.html" and then
      // "App.dpr.html", the form in which files_ holds names.
      const fs::path joined = (fs::path(from).parent_path() / path).lexically_normal();
      file = joined.generic_string();
      // After normalising, a ".." can remain only at the front, where the path climbs above the
      // top of the site.
      if (file.starts_with("..")) return std::nullopt;
    }
    return std::pair(file, fragment);
  }

  // Every broken link of the site, as text; empty when there is none.
  std::vector<std::string> BrokenLinks() const {
    // Tests each link in steps: it stays in the site, its file exists, its fragment is an id of
    // that page, and for identifier links the text is found on the line. The first step that fails
    // gives the entry, so one link adds at most one.
    std::vector<std::string> broken;
    for (const auto& [name, page] : pages_) {
      for (const Link& link : page.links) {
        if (link.href.starts_with("https:") || link.href.starts_with("http:")) continue;  // the footer's
        const auto target = Target(name, link.href);
        const std::string where = name + " -> " + link.href;
        if (!target) {
          broken.push_back(where + ": leaves the site");
          continue;
        }
        if (!HasFile(target->first)) {
          broken.push_back(where + ": no such file");
          continue;
        }
        if (target->second.empty()) continue;
        // Only .html files have known ids, so a fragment on another kind of file counts as broken
        // too.
        const auto found = pages_.find(target->first);
        if (found == pages_.end() || !found->second.ids.contains(target->second)) {
          broken.push_back(where + ": no element " + target->second);
          continue;
        }
        // Self and Result lead to their class and function, named otherwise.
        if (link.cls == "vt-ref" && target->second.starts_with("L") && Lower(link.text) != "self" &&
            Lower(link.text) != "result") {
          // "L13" gives 13. The line's text must hold the link's text somewhere, in any case,
          // since a use may be spelt "dbgs" and its declaration "DbgS". This catches links that
          // exist but are a line or two off.
          const auto n = static_cast<std::uint32_t>(std::stoul(target->second.substr(1)));
          const std::string& text = found->second.lines.at(n);
          if (Lower(text).find(Lower(link.text)) == std::string::npos) {
            broken.push_back(where + ": '" + link.text + "' is not on the line '" + text + "'");
          }
        }
      }
    }
    return broken;
  }

  // Where the link with text on code line line of page leads ("file#fragment"),
  // or "plain" when that text has no link there.
  std::string LinkOf(const std::string& page, std::uint32_t line, const std::string& text,
                     std::size_t nth = 0) const {
    const auto found = pages_.find(page);
    // A missing page gets an answer of its own. If it gave "plain", the rows that expect no link
    // would pass on a site that lacks the page.
    if (found == pages_.end()) return "no page " + page;
    for (const Link& link : found->second.links) {
      if (link.line != line || link.text != text) continue;
      // nth counts from 0. With 1, the first match makes it 0 and is skipped, and the second is
      // taken. When it is already 0 the decrement wraps round, but the function returns before nth
      // is read again.
      if (nth-- > 0) continue;
      const auto target = Target(page, link.href);
      // The "#" is added only with a fragment, so a link to a file as a whole reads as
      // "settings.inc.html", the form the tables expect.
      return target ? target->first + (target->second.empty() ? "" : "#" + target->second) : "outside";
    }
    return "plain";
  }

 private:
  std::string top_;
  // All files of the site, pages included; pages_ holds the parsed content of the .html ones under
  // the same relative names.
  std::set<std::string> files_;
  std::map<std::string, Page> pages_;
};

// How many rows of the search index (SearchDeclarationsJson) hold the
// values of want, in order, "*" standing for any value.
std::size_t RowsLike(const std::string& index, const std::vector<std::string>& want) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < index.size();) {
    // The last row may lack a line end; find then gives npos and the size is used.
    const std::size_t end = std::min(index.find('\n', at), index.size());
    std::vector<std::string> values(1);
    bool quoted = false;
    for (std::size_t i = at; i < end; ++i) {
      const char c = index[i];
      // A comma inside a JSON string must not split the row, so quotes are followed; one with a
      // backslash before it belongs to the text.
      if (c == '"' && (i == at || index[i - 1] != '\\')) quoted = !quoted;
      if (c == ',' && !quoted) {
        values.emplace_back();
      } else {
        values.back() += c;
      }
    }
    // The number of values must agree as well, so want has to give all nine of an index row, with
    // "*" for those that do not matter. Strings are compared with their JSON quotes, which is why
    // the callers write "\"Draw\"".
    bool same = values.size() == want.size();
    for (std::size_t k = 0; same && k < want.size(); ++k) same = want[k] == "*" || want[k] == values[k];
    count += same ? 1 : 0;
    at = end + 1;
  }
  return count;
}

// The child runs in the test's own directory, so out and tree have to be paths that hold from
// there. The extra options go before the tree; -o is always given here and needs no repeating.
RunResult MakeSite(const std::string& out, const std::vector<std::string>& extra = {},
                   const std::string& tree = kFixture) {
  std::vector<std::string> args = {"--site", "-o", out};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(tree);
  return RunVelltext(args);
}

TEST(VelltextSite, EveryLinkOfTheFixtureSiteLeadsToItsTarget) {
  TempDir dir;
  const RunResult run = MakeSite(dir / "out");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A whole tree without a refused source must give no warning either.
  EXPECT_EQ(run.err, "");
  const Site site(dir / "out");
  // One or more of each kind of output: the indexes of the top and of folders, source pages, a
  // declaration list, the style sheet and script, and the parts of the search data. BrokenLinks
  // alone would not notice a missing file that nothing links to.
  for (const char* file : {"index.html", "lib/index.html", "other/index.html", "App.dpr.html",
                           "lib/Utils.inc.html", "lib/Utils.pas.html", "lib/Shapes.pas.decls.html",
                           "_velltext/site.css", "_velltext/site.js", "_velltext/search.html", "_velltext/search/root.js",
                           "_velltext/search/d0.js", "_velltext/search/w0.js", "_velltext/search/t0-0.js"}) {
    EXPECT_TRUE(site.HasFile(file)) << file;
  }
  // The whole list is printed on failure, not just its size, since each entry names the page and
  // the href at fault.
  const std::vector<std::string> broken = site.BrokenLinks();
  EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
}

TEST(VelltextSite, NamesLinkWhereTheScopeRulesSay) {
  TempDir dir;
  const RunResult run = MakeSite(dir / "out");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Site site(dir / "out");
  // line is the line in the source, the same as on its page. target is written as LinkOf returns
  // it: file and fragment, file alone, or "plain" for a name that must have no link.
  struct Case {
    const char* what;
    const char* page;
    std::uint32_t line;
    const char* text;
    std::string target;
    std::size_t nth = 0;
  };
  const std::vector<Case> cases = {
      {"an in 'path' clause names its file", "App.dpr.html", 6, "Shapes", "lib/Shapes.pas.html#L1"},
      {"the in string links too", "App.dpr.html", 6, "'lib/Shapes.pas'", "lib/Shapes.pas.html#L1"},
      {"a unit found one folder down", "App.dpr.html", 7, "Utils", "lib/Utils.pas.html#L1"},
      {"a unit not in the tree stays plain", "App.dpr.html", 8, "SysUtils", "plain"},
      {"of two units of one name at the same distance, the first path", "App.dpr.html", 9, "Colors",
       "lib/Colors.pas.html#L1"},
      {"the unit of its own folder first", "other/Palette.pas.html", 6, "Colors", "other/Colors.pas.html#L1"},
      {"an include of the same folder", "App.dpr.html", 11, "settings.inc", "settings.inc.html"},
      {"an include without its extension finds X.inc, not X.pas", "lib/Utils.pas.html", 12, "Utils",
       "lib/Utils.inc.html"},
      {"a variable's type", "App.dpr.html", 14, "TShape", "lib/Shapes.pas.html#L9"},
      {"a method through the variable's type", "App.dpr.html", 18, "Draw", "lib/Shapes.pas.html#L13"},
      {"a constant of an include read in context", "App.dpr.html", 19, "AppTitle", "settings.inc.html#L3"},
      {"the unit used last wins", "App.dpr.html", 20, "Describe", "lib/Colors.pas.html#L8"},
      {"a routine of a used unit", "App.dpr.html", 20, "Log", "lib/Utils.pas.html#L5"},
      {"a unit-level variable of a used unit", "App.dpr.html", 21, "Count", "lib/Shapes.pas.html#L18"},
      {"a local variable shadows the unit's", "lib/Shapes.pas.html", 28, "Count", "lib/Shapes.pas.html#L26"},
      {"a field in a method body", "lib/Shapes.pas.html", 29, "FName", "lib/Shapes.pas.html#L11"},
      {"a method body's name leads to its declaration", "lib/Shapes.pas.html", 24, "Draw",
       "lib/Shapes.pas.html#L13"},
      {"a method declaration leads to its body", "lib/Shapes.pas.html", 13, "Draw", "lib/Shapes.pas.html#L24"},
      {"an interface heading leads to its body", "lib/Utils.pas.html", 5, "Log", "lib/Utils.pas.html#L14"},
      {"a routine of the interface used in the implementation", "lib/Shapes.pas.html", 34, "Scale",
       "lib/Utils.pas.html#L6"},
      {"a constant of this unit's own include", "lib/Utils.pas.html", 21, "UtilsFactor",
       "lib/Utils.inc.html#L3"},
      {"an enumeration value's declaration leads to its uses", "lib/Colors.pas.html", 6, "clRed",
       "lib/Colors.pas.decls.html#d2"},
  };
  // One site serves all the rows, and EXPECT lets the rest be checked after one fails.
  for (const Case& c : cases) {
    EXPECT_EQ(site.LinkOf(c.page, c.line, c.text, c.nth), c.target) << c.what;
  }
}

// The 1-based number of the first line of text that holds has; 0 when none does.
std::uint32_t LineHolding(const std::string& text, const std::string& has) {
  // Counts up as the loop moves from line to line. In "a\nb", looking for "b", the first turn
  // reads "a", sets from to 2 and n to 2, and the second returns 2. Since the first match wins,
  // the texts in the tables must be chosen to occur first on the line meant.
  std::uint32_t n = 1;
  for (std::size_t from = 0; from <= text.size(); ++n) {
    std::size_t end = text.find('\n', from);
    // A last line without a line end still counts. from then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    if (text.substr(from, end - from).find(has) != std::string::npos) return n;
    from = end + 1;
  }
  return 0;
}

// What a name binds to, as the compilers bind it: each row is a small tree
// of its own, built into a site at two job counts, and one name in it
// whose link must lead to one line (or nowhere: "plain").
TEST(VelltextSite, NamesBindAsTheCompilerBindsThem) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // A row holds sources as text and finds its lines by content, not by number, so a source below
  // can gain or lose lines without its rows being edited, as long as each text still occurs first
  // on the right line.
  struct Row {
    const char* what;
    Files files;
    // The name: in file, on the first line that holds lineHas, the nth
    // link whose text is text.
    std::string file, lineHas, text;
    // Where it leads: the first line of targetFile that holds targetHas;
    // an empty targetFile means no link.
    std::string targetFile, targetHas;
    // Counted from 0, for lines that hold the name more than once, such as "A[0].Value :=
    // B[1].Value", where 1 picks the second Value.
    std::size_t nth = 0;
    // More options of the run; "{tree}" stands for the tree's folder.
    std::vector<std::string> options = {};
    // For a name that leads to its list of candidates (an empty
    // targetFile): each candidate as "file|lineHas", in path and line order.
    std::vector<std::string> candidates = {};
  };
  // TBase and TKid both declare Paint; the rows tell the headings apart by "virtual" and
  // "override". TWin is declared forward and used as a field's type before its full declaration,
  // so the rows can check that both earlier mentions lead to the last.
  const std::string forms =
      "unit Forms;\ninterface\ntype\n"
      "  TWin = class;\n"
      "  TBase = class\n    procedure Paint; virtual;\n    procedure Show;\n  end;\n"
      "  TKid = class(TBase)\n    Owner: TWin;\n    procedure Paint; override;\n"
      "    function Count: Integer;\n  end;\n"
      "  TWin = class(TKid)\n  end;\n"
      "implementation\n{$I forms.inc}\nend.\n";
  // The bodies stand in an include file, so their class has to be known from the unit that
  // includes it. The heading of Long runs over two lines, with the result's type on the second,
  // where a link from Result has to land.
  const std::string formsInc =
      "procedure TKid.Paint;\nbegin\n  inherited Paint;\n  Show;\n  with Self do\n    inherited Paint;\nend;\n\n"
      "function TKid.Count: Integer;\nbegin\n  Result := 0;\n  Self.Paint;\nend;\n"
      "function TKid.Long(A: Integer;\n  B: Integer): Boolean;\nbegin\n  Result := A = B;\nend;\n";
  // The directive says only forms.inc while the file lies in lcl/include, so it must be found in a
  // folder other than the unit's own.
  const Files formsTree = {{"lcl/forms.pp", forms}, {"lcl/include/forms.inc", formsInc}};
  // There are two variables I: the unit's, and one declared in Run after the nested Inner, whose
  // heading starts in the same column as Run's. Indentation therefore cannot tell which routine
  // the var belongs to. The rows look for "  I: Integer;" with two spaces, which the unit's "var
  // I: Integer;" does not contain.
  const std::string dialogs =
      "unit Dialogs;\ninterface\ntype\n  TDlg = class\n    function Run(A: Integer): Integer;\n  end;\n"
      "var I: Integer;\nimplementation\n"
      "function TDlg.Run(A: Integer): Integer;\n"
      "function Inner: Integer;\nbegin\n  Inner := A;\nend;\n"
      "var\n  I: Integer;\n"
      "begin\n  I := Inner;\nend;\nend.\n";
  // The file is called qt45.pas but declares unit qt4, so a search by file name alone would not
  // find it.
  const Files qtTree = {
      {"qt/qt45.pas", "unit qt4;\ninterface\nvar QtVersion: Integer;\nimplementation\nend.\n"},
      {"app/App.pas", "unit App;\ninterface\nuses qt4;\nimplementation\nbegin\n  QtVersion := 4;\nend.\n"}};
  // The class body takes two of its headings from wsh.inc, and the body of Arc stands in ws.inc.
  // Pairing them means joining two include files through a class that is opened in a third file.
  const Files widgetTree = {
      {"ws/ws.pp", "unit WS;\ninterface\ntype\n  TWS = class\n    procedure Last;\n    {$I wsh.inc}\n  end;\n"
                   "implementation\n{$I ws.inc}\nend.\n"},
      {"ws/wsh.inc", "function Arc(X: Integer): Boolean; override;\nprocedure Pie;\n"},
      {"ws/ws.inc", "function TWS.Arc(X: Integer): Boolean;\nbegin\n  Pie;\nend;\n"}};
  // Each with statement opens something different: a parameter, a class and then its field, a
  // call, an undeclared call, a class whose ancestors are not in the tree. Where the opened type
  // is not fully known, a name in the body might be one of its members, so the rows expect no link
  // even for the local I.
  const std::string mesh =
      "unit Mesh;\n{$mode objfpc}\ninterface\ntype\n  TMesh = record\n    Count: Integer;\n    Owner: TObject;\n  end;\n"
      "  TShape = class\n    Mesh: TMesh;\n    procedure Draw;\n  end;\n"
      "  TFar = class(TNotHere)\n  end;\n"
      "function Make(X: Integer): TMesh;\n"
      "implementation\n"
      "procedure TShape.Draw;\nbegin\nend;\n"
      "procedure Use(M: TMesh; S: TShape; F: TFar);\n"
      "var\n  I: Integer;\n"
      "begin\n"
      "  with M do\n    I := Count;\n"
      "  with S, Mesh do\n  begin\n    Draw;\n    Count := I;\n  end;\n"
      "  with Make(1) do\n    I := Count + 1;\n"
      "  with Elsewhere(1) do\n    I := I - 1;\n"
      "  with S do\n    Free;\n"
      "  with F do\n    I := I + 2;\n"
      "end;\n"
      "operator + (const A: TMesh; B: Integer): TMesh;\nbegin\n  with Result do\n    Count := A.Count + B;\nend;\n"
      "function Make(X: Integer): TMesh;\nbegin\nend;\n"
      "end.\n";
  const Files meshTree = {{"Mesh.pas", mesh}};
  // Each statement of Run reaches a member by another path: typecast, ^, index, as, call,
  // property, specialisation, helper. S[1]^.Value needs the most steps: TSack inherits the default
  // property Cells from TBag, which gives a PItem, ^ gives TItem, and Value is its field.
  const std::string exprs =
      "unit Exprs;\n{$mode objfpc}\ninterface\ntype\n"
      "  PItem = ^TItem;\n  TItem = record\n    Next: PItem;\n    Value: Integer;\n  end;\n"
      "  TItems = array of TItem;\n"
      "  generic TList<T> = class\n    procedure Add(X: T);\n  end;\n"
      "  TInts = specialize TList<Integer>;\n"
      "  TCtl = class\n    procedure AdjustSize;\n    function Item(I: Integer): TItem;\n"
      "    property Items[I: Integer]: TItem read Item;\n  end;\n"
      "  TCtlHelper = class helper for TCtl\n    procedure Extra;\n  end;\n"
      "  TBag = class\n    function Get(I: Integer): PItem;\n    property Cells[I: Integer]: PItem read Get; default;\n"
      "  end;\n  TSack = class(TBag)\n  end;\n"
      "implementation\n"
      "procedure TList.Add(X: T);\nbegin\nend;\n"
      "procedure TCtl.AdjustSize;\nbegin\nend;\n"
      "function TCtl.Item(I: Integer): TItem;\nbegin\nend;\n"
      "procedure TCtlHelper.Extra;\nbegin\nend;\n"
      "function TBag.Get(I: Integer): PItem;\nbegin\nend;\n"
      "procedure Run(O: TObject; P: PItem; A: TItems; B: array of TItem; L: TInts; C: TCtl; S: TSack);\n"
      "begin\n"
      "  TCtl(O).AdjustSize;\n"
      "  P^.Next^.Value := 1;\n"
      "  A[0].Value := B[1].Value;\n"
      "  (O as TCtl).Item(2).Next := nil;\n"
      "  C.Items[3].Value := 4;\n"
      "  L.Add(5);\n"
      "  P.Value := 6;\n"
      "  PItem(O)^.Next := nil;\n"
      "  C.Extra;\n"
      "  S[1]^.Value := 7;\n"
      "  with P^ do\n    Value := 8;\n"
      "  with TCtl(O) do\n    AdjustSize;\n"
      "end;\n"
      "end.\n";
  const Files exprTree = {{"Exprs.pas", exprs}};
  // Shared is declared in both System and Other, and Length only in System. Fpc.pas names just
  // Other in its uses clause, so its link for Shared tells the search order. AssignFile is in
  // objpas, which Fpc.pas reaches through its objfpc mode; Tp.pas has no mode directive and must
  // not reach it.
  const Files rtlTree = {
      {"rtl/system.pp", "unit System;\ninterface\ntype\n  TObject = class\n  end;\n"
                        "function Length(S: string): Integer;\nvar Shared: Integer;\nimplementation\n"
                        "function Length(S: string): Integer;\nbegin\nend;\nend.\n"},
      {"rtl/objpas.pp", "unit ObjPas;\n{$mode objfpc}\ninterface\nprocedure AssignFile(var F: Text);\n"
                        "implementation\nprocedure AssignFile(var F: Text);\nbegin\nend;\nend.\n"},
      {"lib/Other.pas", "unit Other;\ninterface\nvar Shared: Integer;\nimplementation\nend.\n"},
      {"lib/Fpc.pas", "unit Fpc;\n{$mode objfpc}\ninterface\nuses Other;\ntype\n  TThing = class(TObject)\n  end;\n"
                      "implementation\nprocedure Run(var F: Text);\nbegin\n"
                      "  AssignFile(F);\n  Shared := Length('x') + System.Length('y');\nend;\nend.\n"},
      {"lib/Tp.pas", "unit Tp;\ninterface\nimplementation\nprocedure Run(var F: Text);\nbegin\n"
                     "  AssignFile(F);\nend;\nend.\n"}};
  // The overloads of DbgS are spread over two units and differ in type, count and a default
  // parameter. N.Size has no known type, so the four that accept a single argument remain, among
  // them the string one, whose Pad may be left out. In Last, the unit Other declares DbgS without
  // overload, so LclProc's are not considered.
  const Files overloadTree = {
      {"lcl/lclproc.pas", "unit LclProc;\n{$mode objfpc}\ninterface\ntype\n  TRect = record L: Integer; end;\n"
                          "function DbgS(const R: TRect): string; overload;\n"
                          "function DbgS(I: Integer): string; overload;\n"
                          "function DbgS(const S: string; Pad: Integer = 0): string; overload;\n"
                          "procedure DebugLn(const S: string); overload;\n"
                          "procedure DebugLn(const Fmt: string; Args: array of const); overload;\n"
                          "implementation\nend.\n"},
      {"lcl/intfgraphics.pas", "unit IntfGraphics;\n{$mode objfpc}\ninterface\ntype\n  TDesc = record D: Integer; end;\n"
                               "function dbgs(const D: TDesc): string; overload;\nimplementation\nend.\n"},
      {"lcl/other.pas", "unit Other;\n{$mode objfpc}\ninterface\nfunction DbgS(B: Boolean): string;\n"
                        "implementation\nend.\n"},
      {"lcl/user.pas", "unit User;\n{$mode objfpc}\ninterface\nuses LclProc, IntfGraphics;\nimplementation\n"
                       "procedure Run(R: TRect; D: TDesc; N: Integer);\nbegin\n"
                       "  DebugLn(DbgS(5));\n  DebugLn('n=%d', [N]);\n  DebugLn(dbgs(R) + dbgs(D));\n"
                       "  DebugLn(DbgS('x', 2));\n  DebugLn(DbgS(N.Size));\nend;\nend.\n"},
      {"lcl/last.pas", "unit Last;\n{$mode objfpc}\ninterface\nuses LclProc, Other;\nimplementation\n"
                       "procedure Run;\nbegin\n  DbgS(True);\nend;\nend.\n"}};
  // Five ways to declare a constant under conditionals: in alternative branches, in one branch
  // only, outside and then inside, inside and then outside, and in two separate conditionals. For
  // linux-x86_64 neither MSWINDOWS nor DARWIN is defined, which leaves 'libQt5Pas.so.1'. Level
  // needs DEBUG and has no link until it is defined.
  const std::string conds =
      "unit Conds;\ninterface\nconst\n"
      "{$IFDEF MSWINDOWS}\n  QtLib = 'Qt5Pas.dll';\n{$ELSE}\n  {$IFDEF DARWIN}\n  QtLib = 'Qt5Pas.dylib';\n"
      "  {$ELSE}\n  QtLib = 'libQt5Pas.so.1';\n  {$ENDIF}\n{$ENDIF}\n"
      "{$IFDEF DEBUG}\n  Level = 2;\n{$ENDIF}\n"
      "  Twice = 1;\n{$IFDEF X}\n  Twice = 2;\n{$ENDIF}\n"
      "{$IFDEF Y}\n  Late = 1;\n{$ENDIF}\n  Late = 2;\n"
      "{$IFDEF MSWINDOWS}\n  Apart = 1;\n{$ENDIF}\n{$IFDEF LINUX}\n  Apart = 2;\n{$ENDIF}\n"
      "implementation\nprocedure Use(const S: string);\nbegin\n  Use(QtLib);\n  Use(Level);\n  Use(Twice);\n"
      "  Use(Late);\n  Use(Apart);\nend;\nend.\n";
  const Files condTree = {{"Conds.pas", conds}};
  // Several platforms' copies of a unit, and a unit whose code depends on
  // the mode and on what an include file defines.
  const std::string classes = "unit Classes;\ninterface\ntype\n  TComponent = class\n  end;\nimplementation\nend.\n";
  // Owner exists only through a chain: {$mode objfpc} defines FPC_OBJFPC, under which
  // lcl_defines.inc defines HasOwner, under which the field is declared. If the include file were
  // read without the includer's mode, the link of C.Owner would be missing. TWord depends on the
  // processor as well: QWord for linux-x86_64, LongWord for win32-i386.
  const Files platformTree = {
      {"rtl/amicommon/classes.pp", classes},
      {"rtl/unix/classes.pp", classes},
      {"rtl/win/classes.pp", classes},
      {"rtl/win/windows.pp", "unit Windows;\ninterface\nimplementation\nend.\n"},
      {"lcl/lcl_defines.inc", "{$ifdef FPC_OBJFPC}\n{$define HasOwner}\n{$endif}\n"},
      {"lcl/controls.pp",
       "unit Controls;\n{$mode objfpc}\ninterface\nuses\n  {$ifdef MSWINDOWS} Windows, {$endif}\n  Classes;\n"
       "{$I lcl_defines.inc}\ntype\n  TControl = class(TComponent)\n{$ifdef HasOwner}\n    Owner: TComponent;\n"
       "{$endif}\n  end;\n{$IF defined(CPU64) and (FPC_FULLVERSION >= 30200)}\n  TWord = QWord;\n{$ELSE}\n"
       "  TWord = LongWord;\n{$IFEND}\nimplementation\nprocedure Use(C: TControl; W: TWord);\nbegin\n"
       "  C.Owner := nil;\nend;\nend.\n"}};
  // The target must supply CompilerVersion for the {$IF}, and must leave FPC undefined so that the
  // second value of Compiler is the one linked.
  const Files delphiTree = {
      {"Vcl.pas", "unit Vcl;\ninterface\nconst\n{$IF CompilerVersion >= 36}\n  Name = 'Athens';\n{$ELSE}\n"
                  "  Name = 'older';\n{$IFEND}\n{$IFDEF FPC}\n  Compiler = 1;\n{$ELSE}\n  Compiler = 2;\n{$ENDIF}\n"
                  "implementation\nbegin\n  Writeln(Name, Compiler);\nend.\n"}};
  const std::vector<std::string> linux64 = {"--target", "linux-x86_64"};
  // The fields in order: what, tree, then the name (file, lineHas, text), then the target (file,
  // text), nth, options, candidates. An empty target file with no candidates expects no link at
  // all; with candidates it expects a link to the list that names them.
  const std::vector<Row> rows = {
      {"a name declared in alternative branches of a conditional: without a target, the list of them", condTree,
       "Conds.pas", "Use(QtLib)", "QtLib", "", "", 0, {},
       {"Conds.pas|QtLib = 'Qt5Pas.dll';", "Conds.pas|QtLib = 'Qt5Pas.dylib';", "Conds.pas|QtLib = 'libQt5Pas.so.1';"}},
      {"a name declared in one branch links", condTree, "Conds.pas", "Use(Level)", "Level", "Conds.pas",
       "Level = 2;"},
      {"a name declared outside a conditional and again inside one: the one outside", condTree, "Conds.pas",
       "Use(Twice)", "Twice", "Conds.pas", "Twice = 1;"},
      {"also when it comes second", condTree, "Conds.pas", "Use(Late)", "Late", "Conds.pas", "Late = 2;"},
      {"a name declared in two conditionals, one after the other: the list of them", condTree, "Conds.pas",
       "Use(Apart)", "Apart", "", "", 0, {}, {"Conds.pas|Apart = 1;", "Conds.pas|Apart = 2;"}},
      {"a target decides between branches", condTree, "Conds.pas", "Use(QtLib)", "QtLib", "Conds.pas",
       "QtLib = 'libQt5Pas.so.1';", 0, linux64},
      {"another target, another branch", condTree, "Conds.pas", "Use(QtLib)", "QtLib", "Conds.pas",
       "QtLib = 'Qt5Pas.dll';", 0, {"--target", "win64-x86_64"}},
      {"nested branches", condTree, "Conds.pas", "Use(QtLib)", "QtLib", "Conds.pas", "QtLib = 'Qt5Pas.dylib';", 0,
       {"--target", "darwin-aarch64"}},
      {"a target decides between conditionals too", condTree, "Conds.pas", "Use(Apart)", "Apart", "Conds.pas",
       "Apart = 2;", 0, linux64},
      {"a name declared only where a symbol is not defined: no link", condTree, "Conds.pas", "Use(Level)", "Level",
       "", "", 0, linux64},
      {"--define defines it", condTree, "Conds.pas", "Use(Level)", "Level", "Conds.pas", "Level = 2;", 0,
       {"--target", "linux-x86_64", "-d", "DEBUG"}},
      {"without a target, several platforms' copies of a unit: the list of them", platformTree, "lcl/controls.pp",
       "  Classes;", "Classes", "", "", 0, {},
       {"rtl/amicommon/classes.pp|unit Classes;", "rtl/unix/classes.pp|unit Classes;",
        "rtl/win/classes.pp|unit Classes;"}},
      {"... which a unit path decides", platformTree, "lcl/controls.pp", "  Classes;", "Classes", "rtl/win/classes.pp",
       "unit Classes;", 0, {"--unit-path", "{tree}/rtl/win"}},
      {"the unit of the target's folders", platformTree, "lcl/controls.pp", "  Classes;", "Classes",
       "rtl/unix/classes.pp", "unit Classes;", 0, linux64},
      {"... and its names", platformTree, "lcl/controls.pp", "class(TComponent)", "TComponent", "rtl/unix/classes.pp",
       "TComponent = class", 0, linux64},
      {"the unit of another target's folders", platformTree, "lcl/controls.pp", "  Classes;", "Classes",
       "rtl/win/classes.pp", "unit Classes;", 0, {"--target", "win64-x86_64"}},
      {"a unit path wins over the target's folders", platformTree, "lcl/controls.pp", "  Classes;", "Classes",
       "rtl/amicommon/classes.pp", "unit Classes;", 0, {"--target", "linux-x86_64", "--unit-path", "{tree}/rtl/amicommon"}},
      {"a uses entry the target leaves out: no link", platformTree, "lcl/controls.pp", "Windows,", "Windows", "", "",
       0, linux64},
      {"... which links for its own target", platformTree, "lcl/controls.pp", "Windows,", "Windows", "rtl/win/windows.pp",
       "unit Windows;", 0, {"--target", "win64-x86_64"}},
      {"what an include file defines, under the includer's mode", platformTree, "lcl/controls.pp", "C.Owner", "Owner",
       "lcl/controls.pp", "Owner: TComponent;", 0, linux64},
      {"an {$IF} expression", platformTree, "lcl/controls.pp", "procedure Use", "TWord", "lcl/controls.pp",
       "TWord = QWord;", 0, linux64},
      {"... false for another processor", platformTree, "lcl/controls.pp", "procedure Use", "TWord", "lcl/controls.pp",
       "TWord = LongWord;", 0, {"--target", "win32-i386"}},
      {"Delphi's own symbols and constants", delphiTree, "Vcl.pas", "Writeln", "Name", "Vcl.pas", "Name = 'Athens';", 0,
       {"--target", "delphi-win64"}},
      {"... and not Free Pascal's", delphiTree, "Vcl.pas", "Writeln", "Compiler", "Vcl.pas", "Compiler = 2;", 0,
       {"--target", "delphi-win64"}},
      {"an overload chosen by a literal's type", overloadTree, "lcl/user.pas", "DebugLn(DbgS(5))", "DbgS",
       "lcl/lclproc.pas", "function DbgS(I: Integer)"},
      {"and by the argument count", overloadTree, "lcl/user.pas", "DebugLn(DbgS(5))", "DebugLn", "lcl/lclproc.pas",
       "procedure DebugLn(const S: string); overload;"},
      {"an open array argument", overloadTree, "lcl/user.pas", "DebugLn('n=%d', [N])", "DebugLn", "lcl/lclproc.pas",
       "procedure DebugLn(const Fmt: string; Args: array of const)"},
      {"a variable's type, across the units used", overloadTree, "lcl/user.pas", "dbgs(R) + dbgs(D)", "dbgs",
       "lcl/lclproc.pas", "function DbgS(const R: TRect)"},
      {"and the later unit's overload for its own type", overloadTree, "lcl/user.pas", "dbgs(R) + dbgs(D)", "dbgs",
       "lcl/intfgraphics.pas", "function dbgs(const D: TDesc)", 1},
      {"a default parameter left out or given", overloadTree, "lcl/user.pas", "DbgS('x', 2)", "DbgS",
       "lcl/lclproc.pas", "function DbgS(const S: string; Pad"},
      {"arguments that cannot tell the overloads apart: the list of those they fit", overloadTree, "lcl/user.pas",
       "DbgS(N.Size)", "DbgS", "", "", 0, {},
       {"lcl/intfgraphics.pas|function dbgs(const D: TDesc)", "lcl/lclproc.pas|function DbgS(const R: TRect)",
        "lcl/lclproc.pas|function DbgS(I: Integer)", "lcl/lclproc.pas|function DbgS(const S: string; Pad"}},
      {"without the overload directive the last unit hides the others", overloadTree, "lcl/last.pas",
       "DbgS(True)", "DbgS", "lcl/other.pas", "function DbgS(B: Boolean)"},
      {"system is used without a uses clause", rtlTree, "lib/Fpc.pas", "class(TObject)", "TObject",
       "rtl/system.pp", "TObject = class"},
      {"and searched last", rtlTree, "lib/Fpc.pas", "Shared := Length", "Shared", "lib/Other.pas",
       "var Shared"},
      {"a routine of system", rtlTree, "lib/Fpc.pas", "Shared := Length", "Length", "rtl/system.pp",
       "function Length(S: string): Integer;"},
      {"system by its name", rtlTree, "lib/Fpc.pas", "System.Length", "System", "rtl/system.pp", "unit System;"},
      {"objpas in objfpc mode", rtlTree, "lib/Fpc.pas", "  AssignFile(F);", "AssignFile", "rtl/objpas.pp",
       "procedure AssignFile(var F: Text);"},
      {"but not in the default mode", rtlTree, "lib/Tp.pas", "  AssignFile(F);", "AssignFile", "", ""},
      {"a member after a typecast", exprTree, "Exprs.pas", "TCtl(O).AdjustSize", "AdjustSize", "Exprs.pas",
       "procedure AdjustSize;"},
      {"a member after ^", exprTree, "Exprs.pas", "P^.Next^.Value", "Next", "Exprs.pas", "Next: PItem;"},
      {"and after ^ of that member", exprTree, "Exprs.pas", "P^.Next^.Value", "Value", "Exprs.pas",
       "Value: Integer;"},
      {"a member after an index of an array type", exprTree, "Exprs.pas", "A[0].Value", "Value", "Exprs.pas",
       "Value: Integer;"},
      {"a member after an index of an array parameter", exprTree, "Exprs.pas", "A[0].Value", "Value", "Exprs.pas",
       "Value: Integer;", 1},
      {"a member after as", exprTree, "Exprs.pas", "(O as TCtl).Item(2)", "Item", "Exprs.pas",
       "function Item(I: Integer): TItem;"},
      {"a member of a function's result", exprTree, "Exprs.pas", "(O as TCtl).Item(2)", "Next", "Exprs.pas",
       "Next: PItem;"},
      {"a member after an array property's index", exprTree, "Exprs.pas", "C.Items[3]", "Value", "Exprs.pas",
       "Value: Integer;"},
      {"a specialisation's members are the generic's", exprTree, "Exprs.pas", "L.Add(5)", "Add", "Exprs.pas",
       "procedure Add(X: T);"},
      {"a pointer's member without ^, as Delphi reads it", exprTree, "Exprs.pas", "P.Value := 6", "Value",
       "Exprs.pas", "Value: Integer;"},
      {"a helper's member on the type it extends", exprTree, "Exprs.pas", "  C.Extra;", "Extra", "Exprs.pas",
       "procedure Extra;"},
      {"an index of a class: its default array property, an ancestor's too", exprTree, "Exprs.pas",
       "S[1]^.Value", "Value", "Exprs.pas", "Value: Integer;"},
      {"with over a dereference opens the target's members", exprTree, "Exprs.pas", "    Value := 8;", "Value",
       "Exprs.pas", "Value: Integer;"},
      {"with over a typecast opens the type's", exprTree, "Exprs.pas", "    AdjustSize;", "AdjustSize", "Exprs.pas",
       "procedure AdjustSize;"},
      {"a typecast to a pointer type, then ^", exprTree, "Exprs.pas", "PItem(O)^.Next", "Next", "Exprs.pas",
       "Next: PItem;"},
      {"in a with body, a field of the record it opens", meshTree, "Mesh.pas", "I := Count;", "Count", "Mesh.pas",
       "Count: Integer;"},
      {"and a local that is no field", meshTree, "Mesh.pas", "I := Count;", "I", "Mesh.pas", "  I: Integer;"},
      {"a method of a class the statement opens", meshTree, "Mesh.pas", "    Draw;", "Draw", "Mesh.pas",
       "procedure Draw;"},
      {"the last expression first: a field through a field", meshTree, "Mesh.pas", "Count := I;", "Count",
       "Mesh.pas", "Count: Integer;"},
      {"with over a call opens the result's type", meshTree, "Mesh.pas", "I := Count + 1;", "Count", "Mesh.pas",
       "Count: Integer;"},
      {"an expression whose type is unknown leaves the body plain", meshTree, "Mesh.pas", "I := I - 1;", "I", "",
       ""},
      {"an operator's Result opens its type's members", meshTree, "Mesh.pas", "Count := A.Count + B", "Count",
       "Mesh.pas", "Count: Integer;"},
      {"a member of TObject's is not guessed", meshTree, "Mesh.pas", "    Free;", "Free", "", ""},
      {"nor a local when the class's ancestor is outside the tree", meshTree, "Mesh.pas", "I := I + 2;", "I", "",
       ""},
      {"a method body in an include file leads to its heading", formsTree, "lcl/include/forms.inc",
       "procedure TKid.Paint", "Paint", "lcl/forms.pp", "procedure Paint; override;"},
      {"and the heading to that body", formsTree, "lcl/forms.pp", "procedure Paint; override;", "Paint",
       "lcl/include/forms.inc", "procedure TKid.Paint"},
      {"a member of the class in an include file's body", formsTree, "lcl/include/forms.inc", "  Show;", "Show",
       "lcl/forms.pp", "procedure Show;"},
      {"headings included inside a class pair with bodies in another include", widgetTree, "ws/ws.inc",
       "function TWS.Arc", "Arc", "ws/wsh.inc", "function Arc"},
      {"and are members of the class", widgetTree, "ws/ws.inc", "  Pie;", "Pie", "ws/wsh.inc", "procedure Pie;"},
      {"a use of a forward-declared class leads to the class", formsTree, "lcl/forms.pp", "Owner: TWin", "TWin",
       "lcl/forms.pp", "TWin = class(TKid)"},
      {"and so does the forward declaration", formsTree, "lcl/forms.pp", "TWin = class;", "TWin", "lcl/forms.pp",
       "TWin = class(TKid)"},
      {"inherited starts at the parent", formsTree, "lcl/include/forms.inc", "inherited Paint", "Paint",
       "lcl/forms.pp", "procedure Paint; virtual;"},
      {"inherited in a with body still starts at the parent", formsTree, "lcl/include/forms.inc",
       "    inherited Paint", "Paint", "lcl/forms.pp", "procedure Paint; virtual;"},
      {"Result is the function whose block it stands in", formsTree, "lcl/include/forms.inc", "Result := 0",
       "Result", "lcl/include/forms.inc", "function TKid.Count: Integer;"},
      {"Result in a heading over several lines: the line of the result's type", formsTree, "lcl/include/forms.inc",
       "Result := A = B", "Result", "lcl/include/forms.inc", "  B: Integer): Boolean;"},
      {"Self is the class", formsTree, "lcl/include/forms.inc", "Self.Paint", "Self", "lcl/forms.pp",
       "TKid = class(TBase)"},
      {"a member after Self", formsTree, "lcl/include/forms.inc", "Self.Paint", "Paint", "lcl/forms.pp",
       "procedure Paint; override;"},
      {"a routine nested at its method's column is the method's", {{"Dialogs.pas", dialogs}}, "Dialogs.pas",
       "I := Inner", "Inner", "Dialogs.pas", "function Inner: Integer;"},
      {"and the method's locals after it are the method's", {{"Dialogs.pas", dialogs}}, "Dialogs.pas",
       "I := Inner", "I", "Dialogs.pas", "  I: Integer;"},
      {"a parameter seen from the nested routine", {{"Dialogs.pas", dialogs}}, "Dialogs.pas", "Inner := A", "A",
       "Dialogs.pas", "function TDlg.Run(A: Integer): Integer;"},
      {"a unit is found by the name it declares", qtTree, "app/App.pas", "uses qt4", "qt4", "qt/qt45.pas",
       "unit qt4;"},
      {"and so are its declarations", qtTree, "app/App.pas", "QtVersion := 4", "QtVersion", "qt/qt45.pas",
       "var QtVersion"},
      {"a name declared nowhere in the tree stays plain", qtTree, "app/App.pas", "uses qt4", "App", "", ""},
  };
  // Every row is built once with one job and once with four, so a binding that depended on the
  // order in which the sources are read would show as a difference.
  for (const char* jobs : {"1", "4"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", -j " + jobs);
      // Tree and site are new for each row and job count. In a folder used before, the run would
      // update the earlier site instead of making one.
      TempDir dir;
      std::vector<std::string> options = {"-j", jobs};
      // Taken by value because the placeholder is replaced in it; the table itself is used again
      // for the second job count.
      for (std::string option : row.options) {
        if (const std::size_t at = option.find("{tree}"); at != std::string::npos) {
          // Six is the length of "{tree}". The real folder is not known when the table is built,
          // as it is made anew for each run.
          option.replace(at, 6, dir / "tree");
        }
        options.push_back(option);
      }
      // The sources by path, to count lines in the same text that was written to disk.
      std::map<std::string, std::string> byPath(row.files.begin(), row.files.end());
      for (const auto& [path, text] : row.files) {
        fs::create_directories(fs::path(dir / ("tree/" + path)).parent_path());
        WriteFile(dir / ("tree/" + path), text);
      }
      const RunResult run = MakeSite(dir / "out", options, dir / "tree");
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const Site site(dir / "out");
      const std::uint32_t line = LineHolding(byPath.at(row.file), row.lineHas);
      // A text that is not found means the table is wrong, not the program; without this stop the
      // row could pass as "plain".
      ASSERT_NE(line, 0u) << row.lineHas;
      // Stays so for a row that names neither a target file nor candidates.
      std::string expected = "plain";
      if (!row.candidates.empty()) {
        // The link leads to an entry of the page's list, which names each candidate.
        const std::string link = site.LinkOf(row.file + ".html", line, row.text, row.nth);
        // The entries for undecided names have ids that begin with c. If the name has no link or a
        // direct one, no "#c" is found, and the message shows what it led to.
        const std::size_t hash = link.find("#c");
        ASSERT_NE(hash, std::string::npos) << link;
        ASSERT_EQ(link.substr(0, hash), row.file + ".decls.html");
        const std::string list = ReadFile(dir / ("out/" + link.substr(0, hash)));
        const std::size_t at = list.find("<li id=\"" + link.substr(hash + 1) + "\">");
        ASSERT_NE(at, std::string::npos) << list;
        // Only this entry is read, up to its first </li>, so the links of the neighbouring entries
        // do not count.
        const std::string entry = list.substr(at, list.find("</li>", at) - at);
        std::vector<std::string> got, want;
        for (std::size_t h = entry.find("href=\""); h != std::string::npos; h = entry.find("href=\"", h + 1)) {
          const std::string href = entry.substr(h + 6, entry.find('"', h + 6) - h - 6);
          // The hrefs are relative to the list's page, not to the source page the search began on,
          // so the list's name is the starting point.
          const auto target = site.Target(link.substr(0, hash), href);
          got.push_back(target ? target->first + "#" + target->second : href);
        }
        for (const std::string& candidate : row.candidates) {
          const std::size_t bar = candidate.find('|');
          const std::string file = candidate.substr(0, bar);
          // "Conds.pas|Apart = 1;" becomes "Conds.pas.html#L" and the number of the first line
          // that holds "Apart = 1;".
          want.push_back(file + ".html#L" + std::to_string(LineHolding(byPath.at(file), candidate.substr(bar + 1))));
        }
        // Comparing the vectors checks the order too, and a candidate too many fails just as a
        // missing one does.
        EXPECT_EQ(got, want) << entry;
        continue;
      }
      if (!row.targetFile.empty()) {
        const std::uint32_t target = LineHolding(byPath.at(row.targetFile), row.targetHas);
        ASSERT_NE(target, 0u) << row.targetHas;
        // The page of a source is its path with .html added, so the expected value can be built
        // from the table's own names.
        expected = row.targetFile + ".html#L" + std::to_string(target);
      }
      EXPECT_EQ(site.LinkOf(row.file + ".html", line, row.text, row.nth), expected);
    }
  }
}

// A method is found once, by its heading in its type, which carries its
// owner and where its body is; the body has no row of its own.
TEST(VelltextSite, MethodBodiesPairWithTheirHeadingsInTheSearchIndex) {
  TempDir dir;
  ASSERT_EQ(MakeSite(dir / "out").exitCode, 0);
  const std::string index = SearchDeclarationsJson(dir / "out");
  // name, kind, owner, file, line, uses, body file, body line, key.
  EXPECT_EQ(RowsLike(index, {"\"Draw\"", "*", "\"TShape\"", "2", "13", "*", "2", "24", "0"}), 1u) << index;
  EXPECT_EQ(RowsLike(index, {"\"Draw\"", "*", "\"TShape\"", "2", "24", "*", "*", "*", "*"}), 0u) << index;
}

// A name the site cannot decide between two declarations (LibName of two
// {$ifdef} branches, without a target) counts as a use of both for the
// search's ranking, though neither's list shows it as one.
TEST(VelltextSite, ANameOfSeveralCandidatesCountsForEachInTheSearch) {
  TempDir dir;
  ASSERT_EQ(MakeSite(dir / "out").exitCode, 0);
  const std::string index = SearchDeclarationsJson(dir / "out");
  for (const char* line : {"8", "10"}) {
    EXPECT_EQ(RowsLike(index, {"\"LibName\"", "*", "\"\"", "*", line, "1", "-1", "0", "0"}), 1u) << line << "\n" << index;
  }
}

// The text a target leaves out is dimmed on the page, and its declarations
// are in neither the declaration list nor the search; without a target
// nothing is dimmed.
TEST(VelltextSite, WhatATargetLeavesOutIsDimmedAndDeclaresNothing) {
  // The checks go by line number. In Conds.pas, 5 and 7 hold the two QtLib, 9 the conditional
  // within one line, 15 and 17 the two headings of Pick, and 20 the Result. In Names.pas, 2 is the
  // first unit heading and 10 the use of its name.
  TempDir dir;
  WriteFile(dir / "tree/Conds.pas",
            "unit Conds;\ninterface\nconst\n{$IFDEF MSWINDOWS}\n  QtLib = 'Qt5Pas.dll';\n{$ELSE}\n"
            "  QtLib = 'libQt5Pas.so';\n{$ENDIF}\n  {$ifdef WINDOWS} Dll = 1; {$else} So = 1; {$endif} Any = 1;\n"
            "{$ifdef WINDOWS}\n{$I win.inc}\n{$endif}\n"
            "implementation\n"
            "{$ifndef WINDOWS}\nfunction Pick: Integer;\n{$else}\nfunction Pick: Integer; stdcall;\n{$endif}\n"
            "begin\n  Result := 1;\nend;\nend.\n");
  // Included only where the target leaves the directive out: all of it.
  WriteFile(dir / "tree/win.inc", "const\n  WinOnly = 1;\n");
  // A unit named by one branch: where the target leaves it out, its name
  // is not that heading's.
  WriteFile(dir / "tree/Names.pas",
            "{$ifdef WINDOWS}\nunit WinNames;\n{$else}\nunit Names;\n{$endif}\ninterface\nvar V: Integer;\n"
            "implementation\nbegin\n  WinNames.V := 1;\nend.\n");
  // Returns the line with its markup, since the checks are about the classes and links in it;
  // Page::lines has these removed.
  auto lineOf = [](const std::string& page, int line) {
    const std::string start = "<span id=\"L" + std::to_string(line) + "\">";
    const std::size_t at = page.find(start);
    return at == std::string::npos ? std::string() : page.substr(at, page.find('\n', at) - at);
  };
  for (const bool target : {true, false}) {
    SCOPED_TRACE(target ? "--target linux-x86_64" : "no target");
    // An output folder for each pass, so the run without a target does not start from the site
    // made with one.
    TempDir out;
    std::vector<std::string> options;
    if (target) options = {"--target", "linux-x86_64"};
    const RunResult run = MakeSite(out / "site", options, dir / "tree");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string page = ReadFile(out / "site/Conds.pas.html");
    if (target) {
      EXPECT_NE(lineOf(page, 5).find("<span class=\"off\">  QtLib = 'Qt5Pas.dll';"), std::string::npos)
          << lineOf(page, 5);
      EXPECT_EQ(lineOf(page, 7).find("class=\"off\""), std::string::npos) << lineOf(page, 7);
      // Within a line: only the branch not taken, the directives keep their colour.
      EXPECT_NE(lineOf(page, 9).find("<span class=\"cp\">{$ifdef WINDOWS}</span><span class=\"off\"> Dll = 1; </span>"
                                     "<span class=\"cp\">{$else}</span> <a"),
                std::string::npos)
          << lineOf(page, 9);
      // win.inc holds no conditional of its own. It is dimmed because the only directive that
      // includes it stands in a branch left out.
      const std::string included = ReadFile(out / "site/win.inc.html");
      EXPECT_NE(lineOf(included, 2).find("<span class=\"off\">  WinOnly = 1;</span>"), std::string::npos)
          << lineOf(included, 2);
      // The block stands under the heading the target leaves out: its
      // Result is not that heading's.
      EXPECT_EQ(lineOf(page, 20).find("#L17"), std::string::npos) << lineOf(page, 20);
      EXPECT_EQ(lineOf(ReadFile(out / "site/Names.pas.html"), 10).find("#L2\""), std::string::npos);
    } else {
      EXPECT_NE(lineOf(ReadFile(out / "site/Names.pas.html"), 10).find("#L2\""), std::string::npos)
          << lineOf(ReadFile(out / "site/Names.pas.html"), 10);
      EXPECT_EQ(page.find("class=\"off\""), std::string::npos);
      EXPECT_NE(lineOf(page, 20).find("#L17"), std::string::npos) << lineOf(page, 20);
    }
    // Comparing with target states both halves at once: the constant is absent with one and
    // present without.
    EXPECT_EQ(SearchDeclarationsJson(out / "site").find("WinOnly") == std::string::npos, target);
    const std::string list = ReadFile(out / "site/Conds.pas.decls.html");
    std::size_t count = 0;
    // Nothing in the tree uses QtLib, so the list holds the name once for each declaration it
    // knows.
    for (std::size_t at = list.find("QtLib"); at != std::string::npos; at = list.find("QtLib", at + 1)) ++count;
    EXPECT_EQ(count, target ? 1u : 2u);
    EXPECT_EQ(list.find("Dll") == std::string::npos, target);
    // The search index: the rows of the name's own key (key 0).
    const std::string search = SearchDeclarationsJson(out / "site");
    // The last value is fixed at 0 so that other keys, should a name have more than one, are not
    // counted; each declaration then gives one row.
    EXPECT_EQ(RowsLike(search, {"\"QtLib\"", "*", "\"\"", "*", "*", "*", "*", "*", "0"}), target ? 1u : 2u) << search;
    EXPECT_EQ(search.find("Dll") == std::string::npos, target);
  }
}

// Runs killed at any moment, over two trees in turn, leave nothing that a
// whole run after them keeps: it gives exactly a fresh build's files, and
// no temporary file of any kind is left.
TEST(VelltextSite, KilledRunsLeaveNothingTheNextWholeRunKeeps) {
  TempDir dir;
  const std::string body = "interface\nconst C = 1;\nimplementation\nend.\n" + std::string(4000, ' ') + "\n";
  // Tree a gets U0 to U59 and b gets U30 to U89, so 30 sources are in both and 30 only in each.
  // Every change of tree gives the run pages to remove as well as pages to write. i % 7 spreads
  // the files over sub0 to sub6.
  for (int i = 0; i < 90; ++i) {
    const std::string unit = "U" + std::to_string(i);
    const std::string folder = "sub" + std::to_string(i % 7) + "/";
    if (i < 60) WriteFile(dir / ("a/" + folder + unit + ".pas"), "unit " + unit + ";\n" + body);
    if (i >= 30) WriteFile(dir / ("b/" + folder + unit + ".pas"), "unit " + unit + ";\n" + body);
  }
  // The delay is 1500 microseconds times round * 7 % 13: 0 for round 0, then 10.5 ms, 1.5 ms, 12
  // ms and so on. Because 7 and 13 have no common factor, the twelve delays all differ, and the
  // kills land at different points of the work, at most 18 ms in.
  for (int round = 0; round < 12; ++round) {
    const std::string tree = dir / (round % 2 == 0 ? "a" : "b");
    testing::Child child({"--site", "-j", "3", "-o", dir / "out", tree}, {});
    ::usleep(static_cast<useconds_t>(1500 * (round * 7 % 13)));
    ::kill(child.pid(), SIGKILL);
    // Waits until the killed process is gone, so the next run does not write into the folder
    // beside it.
    child.Wait();
  }
  // What a killed run of another process left half written.
  fs::create_directories(fs::path(dir / "out/sub3"));
  // The name of a temporary file ends in the number of the process that writes it and a counter.
  // 999999999 stands for a process that no longer runs, which makes the file a leftover.
  WriteFile(dir / "out/sub3/.U31.pas.html.tmp-999999999-7", "half a page");
  WriteFile(dir / "out/.index.html.tmp-999999999-8", "half an index");
  // A run going on beside this one keeps its own.
  const std::string live = dir / ("out/.index.html.tmp-" + std::to_string(::getpid()) + "-9");
  WriteFile(live, "a run still writing");
  const RunResult whole = MakeSite(dir / "out", {"-j", "3"}, dir / "b");
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_TRUE(Exists(live));
  // Removed before the folders are compared, as the fresh site has no such file.
  fs::remove(live);
  const RunResult fresh = MakeSite(dir / "fresh", {"-j", "3"}, dir / "b");
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  const std::vector<std::string> files = FilesBelow(dir / "out");
  // Records and store are among the files compared, so a trace the killed runs left there would
  // show too. The lists must agree before the contents are compared by name.
  ASSERT_EQ(files, FilesBelow(dir / "fresh"));
  for (const std::string& file : files) {
    EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
    EXPECT_EQ(ReadFile(dir / ("out/" + file)), ReadFile(dir / ("fresh/" + file))) << file;
  }
}

// A run killed while another completed leaves half-written files that no
// stamp tells of: the next run finds the site unchanged, and removes them
// all the same (those of a run still going on stay).
TEST(VelltextSite, ARunThatFindsTheSiteUnchangedRemovesWhatKilledRunsLeft) {
  TempDir dir;
  ASSERT_EQ(MakeSite(dir / "out").exitCode, 0);
  // Taken before the leftovers are planted, as the state the folder must return to.
  const std::vector<std::string> site = FilesBelow(dir / "out");
  const std::string live = dir / ("out/.index.html.tmp-" + std::to_string(::getpid()) + "-9");
  // One in the top folder, one beside the pages of a subfolder and one inside the store, since
  // each place has to be cleaned.
  const std::vector<std::string> left = {dir / "out/.index.html.tmp-999999999-8",
                                         dir / "out/lib/.Shapes.pas.html.tmp-999999999-7",
                                         dir / "out/.velltext-site-store/3/.3.facts.tmp-999999999-2"};
  for (const std::string& file : left) WriteFile(file, "half a file");
  WriteFile(live, "a run still writing");
  // -v makes the run say that it found nothing to do. The test needs that message: a run that
  // built the site again might clean up as part of the work.
  const RunResult run = MakeSite(dir / "out", {"-v"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("nothing changed since the last run"), std::string::npos) << run.out;
  for (const std::string& file : left) EXPECT_FALSE(Exists(file)) << file;
  EXPECT_TRUE(Exists(live));
  fs::remove(live);
  EXPECT_EQ(FilesBelow(dir / "out"), site);
}

// A source whose pages no file system could name is refused before the
// site links to it: the rest of the site is made, and nothing names it.
TEST(VelltextSite, ASourceWhosePageNameIsTooLongIsRefusedAndLinkedFromNowhere) {
  TempDir dir;
  // The source's own name has 254 bytes and can be created. Its page adds .html and would have
  // 259, over the limit of 255.
  const std::string name = std::string(250, 'a') + ".pas";
  WriteFile(dir / ("tree/" + name), "unit A;\ninterface\nimplementation\nend.\n");
  WriteFile(dir / "tree/ok.pas", "unit Ok;\ninterface\nimplementation\nend.\n");
  const RunResult run = MakeSite(dir / "out", {}, dir / "tree");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(": the names of its pages would be longer than file systems allow (255 bytes)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(Exists(dir / "out/ok.pas.html"));
  // Besides the visible index, the site's own record is searched: a name in it would count as a
  // file of the site in later runs.
  for (const char* file : {"out/index.html", "out/.velltext-site"}) {
    EXPECT_EQ(ReadFile(dir / file).find(std::string(250, 'a')), std::string::npos) << file;
  }
  EXPECT_EQ(SearchDeclarationsJson(dir / "out").find(std::string(250, 'a')), std::string::npos);
}

TEST(VelltextSite, AnIncludeFilesPageNamesEveryFileThatIncludesIt) {
  TempDir dir;
  WriteFile(dir / "tree/a.pas", "unit A;\ninterface\n{$I shared.inc}\n{$I shared.inc}\nimplementation\nend.\n");
  WriteFile(dir / "tree/b.pas", "unit B;\ninterface\n{$I shared.inc}\nimplementation\nend.\n");
  WriteFile(dir / "tree/shared.inc", "const Shared = 1;\n");
  // Nothing includes this file, and its methods belong to classes that are not declared in the
  // tree. It yields four names: TShape and TPen from the bodies, TLocal and One of its own.
  WriteFile(dir / "tree/bodies.inc",
            "procedure TShape.Draw; begin end;\nprocedure TShape.Move; begin end;\nprocedure TPen.Use; begin end;\n"
            "type TLocal = record end;\nconst One = 1;\n");
  ASSERT_EQ(MakeSite(dir / "out", {}, dir / "tree").exitCode, 0);
  // Each includer is a link to its first directive for the file.
  const std::string page = ReadFile(dir / "out/shared.inc.html");
  EXPECT_NE(page.find("Included by <a href=\"a.pas.html#L3\">a.pas</a>, <a href=\"b.pas.html#L3\">b.pas</a></p>"),
            std::string::npos)
      << page.substr(0, 2000);
  // The line about includers must appear only on pages of files that are included.
  EXPECT_EQ(ReadFile(dir / "out/a.pas.html").find("Included by"), std::string::npos);
  // The folder's index says what an include file declares: the types of
  // its method bodies first, then its own names.
  const std::string index = ReadFile(dir / "out/index.html");
  EXPECT_NE(index.find("<td class=\"vt-declares\">Shared</td>"), std::string::npos) << index;
  // TShape has two bodies but is named once. Three of the four names are shown and the fourth is
  // counted as "1 more".
  EXPECT_NE(index.find("<td class=\"vt-declares\">TShape, TPen, TLocal and 1 more</td>"), std::string::npos) << index;
}

// Include files that include one another make a site, each read once, and
// the loop is told once, as a compiler would refuse it; the run still
// succeeds, since every page is made.
TEST(VelltextSite, AnIncludeLoopIsToldOnceAndTheSiteIsMade) {
  TempDir dir;
  WriteFile(dir / "tree/u.pas", "unit U;\ninterface\n{$I a.inc}\nimplementation\nend.\n");
  std::string a = "const InA = 1;\n";
  std::string b = "const InB = 2;\n";
  // Each file includes the other four times. Followed without a limit, the number of readings
  // would grow fourfold at each level, so the test also shows that the run comes to an end.
  for (int i = 0; i < 4; ++i) a += "{$I b.inc}\n", b += "{$I a.inc}\n";
  WriteFile(dir / "tree/a.inc", a);
  WriteFile(dir / "tree/b.inc", b);
  const RunResult run = MakeSite(dir / "out", {}, dir / "tree");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The unit enters the loop at a.inc, so the message starts there and names the file again at the
  // end to show where the loop closes.
  const std::string warning = "velltext: warning: include files include themselves: '" + (dir / "tree/a.inc") +
                              "' -> '" + (dir / "tree/b.inc") + "' -> '" + (dir / "tree/a.inc") +
                              "' (each is read once here; a compiler refuses the loop)\n";
  // Comparing the whole of stderr proves that the eight directives give only one warning.
  EXPECT_EQ(run.err, warning);
  // Colouring may put tags between the parts of the declaration, so the text is searched with the
  // tags removed.
  EXPECT_NE(WithoutTags(ReadFile(dir / "out/b.inc.html")).find("InB = 2"), std::string::npos);
}

TEST(VelltextSite, ADeclarationListsWhereItIsUsed) {
  TempDir dir;
  ASSERT_EQ(MakeSite(dir / "out").exitCode, 0);
  const std::string list = ReadFile(dir / "out/lib/Utils.pas.decls.html");
  // Log is used from App.dpr and from Shapes.pas.
  const std::size_t log = list.find(">Log<");
  ASSERT_NE(log, std::string::npos) << list;
  const std::string rest = list.substr(log, list.find(">Scale<") - log);
  // The list lies in lib, so the link to a page of the top folder starts with "../".
  EXPECT_NE(rest.find("../App.dpr.html#L19"), std::string::npos) << rest;
  EXPECT_NE(rest.find("Shapes.pas.html#L29"), std::string::npos) << rest;
  // A uses entry is a use of the unit.
  const std::size_t unit = list.find(">Utils<");
  ASSERT_NE(unit, std::string::npos);
  const std::string unitUses = list.substr(unit, list.find(">Log<") - unit);
  EXPECT_NE(unitUses.find("../App.dpr.html#L7"), std::string::npos) << unitUses;
  EXPECT_NE(unitUses.find("Shapes.pas.html#L6"), std::string::npos) << unitUses;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Goes on behind each match, so overlapping ones are not counted. part must not be empty, or the
  // position would never move.
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Every use is one click from a declaration's entry: a few are listed in
// it with their code; past the list's room its first uses and a link to a
// page of all of them, which goes once the uses do. Members are named
// with their type.
TEST(VelltextSite, EveryUseIsOneClickFromItsEntryWithItsCode) {
  TempDir dir;
  WriteFile(dir / "tree/Shapes.pas",
            "unit Shapes;\ninterface\ntype\n  TShape = class\n    procedure Draw;\n  end;\n"
            "implementation\nprocedure TShape.Draw;\nbegin\nend;\nend.\n");
  auto writeUser = [&](int calls) {
    std::string user = "unit User;\ninterface\nuses Shapes;\nprocedure Run(S: TShape);\nimplementation\n"
                       "procedure Run(S: TShape);\nbegin\n";
    for (int i = 0; i < calls; ++i) user += "  S.Draw; { call " + std::to_string(i) + " }\n";
    user += "end;\nend.\n";
    WriteFile(dir / "tree/User.pas", user);
  };
  writeUser(25);
  ASSERT_EQ(MakeSite(dir / "out", {}, dir / "tree").exitCode, 0);
  const std::string list = ReadFile(dir / "out/Shapes.pas.decls.html");
  const std::size_t entry = list.find(">TShape.Draw</a> <i>procedure</i>");
  ASSERT_NE(entry, std::string::npos) << list;
  // The entry itself contains list items, but those have no id. Only the start of the next
  // declaration, an item with an id, marks its end.
  const std::string draw = list.substr(entry, list.find("</li>\n<li id=", entry) - entry);
  EXPECT_NE(draw.find("<span class=\"vt-use-file\">User.<wbr>pas</span> <span class=\"vt-count\">(25)</span>"),
            std::string::npos)
      << draw;
  EXPECT_NE(draw.find("<li><a href=\"User.pas.html#L8\">8</a> <code>S.Draw; { call 0 }</code></li>"),
            std::string::npos)
      << draw;
  // Of the 25 uses only the first ten are shown in the entry; the rest are reached through the
  // link checked next.
  EXPECT_EQ(Occurrences(draw, "<code>S.Draw;"), 10u) << draw;
  const std::size_t all = draw.find("<p class=\"vt-all-uses\"><a href=\"");
  ASSERT_NE(all, std::string::npos) << draw;
  const std::size_t hrefAt = all + std::string("<p class=\"vt-all-uses\"><a href=\"").size();
  // The name of the page of all uses is read from the link and not assumed, and is needed again to
  // see that the page goes.
  const std::string usesPage = draw.substr(hrefAt, draw.find('"', hrefAt) - hrefAt);
  EXPECT_NE(draw.find(">All 25 uses in 1 file</a>"), std::string::npos) << draw;
  const std::string uses = ReadFile(dir / ("out/" + usesPage));
  EXPECT_EQ(Occurrences(uses, "<code>S.Draw; { call "), 25u) << uses;
  EXPECT_NE(uses.find("<li><a href=\"User.pas.html#L32\">32</a> <code>S.Draw; { call 24 }</code></li>"),
            std::string::npos);
  // The page is entered in the site's record of its files, which is how a later run can tell it
  // from a file of the user's.
  EXPECT_NE(ReadFile(dir / "out/.velltext-site").find(usesPage), std::string::npos);

  writeUser(3);
  // The same output folder, so this is an update: with three uses the entry has room for all, and
  // the page made before has no purpose left.
  ASSERT_EQ(MakeSite(dir / "out", {}, dir / "tree").exitCode, 0);
  EXPECT_FALSE(Exists(dir / ("out/" + usesPage)));
  const std::string fewer = ReadFile(dir / "out/Shapes.pas.decls.html");
  EXPECT_EQ(Occurrences(fewer, "<code>S.Draw;"), 3u);
  EXPECT_EQ(fewer.find("vt-all-uses"), std::string::npos);
}

TEST(VelltextSite, TheSameTreeGivesTheSameBytesAtAnyJobCount) {
  TempDir dir;
  ASSERT_EQ(MakeSite(dir / "one", {"-j", "1"}).exitCode, 0);
  ASSERT_EQ(MakeSite(dir / "four", {"-j", "4"}).exitCode, 0);
  ASSERT_EQ(MakeSite(dir / "again", {"-j", "3"}).exitCode, 0);
  const std::vector<std::string> files = FilesBelow(dir / "one");
  // Names first: a file that only one of the sites has would otherwise go unnoticed in the loop,
  // which walks the files of the first.
  ASSERT_EQ(files, FilesBelow(dir / "four"));
  ASSERT_EQ(files, FilesBelow(dir / "again"));
  for (const std::string& file : files) {
    const std::string bytes = ReadFile(dir / "one/" + file);
    EXPECT_EQ(bytes, ReadFile(dir / "four/" + file)) << file;
    EXPECT_EQ(bytes, ReadFile(dir / "again/" + file)) << file;
  }
}

// The modification time of path in nanoseconds.
std::int64_t ModifiedAt(const std::string& path) {
  struct stat st {};
  // -1 cannot be mistaken for the old time the test below sets, so a file that has gone fails the
  // comparison.
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Widened to 64 bits before the multiplication. 1'000'000'000 seconds give 10^18 nanoseconds,
  // which still fits below the limit of about 9.2 * 10^18.
  return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

TEST(VelltextSite, ASecondRunRewritesOnlyWhatChangedAndRemovesOnlyItsOwnFiles) {
  TempDir dir;
  // A copy, because the test edits, touches and removes sources, and other tests build from the
  // fixture itself.
  fs::copy(kFixture, dir / "tree", fs::copy_options::recursive);
  const std::string out = dir / "out";
  ASSERT_EQ(MakeSite(out, {}, dir / "tree").exitCode, 0);
  // Two files the site did not make, one of them an .html in a folder of the site, where neither
  // the name's ending nor the place tells it from a page. They are written before the list is
  // taken, so their times are watched too.
  WriteFile(out + "/mine.txt", "not the site's\n");
  WriteFile(out + "/other/notes.html", "mine too\n");
  // Every file of the site gets an old time, to see which are written again.
  const std::vector<std::string> first = FilesBelow(out);
  for (const std::string& file : first) {
    // Access and modification time are both set to 1'000'000'000 seconds. A later write replaces
    // this with the current time, so an unchanged value shows that a file was not touched.
    const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (out + "/" + file).c_str(), old, 0), 0);
  }

  // Nothing changed: nothing is written.
  RunResult run = MakeSite(out, {"-v"}, dir / "tree");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("nothing changed since the last run"), std::string::npos) << run.out;
  for (const std::string& file : first) EXPECT_EQ(ModifiedAt(out + "/" + file), 1'000'000'000'000'000'000) << file;

  // A source touched but not changed: its page is made again, and still
  // no file but the stamp and the store of the run is written.
  const timespec now[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
  // Only the time of the source changes, not its bytes. The run must look at it again, so it may
  // not say that nothing changed, but pages that come out the same must not be written.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "tree/App.dpr").c_str(), now, 0), 0);
  run = MakeSite(out, {"-v"}, dir / "tree");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("nothing changed"), std::string::npos) << run.out;
  for (const std::string& file : first) {
    // (The stamp and the store say what the site was made from.)
    if (file == ".velltext-site-stamp" || file == ".velltext-site-store/index") continue;
    EXPECT_EQ(ModifiedAt(out + "/" + file), 1'000'000'000'000'000'000) << file;
  }

  // One source edited, one removed: its own pages change, those that link
  // to what moved change, and the removed one's files go; mine stay.
  WriteFile(dir / "tree/lib/Colors.pas",
            "unit Colors;\n\ninterface\n\n{ moved down }\ntype\n  TColor = (clRed, clGreen);\n\n"
            "function Describe: string;\n\nimplementation\n\nfunction Describe: string;\nbegin\n"
            "  Describe := 'colors';\nend;\n\nend.\n");
  fs::remove(dir / "tree/other/Palette.pas");
  run = MakeSite(out, {}, dir / "tree");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Exists(out + "/other/Palette.pas.html"));
  EXPECT_FALSE(Exists(out + "/other/Palette.pas.decls.html"));
  EXPECT_TRUE(Exists(out + "/other/Colors.pas.html"));
  EXPECT_EQ(ReadFile(out + "/mine.txt"), "not the site's\n");
  EXPECT_EQ(ReadFile(out + "/other/notes.html"), "mine too\n");
  const std::int64_t old = 1'000'000'000'000'000'000;
  EXPECT_NE(ModifiedAt(out + "/lib/Colors.pas.html"), old);
  EXPECT_NE(ModifiedAt(out + "/App.dpr.html"), old);  // its Describe moved a line down
  // Shapes.pas and Utils.inc link to nothing that moved, so their pages come out the same and keep
  // their old time.
  EXPECT_EQ(ModifiedAt(out + "/lib/Shapes.pas.html"), old);
  EXPECT_EQ(ModifiedAt(out + "/lib/Utils.inc.html"), old);
  // Read only now, after the last run, as a Site does not follow later changes.
  const Site site(out);
  EXPECT_EQ(site.LinkOf("App.dpr.html", 20, "Describe"), "lib/Colors.pas.html#L9");
  EXPECT_TRUE(site.BrokenLinks().empty()) << ::testing::PrintToString(site.BrokenLinks());
}

// A run after a change makes again only what the change touches, and the
// site it leaves is byte for byte the one a fresh run makes of the same
// tree (its store too): after a change inside a routine, or lines added or
// taken out, the pages that do not show what changed are kept; after any
// other change the run is a full one.
TEST(VelltextSite, AnUpdatedSiteIsTheSiteAFreshRunMakes) {
  TempDir dir;
  fs::copy(kFixture, dir / "tree", fs::copy_options::recursive);
  const std::string tree = dir / "tree";
  const std::string out = dir / "out";
  ASSERT_EQ(MakeSite(out, {"-j", "2"}, tree).exitCode, 0);
  // Changes the first place where from stands and fails if there is none, so a step whose text no
  // longer fits is noticed and not run as a change of nothing. The ASSERT leaves only this
  // function; the loop below still goes on with the step.
  auto replace = [&](const std::string& file, std::string_view from, std::string_view to) {
    std::string text = ReadFile(tree + "/" + file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    text.replace(at, from.size(), to);
    WriteFile(tree + "/" + file, text);
  };
  // Cuts in half every file of the store that cut says to.
  auto cutStoreFiles = [&](const std::function<bool(const std::string&)>& cut) {
    for (const std::string& file : FilesBelow(out + "/.velltext-site-store")) {
      if (!cut(file)) continue;
      const std::string path = out + "/.velltext-site-store/" + file;
      fs::resize_file(path, fs::file_size(path) / 2);
    }
  };
  // kept is whether the run reports that pages were kept, which separates a partial update from a
  // full run. exitCode is 1 from the step that adds a binary source on, because that source stays
  // in the tree and is refused each time.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool kept;      // pages are kept from the last run
    int exitCode;
  };
  // The steps build on one another: each changes the tree the last one left, and later ones look
  // for text that earlier ones wrote, such as "{ again }". One moved or left out breaks those
  // after it.
  const Step steps[] = {
      // Uses of Log and AppTitle go, one of Draw comes: other files' lists change.
      {"a line of a routine changed", [&] { replace("App.dpr", "  Log(AppTitle);", "  Shape.Draw;"); }, true, 0},
      // Every declaration of Shapes moves a line down, and the directive
      // common.inc's bar links to.
      {"a line added above the declarations",
       [&] { replace("lib/Shapes.pas", "unit Shapes;\n", "{ Shapes }\nunit Shapes;\n"); }, true, 0},
      {"a source added",
       [&] { WriteFile(tree + "/lib/Extra.pas", "unit Extra;\ninterface\nuses Utils;\nimplementation\nend.\n"); },
       false, 0},
      {"a source removed", [&] { fs::remove(tree + "/other/Palette.pas"); }, false, 0},
      {"a source renamed", [&] { fs::rename(tree + "/lib/Extra.pas", tree + "/lib/More.pas"); }, false, 0},
      // The lines after the directive are in objfpc, which nests comments:
      // read so, Switcher declares no Hidden; its first reading, without
      // the include file's mode, does.
      {"a unit whose include file changes the mode of the lines after it",
       [&] {
         WriteFile(tree + "/lib/tofpc.inc", "{$mode objfpc}\n");
         // The unit asks for delphi and then includes a file that switches to objfpc. Read in
         // Delphi's way, the comment ends after inner and Hidden is a procedure; read in objfpc it
         // is all comment. The update must end with the second reading, as a fresh run does.
         WriteFile(tree + "/lib/Switcher.pas",
                   "unit Switcher;\n{$mode delphi}\ninterface\n{$I tofpc.inc}\n{ outer { inner } procedure Hidden; }\n"
                   "procedure Shown;\nimplementation\nvar\n  Count: Integer;\nprocedure Shown;\nbegin\n"
                   "  Count := 1;\nend;\nend.\n");
       },
       false, 0},
      {"a line of that unit's routine changed", [&] { replace("lib/Switcher.pas", "  Count := 1;", "  Count := 3;"); },
       true, 0},
      {"the store's first readings cut short",
       [&] {
         cutStoreFiles([](const std::string& file) { return file.ends_with(".first"); });
         // Damage to the store alone would leave the sources as they were. An edit goes with it so
         // that the run has work to do and reads the store.
         replace("App.dpr", "  Shape.Draw;", "  Shape.Draw;  { again }");
       },
       true, 0},
      // A word changes, so every page's words are read: those the store
      // lost are made again (and so no page is kept as it was).
      {"the words of the pages cut short",
       [&] {
         cutStoreFiles([](const std::string& file) { return file.ends_with(".words"); });
         replace("App.dpr", "{ again }", "{ once more }");
       },
       false, 0},
      // The uses of a page lost: every list is made again, which reads the
      // code of every page's lines.
      {"the code of the pages' lines cut short, and a page's uses",
       [&] {
         // Takes the stored code lines of the pages and the facts of one page away together. The
         // lists then have to be made from the sources again, and the result must still equal a
         // fresh site.
         cutStoreFiles([](const std::string& file) { return file.ends_with(".lines") || file == "0/0.facts"; });
         replace("App.dpr", "{ once more }", "{ and again }");
       },
       false, 0},
      {"a binary source added", [&] { WriteFile(tree + "/other/Bin.pas", std::string("unit Bin;\0\0", 11)); }, true, 1},
      {"a routine changed beside it", [&] { replace("lib/Shapes.pas", "  Count := 1;", "  Count := 2;"); }, true, 1},
      {"sources that a body and a name's candidates are in",
       [&] {
         // The heading of Run is in the unit and its body in the include file. A line added to the
         // include file therefore changes what the list of a file that was not edited has to show.
         WriteFile(tree + "/lib/Split.pas",
                   "unit Split;\ninterface\nprocedure Run;\nimplementation\n{$I split_body.inc}\nend.\n");
         WriteFile(tree + "/lib/split_body.inc", "procedure Run;\nbegin\nend;\n");
         // LibName has two declarations in Platforms and no target chooses between them, so the
         // page's list names both with their lines. It goes out of date when those lines move,
         // although this source stays the same.
         WriteFile(tree + "/lib/UsesPlat.pas",
                   "unit UsesPlat;\ninterface\nuses Platforms;\nimplementation\n"
                   "function Name: string;\nbegin\n  Name := LibName;\nend;\nend.\n");
         // Caller names Over's two Go through Holder's O, and links to no line of Over.
         WriteFile(tree + "/lib/Over.pas",
                   "unit Over;\ninterface\ntype\n  TOver = class\n{$ifdef A}\n    procedure Go;\n{$else}\n"
                   "    procedure Go;\n{$endif}\n  end;\nimplementation\nprocedure TOver.Go;\nbegin\nend;\nend.\n");
         WriteFile(tree + "/lib/Holder.pas", "unit Holder;\ninterface\nuses Over;\nvar\n  O: TOver;\nimplementation\nend.\n");
         // O is declared in Holder, its type in Over. The use of Go thus depends on a unit that
         // Caller does not name, and an update that followed only the direct uses would miss it.
         WriteFile(tree + "/lib/Caller.pas",
                   "unit Caller;\ninterface\nimplementation\nuses Holder;\nprocedure P;\nbegin\n  O.Go;\nend;\nend.\n");
       },
       false, 1},
      // Caller's list shows the lines of both Go.
      {"a line added above a member's alternatives",
       [&] { replace("lib/Over.pas", "unit Over;\n", "unit Over;\n{ moved }\n"); }, true, 1},
      // Split's list shows the line of the body of Run.
      {"a line added above a body in an include file",
       [&] { replace("lib/split_body.inc", "procedure Run;", "{ the body }\nprocedure Run;"); }, true, 1},
      // UsesPlat's list shows the lines of the two LibName.
      {"a line taken out above a name's candidates",
       [&] { replace("other/Platforms.pas", "{ What each platform calls its libraries: a target decides. }\n", ""); },
       true, 1},
      {"a kept page's facts cut short",
       [&] {
         // The store's files are numbered by source; cut each one: the
         // pages whose facts cannot be read are made again.
         cutStoreFiles([](const std::string& file) { return file != "index"; });
         // Cutting every file but the index leaves the store's table of contents whole while what
         // it points to cannot be read, so no page can be kept.
         replace("App.dpr", "  Shape.Draw;", "  Log(AppTitle);");
       },
       false, 1},
  };
  int round = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Updates the same folder at every step, so an error that one update leaves behind is carried
    // on and shows in the later comparisons too.
    const RunResult run = MakeSite(out, {"-v", "-j", "2"}, tree);
    EXPECT_EQ(run.exitCode, step.exitCode) << run.err;
    EXPECT_EQ(run.out.find("kept from the last run") != std::string::npos, step.kept) << run.out;
    // A number for each step gives the comparison run an empty folder, with no store or stamp to
    // start from.
    const std::string fresh = dir / ("fresh" + std::to_string(++round));
    ASSERT_EQ(MakeSite(fresh, {"-j", "2"}, tree).exitCode, step.exitCode);
    const std::vector<std::string> files = FilesBelow(fresh);
    ASSERT_EQ(FilesBelow(out), files);
    // The stamp and the store are compared as well as the pages. A wrong entry there would not
    // show on a page now but could mislead the next update.
    for (const std::string& file : files) EXPECT_EQ(ReadFile(out + "/" + file), ReadFile(fresh + "/" + file)) << file;
  }
}

TEST(VelltextSite, TheExamplesMakeASiteWithoutABrokenLink) {
  TempDir dir;
  // The folder comes from a macro. It must hold only sources that are accepted, as a single
  // refused one would make the status 1.
  const RunResult run = MakeSite(dir / "out", {"-j", "2"}, VELLTEXT_EXAMPLES);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Site site(dir / "out");
  // A site without pages has no broken links either, so the index is checked to be there first.
  EXPECT_TRUE(site.HasFile("index.html"));
  const std::vector<std::string> broken = site.BrokenLinks();
  EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
}

// A source refused for what it holds (a binary file) does not make every
// later run a full one: an unchanged run refuses it again from the stamp,
// with the same message and exit status, and a change to it is seen.
TEST(VelltextSite, ARefusedSourceIsRefusedAgainWithoutAFullRun) {
  TempDir dir;
  WriteFile(dir / "tree/A.pas", "unit A;\ninterface\nconst C = 1;\nimplementation\nend.\n");
  // The length 12 takes in the nine characters of the text and the three NUL bytes; without it the
  // string would end at the first of them and the file would be text.
  WriteFile(dir / "tree/Bin.pas", std::string("unit Bin;\0\0\0", 12));
  // binary gives the expected status, message and missing page; skipped says whether the run must
  // report that nothing changed. The second and third steps want both together: still refused, yet
  // not built again.
  struct Step {
    const char* what;
    bool binary;        // Bin.pas holds a NUL before the run
    bool skipped;       // the run changes nothing
  };
  const Step steps[] = {{"first run", true, false}, {"unchanged", true, true}, {"unchanged again", true, true},
                        {"Bin.pas made text", false, false}, {"unchanged after that", false, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Compared as a string_view, because == on two const char* would compare addresses and not
    // texts. The other steps leave the tree as it is.
    if (std::string_view(step.what) == "Bin.pas made text") {
      WriteFile(dir / "tree/Bin.pas", "unit Bin;\ninterface\nimplementation\nend.\n");
    }
    const RunResult run = RunVelltext({"--site", "-v", "-o", dir / "out", dir / "tree"});
    EXPECT_EQ(run.exitCode, step.binary ? 1 : 0) << run.err;
    EXPECT_EQ(run.err.find("it is a binary file") != std::string::npos, step.binary) << run.err;
    EXPECT_EQ(run.out.find("nothing changed since the last run") != std::string::npos, step.skipped) << run.out;
    // The count of two pages must be reported by the last run too, which changes nothing, so it
    // cannot depend on building the site.
    EXPECT_EQ(run.out.find("site: 2 pages") != std::string::npos, !step.binary) << run.out;
    EXPECT_EQ(Exists(dir / "out/Bin.pas.html"), !step.binary);
    EXPECT_TRUE(Site(dir / "out").BrokenLinks().empty());
  }
}

// A run with other symbols defined makes the site again, even when the
// symbols' letters are the same ones (-dAB then -dA -dB).
TEST(VelltextSite, OtherDefinesMakeTheSiteAgain) {
  TempDir dir;
  // Joined without a separator, the symbols of the first two runs would both read AB. The third
  // repeats the second exactly and is the only one that may be skipped.
  const std::vector<std::vector<std::string>> runs = {
      {"--target=linux-x86_64", "-dAB"}, {"--target=linux-x86_64", "-dA", "-dB"}, {"--target=linux-x86_64", "-dA", "-dB"}};
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<std::string> options = runs[r];
    options.push_back("-v");
    const RunResult run = MakeSite(dir / "out", options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // r == 2 is the repeated run. The first two must not report an unchanged site: one finds no
    // site, the other finds one made with other symbols.
    EXPECT_EQ(run.out.find("nothing changed since the last run") != std::string::npos, r == 2) << r << ": " << run.out;
  }
}

// --search chooses what the search data holds; a run with less removes
// what an earlier run with more wrote, and the site's links stay whole.
TEST(VelltextSite, TheSearchOptionChoosesTheSearchData) {
  struct Case {
    const char* mode;
    bool declarations;
    bool text;
  };
  // The order matters, as the runs share one folder: full, then less twice, to see that files are
  // removed, then full again to see that they come back.
  const Case cases[] = {{"full", true, true}, {"names", true, false}, {"none", false, false}, {"full", true, true}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunResult run = MakeSite(dir / "out", {std::string("--search=") + c.mode});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // root.js is there in every mode, also with none; the other files depend on what was asked
    // for.
    EXPECT_TRUE(Exists(dir / "out/_velltext/search/root.js"));
    EXPECT_EQ(Exists(dir / "out/_velltext/search/d0.js"), c.declarations);
    EXPECT_EQ(SearchDeclarationsJson(dir / "out").find("\"TShape\"") != std::string::npos, c.declarations);
    // The t and w files belong to the text search and come and go together, while d0.js holds
    // declarations and stays with names.
    EXPECT_EQ(Exists(dir / "out/_velltext/search/t0-0.js"), c.text);
    EXPECT_EQ(Exists(dir / "out/_velltext/search/w0.js"), c.text);
    EXPECT_TRUE(Site(dir / "out").BrokenLinks().empty());
  }
  const RunResult bad = MakeSite(dir / "out", {"--search=words"});
  // A wrong value is a mistake of the command line and gives 2, not the 1 of a refused source.
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("invalid search 'words' (full, names or none)"), std::string::npos) << bad.err;
}

TEST(VelltextSite, TheThemeHoldsForEveryPageOfTheSite) {
  TempDir dir;
  ASSERT_EQ(MakeSite(dir / "out", {"--theme", "dark"}).exitCode, 0);
  // One page of each kind: the top index, a folder's index, a source and a declaration list. Each
  // carries the theme in its own html element, so one that missed the option would look different
  // from the rest.
  for (const char* page : {"index.html", "lib/index.html", "App.dpr.html", "lib/Shapes.pas.decls.html"}) {
    EXPECT_NE(ReadFile(dir / "out/" + std::string(page)).find("<html lang=\"en\" data-theme=\"dark\">"),
              std::string::npos)
        << page;
  }
}

TEST(VelltextSite, RefusalsAndFailuresAreReported) {
  TempDir dir;
  WriteFile(dir / "tree/Good.pas", "unit Good;\ninterface\nimplementation\nend.\n");
  WriteFile(dir / "tree/Bin.pas", std::string("unit Bin;\0\0\0", 12));
  const RunResult run = MakeSite(dir / "out", {}, dir / "tree");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Bin.pas': it is a binary file"), std::string::npos) << run.err;
  EXPECT_TRUE(Exists(dir / "out/Good.pas.html"));
  EXPECT_FALSE(Exists(dir / "out/Bin.pas.html"));
  // The refused source must not be listed in the index, where its link would lead to a page that
  // was never made.
  const std::string index = ReadFile(dir / "out/index.html");
  EXPECT_NE(index.find("Good.pas.html"), std::string::npos);
  EXPECT_EQ(index.find("Bin.pas.html"), std::string::npos);

  // A file whose page would be the folder's index is refused, not written
  // over it.
  WriteFile(dir / "index", "unit index;\ninterface\nimplementation\nend.\n");
  const RunResult named = RunVelltext({"--site", "-o", dir / "named", dir / "tree/Good.pas", dir / "index"});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_NE(named.err.find("index': its page would take the name of a file of the site"), std::string::npos)
      << named.err;
  // The index must still be the list of the folder, with its link to Good, and not the page of the
  // refused source.
  EXPECT_NE(ReadFile(dir / "named/index.html").find("Good.pas.html"), std::string::npos);
}

TEST(VelltextSite, NamedInputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  WriteFile(dir / "Good.pas", "unit Good;\ninterface\nimplementation\nend.\n");
  testing::RunOptions options = InDir(dir.path());
  options.timeoutSeconds = 30;  // a FIFO that is waited on, or /dev/zero read, would never end
  for (const testing::SpecialInput& input : testing::MakeSpecialInputs(dir.path())) {
    if (input.walked) continue;  // a folder of the site
    SCOPED_TRACE(input.what);
    // Each input gets its own output folder. In a shared one the page of Good.pas would already be
    // there from the run before, and the last check would prove nothing.
    const std::string out = "out-" + input.page;
    const RunResult run = RunVelltext({"--site", "-o", out, "Good.pas", input.name}, options);
    // Checked apart from the status, since a run killed at the limit gives a status other than 1
    // as well; this tells waiting from a wrong message.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot open '" + input.name + "': " + input.reason + "\n"), std::string::npos)
        << run.err;
    // The good source is named first and must keep its page although the run as a whole reports a
    // failure.
    EXPECT_TRUE(Exists(dir / (out + "/Good.pas.html")));
  }
}

}  // namespace
}  // namespace vtx::cli

namespace vtx::cli {
namespace {

// Checks the site named by $VELLTEXT_SITE_TO_CHECK (one made by hand, say
// of a whole tree) as the tests check theirs; run with
// --gtest_also_run_disabled_tests.
TEST(VelltextSite, DISABLED_CheckTheSiteNamedByTheEnvironment) {
  // getenv gives null when the variable is not set. The test is then skipped, not failed, so
  // running the disabled tests as a whole does not need it.
  const char* top = std::getenv("VELLTEXT_SITE_TO_CHECK");
  if (!top) GTEST_SKIP() << "VELLTEXT_SITE_TO_CHECK is not set";
  const Site site(top);
  std::size_t links = 0;
  // The number of links is printed with the result, since "0 broken" means little for a folder in
  // which no links were found.
  for (const auto& [name, page] : site.pages()) links += page.links.size();
  const std::vector<std::string> broken = site.BrokenLinks();
  std::cout << site.pages().size() << " pages, " << links << " links, " << broken.size() << " broken\n";
  // At most 50 are printed, because a large tree with one systematic error can give very many; the
  // line before gives the full count.
  for (std::size_t i = 0; i < broken.size() && i < 50; ++i) std::cout << "  " << broken[i] << "\n";
  EXPECT_TRUE(broken.empty());
}

}  // namespace
}  // namespace vtx::cli
