// The pages of a site that are not source pages, and the pieces every site
// page shares: the path of links up to the top index, the search box, the
// folder indexes, the lists of where each declaration is used, and the
// search index the box reads.
//
// Pure: every function returns text built from its arguments; nothing here
// touches the file system. All paths are relative to the site's top folder
// and "/"-separated; every link written is relative, so the site works from
// any folder of any server and from file://.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::site {

// Where the shared files of a site live, below its top folder.
inline constexpr std::string_view kAssetFolder = "_velltext";
inline constexpr std::string_view kStyleSheetFile = "_velltext/site.css";
inline constexpr std::string_view kScriptFile = "_velltext/site.js";
inline constexpr std::string_view kSearchPageFile = "_velltext/search.html";

// The link from the file at from to the file (or file#fragment) at to, both
// relative to the top folder: "../b/c.pas.html" from "a/x.pas.html". Each
// part is percent-encoded as a URL needs. A fragment is the text after the
// last "#" when it holds no "/" and no "."; a "#" in a file or folder name is
// always followed by one of them (every linked file has an extension), so
// it is encoded. A fragment on the page itself links as "#fragment" alone.
std::string RelativeLink(std::string_view from, std::string_view to);

// The path of links from the top index down to the folder of pagePath and
// the name of the page itself (not linked), as the inner HTML of a heading.
// siteName names the top folder.
std::string BreadcrumbHtml(std::string_view pagePath, std::string_view siteName,
                           std::string_view leafName);

// A file that includes the page's source: its page and its path in the tree.
struct Includer {
  std::string page;
  std::string path;
  std::uint32_t line = 0;  // of its first directive for the file, from 1; 0: the page's top
};

// The bar above a page's content: the search box, a link to the page's
// declaration list when declarationsPage is not empty, and for an include
// file the files that include it, in path order. pagePath is the page that
// holds it; outlineScript, when not empty, the script of its outline
// (OutlineScript), which the bar's Outline button loads when first opened.
std::string SearchBarHtml(std::string_view pagePath, std::string_view declarationsPage = {},
                          const std::vector<Includer>& includedBy = {}, std::string_view outlineScript = {});

// The outline script of the source at path (relative to the top folder,
// like its page).
std::string OutlineScriptName(std::string_view path);

// One entry of a page's outline, in the order of the source: depth 0 for
// the file's own declarations, one more for each type it is a member of.
struct OutlineItem {
  std::uint32_t depth = 0;
  std::string_view kind;  // as DeclKindName gives it
  std::string name;
  std::uint32_t line = 0;  // from 1
};

// A page's outline as a script that hands it to the Outline button (a
// script, so that it loads from file:// too): vtxOutline({"version":1,
// "items":[depth,kind,name,line,...]}), four values an entry.
std::string OutlineScript(const std::vector<OutlineItem>& items);

// The script elements that end every site page.
std::string SiteScriptsHtml(std::string_view pagePath);

// The shared style sheet: the default sheet of html5 pages followed by the
// rules of the site's bar, indexes and lists.
std::string SiteStyleSheet(std::string_view pageStyleSheet);
// The shared script: the search box.
std::string_view SiteScript();

// One file of a folder index.
struct IndexFile {
  std::string name;          // the source's file name
  std::string page;          // its page, relative to the top folder
  std::uint32_t lines = 0;
  std::uint64_t size = 0;    // bytes of the source
  std::string kind;          // "unit", "program", "library", "package", or empty
  std::string declaredName;  // the name it declares, or empty
};

// One folder's index.
struct IndexFolder {
  std::string path;                     // the folder, "" for the top
  std::vector<std::string> subfolders;  // names, sorted
  std::vector<IndexFile> files;         // sorted by name
};

// The index.html of folder, a whole html5 document: the bar, the path of
// links up to the top, and a table of its subfolders and files. siteName
// names the top folder; theme goes in data-theme as on the source pages
// ("auto", "light" or "dark").
std::string IndexPageHtml(const IndexFolder& folder, std::string_view siteName, std::string_view theme = "auto");

// One place that uses a declaration.
struct UsePlace {
  std::string_view page;    // the page, relative to the top folder
  std::string_view source;  // the source's path in the tree, as shown
  std::uint32_t line = 0;  // from 1
  std::string_view code;    // the line's code as lists show it; may be empty
  std::uint32_t fileUses = 0;  // the declaration's uses in this file, shown or not
};

// A list of a declaration's entry shows all its uses up to this many, else
// the first kFirstUses and a link to the page of all of them.
inline constexpr std::size_t kListedUses = 20;
inline constexpr std::size_t kFirstUses = 10;

// One declaration of a file with the places that use it.
// The texts are views: a list of a big file holds hundreds of thousands,
// and they point into the outlines and paths, which outlive the list.
struct DeclarationUses {
  std::string name;              // with the types it is a member of: TCustomForm.Create
  std::string_view kind;         // as DeclKindName gives it
  std::uint32_t line = 0;        // from 1, on the file's page
  std::string anchor;            // the id of its entry on the list page
  std::string_view partnerPage;  // the page of its body or heading, or empty
  std::uint32_t partnerLine = 0;
  std::vector<UsePlace> uses;    // in site order: all of them, or the first ones
  std::size_t totalUses = 0;     // all of them
  std::size_t usesFiles = 0;     // the files they are in
  std::string usesPage;          // the page of all of them when uses holds only the first (if a page
                                 // of that name can be made; else the list says how many more)
};

// The page name of the list of all uses of declaration number decl of the
// source at path (relative to the top folder, like its page), and what
// the names of all such pages of that source start with.
std::string UsesPageName(std::string_view path, std::uint32_t decl);
std::string UsesPagePrefix(std::string_view path);

// A name of the page that may be any of several declarations: where each
// of them is.
struct NameCandidates {
  std::string_view name;
  std::string anchor;             // the id of its entry on the list page
  std::vector<UsePlace> places;   // the candidates' lines
};

// The list of a file's declarations and where each is used, written at
// listPath for the source at sourcePath whose page is page; then the names
// of the page that only a target or the arguments' types could decide,
// with their candidates.
std::string DeclarationsPageHtml(std::string_view listPath, std::string_view sourcePath,
                                 std::string_view page, const std::vector<DeclarationUses>& declarations,
                                 std::string_view siteName, std::string_view theme = "auto",
                                 const std::vector<NameCandidates>& undecided = {});

// The page of every use of decl, a declaration of the source at
// sourcePath listed at listPath, written at usesPath: grouped by file,
// each with its line's code.
std::string UsesPageHtml(std::string_view usesPath, std::string_view sourcePath, std::string_view page,
                         std::string_view listPath, const DeclarationUses& decl, std::string_view siteName,
                         std::string_view theme = "auto");

// The card script of the source at path (relative to the top folder, like
// its page).
std::string CardsScriptName(std::string_view path);

// What a name's card says of the declaration it leads to.
struct Card {
  std::uint32_t line = 0;      // of the declaration, from 1
  std::string name;            // as its list names it
  std::string_view kind;       // as DeclKindName gives it
  std::string_view code;       // its line
  std::string_view comment;    // above or beside it; may be empty
  std::uint32_t uses = 0;
  std::string anchor;          // of its entry on the list page
};

// A page's cards as a script (so that it loads from file:// too):
// vtxCards({"version":1,"cards":[line,name,kind,code,comment,uses,anchor,
// ...]}), seven values a card, in line order.
std::string CardsScript(const std::vector<Card>& cards);

// The page of all the results of a query (its address's ?q=), which the
// site's script fills in.
std::string SearchPageHtml(std::string_view siteName, std::string_view theme);

}  // namespace vtx::site
