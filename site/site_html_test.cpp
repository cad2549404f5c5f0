#include "site/site_html.h"
#include "site/site_cards.h"
#include "pascal/pascal_lexer.h"
#include "site/site_use_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/settings.h"

namespace vtx::site {
namespace {

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SiteHtml, RelativeLinkGoesFromOnePageToAnother) {
  struct Case {
    std::string_view from;
    std::string_view to;
    std::string_view link;
  };
  const Case cases[] = {
      {"a/x.pas.html", "a/y.pas.html", "y.pas.html"},                   // same folder
      {"a/x.pas.html", "a/x.pas.html", "x.pas.html"},                   // itself
      {"a/b/x.pas.html", "index.html", "../../index.html"},             // up to the top
      {"x.pas.html", "a/b/y.pas.html", "a/b/y.pas.html"},               // down
      {"a/b/x.pas.html", "a/c/y.pas.html", "../c/y.pas.html"},          // across
      {"a/x.pas.html", "ab/x.pas.html", "../ab/x.pas.html"},            // a folder name's prefix is not the folder
      {"a/b/x.pas.html", "a/b/c/index.html", "c/index.html"},           // into a subfolder
      {"index.html", "_velltext/site.css", "_velltext/site.css"},       // top
      {"a/x.pas.html", "a/x.pas.html#L3", "#L3"},                       // a place on the same page
      {"a/x.pas.html", "b/y.pas.html#L10-L20", "../b/y.pas.html#L10-L20"},
      {"a/x.pas.decls.html", "a/x.pas.html#L7", "x.pas.html#L7"},
      {"x.html", "my file#1?.pas.html", "my%20file%231%3F.pas.html"},  // "#" in a name is not a fragment
      {"x.html", "a#b/y.pas.html", "a%23b/y.pas.html"},
      {"x.html", "100%/\xC3\xA9t\xC3\xA9.pas.html#L2", "100%25/%C3%A9t%C3%A9.pas.html#L2"},
      {"x.html", "c:x.pas.html", "c%3Ax.pas.html"},  // never read as a scheme
      {"x.html", "a\"<b>&.pas.html", "a%22%3Cb%3E&.pas.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativeLink(c.from, c.to), c.link) << c.from << " -> " << c.to;
  }
}

TEST(SiteHtml, BreadcrumbLinksEachFolderAboveTheLeaf) {
  struct Case {
    std::string_view page;
    std::string_view leaf;
    std::string_view html;
  };
  const Case cases[] = {
      {"rtl/linux/system.pp.html", "system.pp",
       "<a href=\"../../index.html\">FPC</a> / <a href=\"../index.html\">rtl</a> / "
       "<a href=\"index.html\">linux</a> / system.pp"},
      {"x.pas.html", "x.pas", "<a href=\"index.html\">FPC</a> / x.pas"},
      {"rtl/index.html", "", "<a href=\"../index.html\">FPC</a> / rtl"},
      {"rtl/linux/index.html", "", "<a href=\"../../index.html\">FPC</a> / <a href=\"../index.html\">rtl</a> / linux"},
      {"index.html", "", "FPC"},
      {"a b/x&y.pas.html", "x&y.pas", "<a href=\"../index.html\">FPC</a> / <a href=\"index.html\">a b</a> / x&amp;y.pas"},
      {"<i>/index.html", "", "<a href=\"../index.html\">FPC</a> / &lt;i&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BreadcrumbHtml(c.page, "FPC", c.leaf), c.html) << c.page;
  }
  EXPECT_EQ(BreadcrumbHtml("index.html", "A&B", ""), "A&amp;B");
}

TEST(SiteHtml, SearchBarCarriesTheRootAndTheDeclarationsLink) {
  struct Case {
    std::string_view page;
    std::string_view root;
  };
  const Case cases[] = {{"index.html", "."}, {"x.pas.html", "."}, {"a/x.pas.html", ".."}, {"a/b/c/x.pas.html", "../../.."}};
  for (const Case& c : cases) {
    const std::string bar = SearchBarHtml(c.page);
    EXPECT_NE(bar.find("data-vt-root=\"" + std::string(c.root) + "\""), std::string::npos) << bar;
    // A skip link first, so that the keyboard passes the bar at once.
    EXPECT_TRUE(bar.starts_with("<a class=\"vt-skip\" href=\"#vt-main\">Skip to the content</a>\n<nav class=\"vt-bar\""))
        << bar;
    EXPECT_NE(bar.find("placeholder=\"Search units, files, identifiers\""), std::string::npos);
    EXPECT_NE(bar.find("role=\"search\""), std::string::npos);
    EXPECT_NE(bar.find("<label class=\"vt-search-label\" for=\"vt-q\">"), std::string::npos);
    EXPECT_NE(bar.find("id=\"vt-results\""), std::string::npos);
    EXPECT_EQ(bar.find("Declarations"), std::string::npos) << "no list page given";
  }
  const std::string bar = SearchBarHtml("a/b/x.pas.html", "a/b/x.pas.decls.html");
  EXPECT_NE(bar.find("<a class=\"vt-decls-link\" href=\"x.pas.decls.html\">Declarations</a>"), std::string::npos) << bar;
  EXPECT_EQ(bar.find("Included by"), std::string::npos) << "no includer given";
  // An include file's bar names the files that include it, escaped and linked from its page.
  const std::string included = SearchBarHtml("inc/x.inc.html", "inc/x.inc.decls.html",
                                             {{"a.pas.html", "a.pas"}, {"inc/b&c.pp.html", "inc/b&c.pp"}});
  EXPECT_NE(included.find("<p class=\"vt-includers\">Included by <a href=\"../a.pas.html\">a.pas</a>, "
                          "<a href=\"b&amp;c.pp.html\">inc/b&amp;c.pp</a></p>"),
            std::string::npos)
      << included;
  EXPECT_EQ(SiteScriptsHtml("a/b/x.pas.html"), "<script src=\"../../_velltext/site.js\"></script>\n");
  EXPECT_EQ(SiteScriptsHtml("index.html"), "<script src=\"_velltext/site.js\"></script>\n");
}

TEST(SiteHtml, StyleSheetIsThePageSheetFollowedByTheSiteRules) {
  const std::string sheet = SiteStyleSheet(".page { color: red }");
  EXPECT_TRUE(sheet.starts_with(".page { color: red }\n")) << sheet.substr(0, 80);
  EXPECT_NE(sheet.find(".vt-bar"), std::string::npos);
  EXPECT_NE(sheet.find("a.vt-ref"), std::string::npos);
  EXPECT_NE(SiteScript().find("vtxSearchData"), std::string_view::npos);
  EXPECT_NE(SiteScript().find("data-vt-root"), std::string_view::npos);
}

IndexFolder SampleFolder() {
  IndexFolder folder;
  folder.path = "rtl/linux";
  folder.subfolders = {"x86_64", "odd <&\"> dir"};
  IndexFile system;
  system.name = "system.pp";
  system.page = "rtl/linux/system.pp.html";
  system.lines = 1234;
  system.size = 12595;  // 12.3 KiB
  system.kind = "unit";
  system.declaredName = "System";
  IndexFile odd;
  odd.name = "a<&\">b.inc";
  odd.page = "rtl/linux/a<&\">b.inc.html";
  odd.lines = 1;
  odd.size = 100;
  folder.files = {system, odd};
  return folder;
}

TEST(SiteHtml, IndexPageIsACompleteDocument) {
  const std::string html = IndexPageHtml(SampleFolder(), "FPC");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n<meta charset=\"utf-8\">\n"))
      << html.substr(0, 200);
  EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"generator\" content=\"Velltext " + std::string(kVersion) + "\">"), std::string::npos);
  EXPECT_NE(html.find("<title>rtl/linux \u2014 FPC</title>"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"../../_velltext/site.css\">"), std::string::npos);
  EXPECT_NE(html.find("data-vt-root=\"../..\""), std::string::npos);
  EXPECT_NE(html.find("<h1 class=\"vt-path\"><a href=\"../../index.html\">FPC</a> / <a href=\"../index.html\">rtl</a> / "
                      "linux</h1>"),
            std::string::npos);
  EXPECT_NE(html.find("<script src=\"../../_velltext/site.js\"></script>\n</body>\n</html>\n"), std::string::npos);
  EXPECT_TRUE(html.ends_with("</html>\n"));
  // Nothing that runs inline, nothing loaded from elsewhere.
  for (std::string_view banned : {"onclick", "onload", "onerror", "<style", "http://", "src=\"http", "href=\"//"}) {
    EXPECT_EQ(html.find(banned), std::string::npos) << banned;
  }
}

TEST(SiteHtml, IndexPageLinksResolveRelativeToItsFolder) {
  const std::string html = IndexPageHtml(SampleFolder(), "FPC");
  EXPECT_NE(html.find("<a href=\"x86_64/index.html\">x86_64/</a>"), std::string::npos) << html;
  // A name may break after its dots, not inside its parts.
  EXPECT_NE(html.find("<a href=\"system.pp.html\">system.<wbr>pp</a>"), std::string::npos);
  // What it declares, in its column and, for a phone, under its name.
  EXPECT_NE(html.find("system.<wbr>pp</a><span class=\"vt-narrow\"><span class=\"vt-kind\">unit</span> System</span></td>"
                      "<td class=\"vt-declares\"><span class=\"vt-kind\">unit</span> System</td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<span class=\"vt-kind\">unit</span> System"), std::string::npos);
  EXPECT_NE(html.find(">1234</td>"), std::string::npos);
  EXPECT_NE(html.find("<span title=\"12595 bytes\">12.3 KiB</span>"), std::string::npos);
  EXPECT_NE(html.find("<span title=\"100 bytes\">100 B</span>"), std::string::npos);
  // Subfolders come before files.
  EXPECT_LT(html.find("x86_64/index.html"), html.find("system.pp.html"));
}

TEST(SiteHtml, IndexPageEscapesNamesInTextAndAddresses) {
  const std::string html = IndexPageHtml(SampleFolder(), "F&P");
  EXPECT_NE(html.find("<a href=\"a%3C&amp;%22%3Eb.inc.html\">a&lt;&amp;&quot;&gt;b.<wbr>inc</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"odd%20%3C&amp;%22%3E%20dir/index.html\">odd &lt;&amp;&quot;&gt; dir/</a>"),
            std::string::npos);
  EXPECT_NE(html.find("<title>rtl/linux \u2014 F&amp;P</title>"), std::string::npos);
  EXPECT_EQ(html.find("a<&"), std::string::npos);
  EXPECT_EQ(html.find("F&P"), std::string::npos);
}

TEST(SiteHtml, IndexPageOfTheTopIsTitledWithTheSiteName) {
  IndexFolder top;
  top.subfolders = {"rtl"};
  const std::string html = IndexPageHtml(top, "FPC");
  EXPECT_NE(html.find("<title>FPC</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1 class=\"vt-path\">FPC</h1>"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"_velltext/site.css\">"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"rtl/index.html\">rtl/</a>"), std::string::npos);
  EXPECT_NE(html.find("data-vt-root=\".\""), std::string::npos);
}

TEST(SiteHtml, IndexPageShowsSizesAsPeopleReadThem) {
  struct Case {
    std::uint64_t bytes;
    std::string_view shown;
  };
  const Case cases[] = {{0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KiB"},
                        {1536, "1.5 KiB"},    {1048575, "1.0 MiB"},      {5u * 1024 * 1024, "5.0 MiB"},
                        {3ull << 30, "3.0 GiB"}};
  for (const Case& c : cases) {
    IndexFolder folder;
    IndexFile file;
    file.name = "x.pas";
    file.page = "x.pas.html";
    file.size = c.bytes;
    folder.files = {file};
    const std::string html = IndexPageHtml(folder, "S");
    EXPECT_NE(html.find("\">" + std::string(c.shown) + "</span>"), std::string::npos) << c.bytes;
  }
}

TEST(SiteHtml, TextThatIsNotUtf8BecomesReplacementCharacters) {
  IndexFolder folder;
  IndexFile file;
  file.name = "bad\xFF\x01name.pas";
  file.page = "bad\xFF\x01name.pas.html";
  folder.files = {file};
  const std::string html = IndexPageHtml(folder, "S");
  EXPECT_NE(html.find(">bad\xEF\xBF\xBD\xEF\xBF\xBDname.<wbr>pas</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"bad%FF%01name.pas.html\""), std::string::npos);
}

std::vector<DeclarationUses> SampleDeclarations() {
  DeclarationUses shape;
  shape.name = "TShape";
  shape.kind = "class";
  shape.line = 10;
  shape.anchor = "d0";
  shape.uses = {{"src/Demo.dpr.html", "src/Demo.dpr", 5, "Shape := TShape.Create;", 2},
                {"src/Demo.dpr.html", "src/Demo.dpr", 9, "if Shape is TShape<T> then", 2},
                {"other/Main Form.pas.html", "other/Main Form.pas", 40, "", 8}};
  shape.totalUses = 10;
  shape.usesFiles = 2;
  shape.usesPage = "src/Shapes.pas.uses.d0.html";
  DeclarationUses area;
  area.name = "Area<T>";
  area.kind = "function";
  area.line = 12;
  area.anchor = "d1";
  area.partnerPage = "src/Shapes.pas.html";
  area.partnerLine = 80;
  DeclarationUses body;
  body.name = "Area";
  body.kind = "function";
  body.line = 80;
  body.anchor = "d2";
  body.partnerPage = "src/Shapes.pas.html";
  body.partnerLine = 12;
  body.uses = {{"src/Shapes.pas.html", "src/Shapes.pas", 90, "Result := Area;", 1}};
  body.totalUses = 1;
  body.usesFiles = 1;
  return {shape, area, body};
}

TEST(SiteHtml, DeclarationsPageListsUsesWithTheirPlaces) {
  const std::string html =
      DeclarationsPageHtml("src/Shapes.pas.decls.html", "src/Shapes.pas", "src/Shapes.pas.html", SampleDeclarations(), "Demo");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
  EXPECT_NE(html.find("<h1 class=\"vt-path\"><a href=\"../index.html\">Demo</a> / <a href=\"index.html\">src</a> / "
                      "Shapes.pas \u2014 declarations</h1>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<li id=\"d0\"><a href=\"Shapes.pas.html#L10\">TShape</a> <i>class</i>"), std::string::npos);
  // Uses of one file share an item that names the file once with its
  // count of uses, then each line with its code.
  EXPECT_NE(html.find("<li><span class=\"vt-use-file\">src/<wbr>Demo.<wbr>dpr</span> <span class=\"vt-count\">(2)</span>\n"
                      "<ol class=\"vt-use-lines\">\n"
                      "<li><a href=\"Demo.dpr.html#L5\">5</a> <code>Shape := TShape.Create;</code></li>\n"
                      "<li><a href=\"Demo.dpr.html#L9\">9</a> <code>if Shape is TShape&lt;T&gt; then</code></li>\n"
                      "</ol></li>"),
            std::string::npos)
      << html;
  // A file's count is all its uses, also those of the page of all of them;
  // a line whose code is not known shows its number alone.
  EXPECT_NE(html.find("<span class=\"vt-use-file\">other/<wbr>Main Form.<wbr>pas</span> <span class=\"vt-count\">(8)</span>\n"
                      "<ol class=\"vt-use-lines\">\n<li><a href=\"../other/Main%20Form.pas.html#L40\">40</a></li>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<p class=\"vt-all-uses\"><a href=\"Shapes.pas.uses.d0.html\">All 10 uses in 2 files</a></p>"),
            std::string::npos);
  EXPECT_EQ(Count(html, "vt-all-uses"), 1u) << "only TShape has more than its list shows";
  EXPECT_NE(html.find("<a href=\"Shapes.pas.html#L12\">Area&lt;T&gt;</a>"), std::string::npos);
  EXPECT_EQ(Count(html, "no uses found in the tree"), 1u) << "only Area<T> has none";
  EXPECT_NE(html.find("<script src=\"../_velltext/site.js\"></script>"), std::string::npos);
}

TEST(SiteUseLines, ALineIsShownTrimmedCutAndSafeForHtml) {
  const std::string longLine = "  x := " + std::string(200, 'a') + ";";
  std::string cutAtCharacter(kUseLineBytes - 1, 'b');
  cutAtCharacter += "\xC3\xA9\xC3\xA9";  // the é that would pass the limit goes whole
  struct Case {
    std::string line;
    std::string shown;
  };
  const Case cases[] = {
      {"\t\t  Shape := TShape.Create;  \r", "Shape := TShape.Create;"},
      {"a\tb", "a b"},
      {longLine, "x := " + std::string(kUseLineBytes - 5, 'a') + "\xE2\x80\xA6"},
      {cutAtCharacter, std::string(kUseLineBytes - 1, 'b') + "\xE2\x80\xA6"},
      {"Caption := 'Vojt\xC4\x9B" "ch';", "Caption := 'Vojt\xC4\x9B" "ch';"},
      {"a\x01" "b\x7F", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"c\xC2\x85" "d", "c\xEF\xBF\xBD" "d"},           // a C1 control
      {"e\xFF\xC3", "e\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8
      {"f\xEF\xB7\x90", "f\xEF\xBF\xBD"},            // a noncharacter
      {"   ", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    AppendShownCode(shown, c.line);
    EXPECT_EQ(shown, c.shown) << c.line;
  }
  UseLines lines;
  lines.Add(3, "  one;");
  lines.Add(9, "two;");
  EXPECT_EQ(lines.Of(3), "one;");
  EXPECT_EQ(lines.Of(9), "two;");
  EXPECT_EQ(lines.Of(4), "");
  EXPECT_TRUE(lines.EndsWith(9));
  EXPECT_FALSE(lines.EndsWith(3));
}

// Where no page of all uses could be named (a source's name too long for
// it), the list counts the uses it does not show.
TEST(SiteHtml, WithoutAPageOfAllUsesTheListCountsTheRest) {
  DeclarationUses shape = SampleDeclarations()[0];
  shape.usesPage.clear();
  const std::string html =
      DeclarationsPageHtml("src/Shapes.pas.decls.html", "src/Shapes.pas", "src/Shapes.pas.html", {shape}, "Demo");
  EXPECT_NE(html.find("<p class=\"vt-all-uses\">and 7 more</p>"), std::string::npos) << html;
  EXPECT_EQ(html.find("uses.d0"), std::string::npos);
}

TEST(SiteHtml, OutlineIsAScriptOfDepthKindNameAndLine) {
  EXPECT_EQ(OutlineScriptName("lib/Shapes.pas"), "lib/Shapes.pas.outline.js");
  const std::vector<OutlineItem> items = {
      {0, "class", "TShape", 9}, {1, "procedure", "Draw", 13}, {0, "procedure", "TShape.Draw", 24},
      {0, "const", "Quote\"</script>", 30}};
  EXPECT_EQ(OutlineScript(items),
            "vtxOutline({\"version\":1,\"items\":[0,\"class\",\"TShape\",9,1,\"procedure\",\"Draw\",13,"
            "0,\"procedure\",\"TShape.Draw\",24,0,\"const\",\"Quote\\\"\\u003C/script>\",30]});\n");
  // The bar says where it is, relative to the page.
  const std::string bar = SearchBarHtml("lib/Shapes.pas.html", "lib/Shapes.pas.decls.html", {}, "lib/Shapes.pas.outline.js");
  EXPECT_NE(bar.find("data-vt-root=\"..\" data-vt-outline=\"Shapes.pas.outline.js\">"), std::string::npos) << bar;
}

// A card's comment is the one just above its declaration (a blank line or
// code in between parts them) and the one beside it, as text.
TEST(SiteCards, ACardTakesTheCommentAboveAndBesideItsDeclaration) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // the declaration is on the last
    std::string comment;
  };
  const Case cases[] = {
      {"line comments above", {"// Draws the shape", "// on its canvas.", "procedure Draw;"},
       "Draws the shape\non its canvas."},
      {"a block comment of several lines", {"{ The area", "  it covers. }", "function Area: Double;"},
       "The area\nit covers."},
      {"Delphi's XML doc comment", {"/// <summary>Scales X.</summary>", "function Scale(X: Integer): Double;"},
       "Scales X."},
      {"beside it", {"procedure Log(const S: string); (* Writes S. *)"}, "Writes S."},
      {"above and beside", {"// Above.", "var Count: Integer; // Beside."}, "Above.\nBeside."},
      {"a blank line parts them", {"// Not mine.", "", "procedure Draw;"}, ""},
      {"code parts them", {"// Not mine.", "const A = 1;", "procedure Draw;"}, ""},
      {"a directive is no comment", {"{$IFDEF X}", "procedure Draw;"}, ""},
  };
  for (const Case& c : cases) {
    Outline outline;
    Declaration decl;
    decl.name = "X";
    decl.at.line = static_cast<std::uint32_t>(c.lines.size() - 1);
    outline.declarations.push_back(decl);
    outline.scopes.push_back(Scope{});
    CardNotes notes;
    notes.Want(outline, {0});
    PascalLexer lexer;
    std::vector<Token> tokens;
    for (std::size_t n = 0; n < c.lines.size(); ++n) {
      tokens.clear();
      lexer.Lex(c.lines[n], tokens);
      notes.Line(static_cast<std::uint32_t>(n), c.lines[n], tokens);
    }
    ASSERT_EQ(notes.size(), 1u) << c.what;
    EXPECT_EQ(notes[0].comment, c.comment) << c.what;
    EXPECT_EQ(notes[0].code, c.lines.back()) << c.what;  // the line whole, as lists show it
  }
}

TEST(SiteHtml, UsesPageListsEveryUseWithItsCode) {
  DeclarationUses create = SampleDeclarations()[0];
  create.name = "TShape.Create";
  create.kind = "constructor";
  const std::string html = UsesPageHtml(UsesPageName("src/Shapes.pas", 7), "src/Shapes.pas", "src/Shapes.pas.html",
                                        "src/Shapes.pas.decls.html", create, "Demo");
  EXPECT_EQ(UsesPageName("src/Shapes.pas", 7), "src/Shapes.pas.uses.d7.html");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
  EXPECT_NE(html.find("<title>TShape.Create \u2014 uses \u2014 src/Shapes.pas \u2014 Demo</title>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("<p class=\"vt-intro\">10 uses of <a href=\"Shapes.pas.html#L10\">TShape.Create</a> "
                      "<i>constructor</i> in 2 files; its entry in <a href=\"Shapes.pas.decls.html#d0\">the "
                      "declarations of src/Shapes.pas</a>.</p>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<li><a href=\"Demo.dpr.html#L9\">9</a> <code>if Shape is TShape&lt;T&gt; then</code></li>"),
            std::string::npos);
  EXPECT_NE(html.find("<a href=\"../other/Main%20Form.pas.html#L40\">40</a>"), std::string::npos);
  EXPECT_EQ(html.find("vt-all-uses"), std::string::npos);
}

TEST(SiteHtml, DeclarationsPageLinksEachHalfToTheOther) {
  const std::string html =
      DeclarationsPageHtml("src/Shapes.pas.decls.html", "src/Shapes.pas", "src/Shapes.pas.html", SampleDeclarations(), "Demo");
  EXPECT_NE(html.find("<span class=\"vt-partner\">body: <a href=\"Shapes.pas.html#L80\">src/Shapes.pas:80</a></span>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<span class=\"vt-partner\">heading: <a href=\"Shapes.pas.html#L12\">src/Shapes.pas:12</a></span>"),
            std::string::npos);
  EXPECT_EQ(Count(html, "vt-partner"), 2u) << "TShape has no partner";
}

}  // namespace
}  // namespace vtx::site
